/*
 * Tests hosts by requesting their heartbeat path and chooses the first that answers with the mark
 * member. startHeartbeats runs one heartbeatHost per host and gives each a callback; these
 * callbacks share one winner. The callback runs inside the heartbeat, before its task completes,
 * so the order of arrival decides and not the order in which a caller awaits the tasks. Outcome
 * and duration go to hostTestResults, by which the stored list is sorted before each write.
 */
#include "core/hosts/host_heartbeat.h"

#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/core_seam.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_search_run.h"
#include "core/hosts/host_settings.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace zatra {
namespace {

using hosts::compactText;
using hosts::manualHostPreference;
using hosts::startHeartbeats;
using hosts::tasksOf;

quint64 nextHeartbeatSerial()
{
    // Numbers each heartbeat, so that a late one can tell whether its host's entry has since been
    // taken over by a newer test.
    static quint64 serial = 0;
    return ++serial;
}

QJsonObject failureOf(const QString &host)
{
    return {{api::key::error, QJsonObject{{api::key::message, localeServiceOf().translate(api::code::other)}}}, {api::key::host, host}};
}

// What stands for a host we refuse to request.
QJsonObject refusedHostFailure(const QString &host)
{
    // Has the same members as a failed request, including the raw type and text, so the report and
    // the failure groups read it like any other failure.
    const QString text = api::failure::format + QStringLiteral(": not an https base address");
    return {{api::key::error, QJsonObject{{api::key::raw, QJsonObject{{api::key::type, api::failure::format}, {api::key::text, text}}},
                                          {api::key::reason, text},
                                          {api::key::message, localeServiceOf().translate(api::code::other)},
                                          {api::key::errorCode, api::code::other}}},
            {api::key::host, host}};
}

constexpr qint64 heartbeatRetryMs = 1000;

bool connectionFailed(const QJsonObject &reply)
{
    // Only this error code earns a second try; any other failure is final at once.
    return !reply.contains(hosts::markKey)
           && reply.value(api::key::error).toObject().value(api::key::errorCode).toString() == api::code::clientError;
}

GetOptions heartbeatOptions(const QString &host)
{
    GetOptions options;
    options.absolute = true;
    options.hostPrefix = host;
    options.commonFields = false;
    options.raw = true;
    options.timeout = hosts::heartbeatTimeout;
    return options;
}

} // namespace

namespace hosts {

QString compactText(const QJsonValue &value)
{
    if (value.isObject()) return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray()) return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // Null and missing values give an empty text, the number 404 gives "404".
    return value.toVariant().toString();
}

std::optional<QString> manualHostPreference()
{
    const auto prefs = AppContext::preferences();
    auto host = prefs ? prefs->getString(prefkey::host) : std::nullopt;
    if (host && host->isEmpty()) host.reset();
    return host;
}

StartedHeartbeats startHeartbeats(std::function<void()> onDone, bool manualHost, QStringList hosts, bool mayReplace,
                                  std::shared_ptr<const bool> stepOver)
{
    // Shared by the callbacks of this call alone and kept alive by them, as heartbeats may outlast
    // the call. If b answers before a, b stays chosen when a's answer arrives.
    auto winner = std::make_shared<std::optional<QString>>();
    StartedHeartbeats started;
    started.reserve(size_t(hosts.size()));
    for (const QString &host : hosts) {
        auto onReply = [winner, host, onDone, manualHost, mayReplace, stepOver](const QJsonObject &reply) {
            // An answer after its step replaces no known host.
            const bool replaces = mayReplace && !(stepOver && *stepOver);
            if (*winner || !reply.contains(hosts::markKey) || (!replaces && hostState().apiHostKnown)) return;
            *winner = host;
            setChosenHost(host);
            hostState().apiHostKnown = true;
            updateTestHubParam();
            // A host missing from the stored list is added and written, except in a manual search,
            // which leaves that list alone.
            if (!manualHost && !hostState().storedHostList.contains(hostState().chosenHost)) {
                hostState().storedHostList.append(hostState().chosenHost);
                writeStoredHostList();
            }
            // Called after the state is set, so the listener already sees the new host.
            if (onDone) onDone();
        };
        // The heartbeat starts with this call. A refused host even runs its callback here, before
        // the next host is started.
        started.push_back({host, heartbeatHost(host, std::move(onReply))});
    }
    return started;
}

} // namespace hosts

void setChosenHost(const QString &host)
{
    if (host == hostState().chosenHost) return;
    hostState().chosenHost = host;
    logEvent(QStringLiteral("chosen_domain"), {{api::key::host, host}});
    setDefaultEventParams({{api::key::host, host}});
}

