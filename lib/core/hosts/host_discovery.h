#pragma once

#include "core/api/ordered_json.h"
#include "core/app/hook_slot.h"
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

// A started heartbeat: completes with the reply, the failure entry or none.
using Heartbeat = QCoro::Task<std::optional<QJsonObject>>;
using Heartbeats = std::vector<Heartbeat>;
using FailureHandler = std::function<void(QList<QJsonObject> failures)>;

// One search over the candidate sources; see the README's "Host discovery".
QCoro::Task<> discoverHosts(std::function<void()> onDone, FailureHandler onError = {}, bool manualHost = false,
                            std::optional<std::chrono::milliseconds> minInterval = std::nullopt);
// Starts a heartbeat for every host at once; within one call only the first
// reply with "mark" wins (and, without mayReplace, only while no host is known).
Heartbeats testHosts(std::function<void()> onDone, bool manualHost, QStringList hosts, bool mayReplace = true);
Heartbeats testHosts(std::function<void()> onDone, bool manualHost);
// Tests one host; onReply gets the result first. None when the test itself failed.
Heartbeat heartbeatHost(QString host, std::function<void(const QJsonObject &)> onReply = {});

void setChosenHost(const QString &host);
void updateTestHubParam(std::optional<QString> host = std::nullopt);

// Negative when a comes first: answered with "mark" (faster first), then
// untested or silent, then failed.
int compareHostResults(const QString &a, const QString &b);
QStringList &sortHosts(QStringList &hosts);

// Sends the failed hosts; completes with the reply when its status is "ok",
// raises ApiException for an "error" reply and std::runtime_error otherwise.
QCoro::Task<QJsonObject> reportInvalidHosts(ApiClient &client, OrderedJsonObject payload);
// The report payload of a run's failures, without the device fields.
OrderedJsonObject domainReportPayload(const QList<QJsonObject> &failures);

// Fetches every page at once and tests the new hosts each one names; the
// heartbeats collected may still run.
QCoro::Task<Heartbeats> fetchBackupHosts(QStringList pages, std::function<void()> onDone, bool manualHost,
                                         std::shared_ptr<QSet<QString>> testedHosts);
QCoro::Task<QStringList> fetchBackupPage(QString address);

// A search with a loading dialog, one at a time.
QCoro::Task<> retryHostDiscovery(HostRetryOptions options = {});
// (Re)starts the home page's 60-second retry while no host is known; the
// timer is a child of the home page.
void startHostRetryTimer(QObject *homePage);
void cancelHostRetryTimer(QObject *homePage);
QCoro::Task<> recheckHostsOnResume();

// Reads "hostList" and "needleList" (both at once; a key without a secure
// value falls back to the preference list an older version kept) into the
// stored lists, the working lists following. An unreadable keyring or an
// empty list leaves the lists alone.
QCoro::Task<> loadStoredHostLists();
// Sorts storedHostList and starts its write.
void writeStoredHostList();

enum class FailureGroup { None, ClientTimeout, ClientError, Timeout, Tls, Other };
FailureGroup failureGroup(const QJsonObject &failure);
// A connection the client could not make (refused, unreachable, reset);
// what the network repair is offered for.
bool isConnectionFailure(const QJsonObject &failure);
// At most two failures that stand for the rest, their messages amended with the counts.
QList<QJsonObject> representativeFailures(const QList<QJsonObject> &failures);

} // namespace zatra
