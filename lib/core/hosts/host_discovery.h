#pragma once

#include "core/app/hook_slot.h"
// The search's parts, for the callers that use the search as a whole.
#include "core/hosts/backup_page_fetch.h"
#include "core/hosts/host_heartbeat.h"
#include "core/hosts/host_report.h"
#include "core/hosts/host_retry.h"
#include "core/hosts/host_retry_options.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zatra {

class ApiClient;

// Where host discovery calls into layers above core. Empty hooks do nothing.
struct HostHooks {
    // Shows the retry's loading dialog; the function returned closes it by its handle.
    std::function<std::function<void()>()> showRetryLoading;
    // The network-problem prompt with the representative failures.
    std::function<void(QList<QJsonObject> failures)> showNetworkProblemPrompt;
    // The heartbeat reply's country step, run before the "mark" test.
    std::function<void(const QJsonObject &reply)> applyHeartbeatCountry;
    // How a retry whose search found a host ends (the app context reset). It
    // must close the loading dialog and clear hostRetryRunning; when empty,
    // that is all that happens.
    std::function<void(HostRetryOptions options, std::function<void()> closeLoading)> finishHostRetry;

    HookSlots slots() const;
};
HostHooks &hostHooks();

using FailureHandler = std::function<void(QList<QJsonObject> failures)>;

// One search over the candidate sources; see the README's "Host discovery".
QCoro::Task<> discoverHosts(std::function<void()> onDone, FailureHandler onError = {}, bool manualHost = false,
                            std::optional<std::chrono::milliseconds> minInterval = std::nullopt);

// Reads "hostList" and "needleList" (both at once; a key without a secure
// value falls back to the preference list an older version kept) into the
// stored lists, the working lists following. An unreadable keyring or an
// empty list leaves the lists alone.
QCoro::Task<> loadStoredHostLists();

} // namespace zatra
