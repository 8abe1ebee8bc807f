/*
 * Looks for a live host in five sources, one after the other, and stops at the first that leaves a
 * host known: the working list, the working needle pages, the channel's hosts, the built-in hubs
 * and the built-in backup pages. One Run gathers the failures, so later sources skip hosts that
 * already failed. The heartbeats write the chosen host to hostState() while the search waits, so
 * that state is read again after each step. Success leads to the report and its new lists, a full
 * miss to onError and the retry.
 */
#include "core/hosts/host_discovery.h"

#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/hosts/host_retry.h"
#include "core/hosts/host_search_run.h"
#include "core/hosts/host_settings.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zatra {
namespace {

using hosts::awaitStep;
using hosts::cleanedList;
using hosts::fetchBackupSource;
using hosts::manualHostPreference;
using hosts::Run;
using hosts::StartedHeartbeats;
using hosts::startHeartbeats;

QDateTime discoveryStart()
{
    // The first use sets the start to now, so a first call of discoverHosts with an interval of
    // 5000 ms returns without searching, and a search can begin five seconds later. Calls turned
    // away do not move the start.
    if (!hostState().lastDiscoveryStart) hostState().lastDiscoveryStart = AppClock::now();
    return *hostState().lastDiscoveryStart;
}

void appendMissing(QStringList &list, const QStringList &hosts)
{
    for (const QString &host : hosts)
        if (!list.contains(host)) list.append(host);
}

// A stored list read at launch: the secure value, else (installations that
// kept it as a preference) the preference of the same key. An unreadable
// keyring or an empty list changes nothing.
void takeStoredList(const SecureReadResult &secure, const QString &preference, QStringList &stored, QStringList &working)
{
    QStringList list;
    if (secure.state == SecureReadResult::State::Present) {
        list = cleanedList(QJsonDocument::fromJson(secure.value.toUtf8()).array());
    } else if (secure.state == SecureReadResult::State::Absent) {
        const auto prefs = AppContext::preferences();
        const QJsonArray old = QJsonArray::fromStringList(prefs ? prefs->getStringList(preference).value_or(QStringList()) : QStringList());
        list = cleanedList(old);
    }
    if (list.isEmpty()) return;
    stored = list;
    // Stored entries come first: stored [a, b] and working [b, c] give [a, b, c].
    QStringList merged = list;
    appendMissing(merged, working);
    working = merged;
}

QStringList notFailed(const QStringList &hosts, const Run &run)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &host : hosts) {
        if (run.failed(host) || seen.contains(host)) continue;
        seen.insert(host);
        out.append(host);
    }
    return out;
}

QCoro::Task<> manualHostHeartbeat(QString host)
{
    // No callback is passed, so the choice is made here. The caller does not wait for it: an
    // answer can set the host after the search has reported its failure.
    const std::optional<QJsonObject> reply = co_await heartbeatHost(host);
    if (!reply || !reply->contains(hosts::markKey)) co_return;
    setChosenHost(host);
    hostState().apiHostKnown = true;
    updateTestHubParam();
}

} // namespace

QCoro::Task<> discoverHosts(std::function<void()> onDone, FailureHandler onError, bool manualHost,
                            std::optional<std::chrono::milliseconds> minInterval)
{
    const QDateTime now = AppClock::now();
    if (minInterval && discoveryStart().addMSecs(minInterval->count()) > now) co_return;
    hostState().lastDiscoveryStart = now;
    auto run = std::make_shared<Run>();
    bool needlesFetched = false;

    for (int source = 1; source <= 5; ++source) {
        // A new flag for each source, shared with that source's callbacks, so that the end of one
        // step does not affect the heartbeats of the next.
        auto stepOver = std::make_shared<bool>(false);
        std::optional<StartedHeartbeats> started; // none: the source is skipped
        if (source == 1) {
            // Only this source may replace a known host: the working list is tested again even
            // when one is set, and the first to answer takes over.
            if (run->failures.isEmpty()) started = startHeartbeats(onDone, manualHost, hostState().workingHostList, true, stepOver);
        } else if (source == 3 || source == 4) {
            QStringList candidates = source == 3 ? hosts::channelHosts(AppContext::channel) : hosts::builtInHubList();
            candidates = notFailed(candidates, *run);
            if (!candidates.isEmpty()) {
                appendMissing(hostState().workingHostList, candidates);
                started = startHeartbeats(onDone, manualHost, candidates, false, stepOver);
            }
        } else {
            QStringList pages = source == 2 ? hostState().workingNeedleList : hosts::builtInBackupPages();
            // Pages tried as source 2 are not fetched twice: needles [p, q] and built-in pages [q,
            // r] leave only r.
            if (source == 5 && needlesFetched)
                for (const QString &needle : hostState().workingNeedleList) pages.removeAll(needle);
            if (source == 2 || !pages.isEmpty()) {
                if (source == 2) needlesFetched = true;
                // Starts with the hosts that already failed, so a page naming one of them does not
                // cause another test.
                auto tested = std::make_shared<QSet<QString>>(run->failedHosts());
                StartedHeartbeats fromPages = co_await fetchBackupSource(pages, onDone, manualHost, tested);
                if (!fromPages.empty()) started = std::move(fromPages);
            }
        }

        // A skipped source still looks at the known host: a heartbeat of an
        // earlier step may have answered since.
        try {
            if (started) co_await awaitStep(std::move(*started), run, stepOver);
            // A known host that failed in this run no longer counts, so the search goes on to the
            // next source.
            if (run->failedHostSet.contains(hostState().chosenHost)) hostState().apiHostKnown = false;
            if (hostState().apiHostKnown) {
                const QStringList failed = run->failedHosts().values();
                run->end();
                co_await hosts::reportAndTakeOver(run->failures, failed, manualHost);
                co_return;
            }
        } catch (const std::exception &e) {
            appLog(QStringLiteral("host search step failed: ") + QString::fromUtf8(e.what()));
        }
        // A host can be known here only after an exception above, for example while taking over
        // the reported lists. The search then stops instead of testing further sources.
        if (hostState().apiHostKnown) co_return;
    }

    run->end();
    // Leaves a chosen host even though none answered; apiHostKnown stays false.
    if (hostState().chosenHost.isEmpty() && !hostState().workingHostList.isEmpty()) setChosenHost(hostState().workingHostList.first());
    if (const auto manual = manualHostPreference()) detach(manualHostHeartbeat(*manual));
    appLog(QStringLiteral("No valid host, all heartbeat failed"));
    if (onError && (!hostState().apiHostKnown || !hostState().chosenHostListed)) onError(representativeFailures(run->allFailures));
    restartHostRetryAfterFailedSearch();
}

QCoro::Task<> loadStoredHostLists()
{
    auto hosts = secureReadResult(securekey::hostList);
    auto needles = secureReadResult(securekey::needleList);
    // Both results are in before either list changes, and the two updates then run without a wait
    // between them.
    const SecureReadResult hostList = co_await hosts;
    const SecureReadResult needleList = co_await needles;
    takeStoredList(hostList, prefkey::hostList, hostState().storedHostList, hostState().workingHostList);
    takeStoredList(needleList, prefkey::needleList, hostState().storedNeedleList, hostState().workingNeedleList);
}

} // namespace zatra
