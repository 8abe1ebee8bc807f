#include "app/app_seams.h"

#include "app/host_recovery.h"
#include "app/network_repair.h"
#include "connection/country_detection.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "ui/popup_dialog.h"

namespace zatra {

AppSeams &appSeams()
{
    static AppSeams seams;
    return seams;
}

std::function<void()> AppSeams::showRetryLoading()
{
    const ModalHandle loading = showLoadingDialog();
    return [loading] { loading.close(); };
}

void AppSeams::showNetworkProblemPrompt(QList<QJsonObject> failures)
{
    if (QWidget *context = rootContext()) detach(zatra::showNetworkProblemPrompt(context, std::move(failures)));
}

void AppSeams::applyHeartbeatCountry(const QJsonObject &reply) { zatra::applyHeartbeatCountry(reply); }

void AppSeams::finishHostRetry(HostRetryOptions options, std::function<void()> closeLoading)
{
    zatra::finishHostRetry(options, std::move(closeLoading));
}

} // namespace zatra