void updateTestHubParam(std::optional<QString> host)
{
    const QString tested = host.value_or(hostState().chosenHost);
    // Depends on the current working list, so this must be called again after that list is
    // replaced.
    hostState().chosenHostListed = hostState().workingHostList.contains(tested);
    QVariant value;
    if (!hostState().chosenHostListed) {
        if (const auto manual = manualHostPreference()) value = *manual;
    }
    setDefaultEventParams({{QStringLiteral("test_hub"), value}});
}

int compareHostResults(const QString &a, const QString &b)
{
    const HostTestResult none;
    // The contains check keeps [] from adding an entry for an unknown host, which would change the
    // results during a sort.
    const HostTestResult &left = hostState().hostTestResults.contains(a) ? hostState().hostTestResults[a] : none;
    const HostTestResult &right = hostState().hostTestResults.contains(b) ? hostState().hostTestResults[b] : none;
    // Status is 1 for answered, 0 for untested or waiting and -1 for failed. With a answered in
    // 120 ms, b in 80 ms, c waiting and d failed, the order is b, a, c, d.
    if (left.status != right.status) return left.status > right.status ? -1 : 1;
    if (left.status == 0 || left.duration == right.duration) return 0;
    return left.duration < right.duration ? -1 : 1;
}

QStringList &sortHosts(QStringList &hosts)
{
    // The stable sort keeps equal hosts, such as several untested ones, in the order they had.
    std::stable_sort(hosts.begin(), hosts.end(), [](const QString &a, const QString &b) { return compareHostResults(a, b) < 0; });
    return hosts;
}

void writeStoredHostList()
{
    sortHosts(hostState().storedHostList);
    const QString json =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(hostState().storedHostList)).toJson(QJsonDocument::Compact));
    // The text is built before the write starts, so later changes to the list do not reach this
    // write.
    detach(secureWrite(securekey::hostList, json));
}

Heartbeat heartbeatHost(QString host, std::function<void(const QJsonObject &)> onReply)
{
    const quint64 serial = nextHeartbeatSerial();
    try {
        // Clears the previous result before the first wait, so the host ranks as untested while
        // its request runs.
        hostState().hostTestResults[host] = HostTestResult{AppClock::now(), 0, 0, serial};
        QJsonObject result;
        if (!hosts::isAcceptableHost(host)) {
            result = refusedHostFailure(host);
            hostState().hostTestResults[host].status = -1;
        } else {
            QElapsedTimer elapsed;
            // Runs across both tries: a connection lost after 300 ms, the 1000 ms pause and an
            // answer after 200 ms count as about 1500 ms, so a host that needed a second try ranks
            // behind quick ones.
            elapsed.start();
            const auto client = locator().get<ApiClient>();
            const GetOptions options = heartbeatOptions(host);
            const QString address = host + api::heartbeatPath;
            QJsonObject reply = co_await client->apiGet(address, options);
            // A connection that failed under the request (a dropped answer) is tried once more before the host counts as failed.
            if (connectionFailed(reply)) {
                appLog(host + QStringLiteral(" heartbeat lost its connection, tried again in a second"));
                co_await appDelay(heartbeatRetryMs);
                reply = co_await client->apiGet(address, options);
            }
            coreSeam().applyHeartbeatCountry(reply);
            // If heartbeat 8 for this host started while heartbeat 7 waited, the entry carries
            // serial 8 and the answer to 7 does not write its time. Using find also avoids
            // recreating an entry that was removed.
            auto entry = hostState().hostTestResults.find(host);
            if (entry != hostState().hostTestResults.end() && entry->serial == serial) {
                entry->duration = elapsed.elapsed();
                entry->status = 1;
            }
            appLog(host + QStringLiteral(" response ") + compactText(reply));
            result = reply;
            if (!reply.contains(hosts::markKey)) {
                result = failureOf(host);
                // Members of the reply overwrite the general failure, so its own error wins; an
                // empty reply keeps the general message and the host.
                for (auto it = reply.begin(); it != reply.end(); ++it) result.insert(it.key(), it.value());
                hostState().hostTestResults[host].status = -1;
            }
        }
        // Still inside the try: an exception from the callback is logged and turns the result into
        // none.
        if (onReply) onReply(result);
        co_return result;
    } catch (const std::exception &e) {
        appLog(QStringLiteral("heartbeat of ") + host + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        appLog(QStringLiteral("heartbeat of ") + host + QStringLiteral(" failed"));
    }
    // None means that the test broke off, unlike a failure entry, which describes a host that did
    // not pass. Exceptions do not reach the awaiting code.
    co_return std::nullopt;
}

Heartbeats testHosts(std::function<void()> onDone, bool manualHost)
{
    return testHosts(std::move(onDone), manualHost, hostState().workingHostList);
}

Heartbeats testHosts(std::function<void()> onDone, bool manualHost, QStringList hosts, bool mayReplace)
{
    return tasksOf(startHeartbeats(std::move(onDone), manualHost, std::move(hosts), mayReplace));
}

} // namespace zatra
