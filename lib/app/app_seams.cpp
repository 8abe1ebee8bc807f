#include "app/app_seams.h"

#include "app/app_notifications.h"
#include "app/app_root.h"
#include "app/desktop_window.h"
#include "app/host_recovery.h"
#include "app/launch_steps.h"
#include "app/network_repair.h"
#include "connection/country_detection.h"
#include "connection/tunnel_service.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "shell/notification_service.h"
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

void AppSeams::registerTunnelService() { locator().registerSingleton<TunnelService>(std::make_shared<TunnelService>()); }

QCoro::Task<> AppSeams::startTunnel()
{
    const auto tunnel = locator().get<TunnelService>();
    co_await tunnel->startTunnelService();
    const TunnelStatusRefresh refresh{.expected = tunnel->tunneled(), .afterConnect = true};
    co_await tunnel->refreshStatus(refresh);
}

QCoro::Task<> AppSeams::setUpNotifications() { return zatra::setUpNotifications(); }

void AppSeams::handleLaunchNotification()
{
    if (NotificationService *service = appNotifications()) detach(service->handleLaunchNotification());
}

QCoro::Task<> AppSeams::setUpTray() { return setUpDesktopWindow(); }

void AppSeams::runAppRoot() { zatra::runAppRoot(); }

std::optional<bool> AppSeams::globalMode()
{
    if (!locator().isReadyNow<TunnelService>()) return std::nullopt;
    return locator().get<TunnelService>()->globalMode();
}

} // namespace zatra
