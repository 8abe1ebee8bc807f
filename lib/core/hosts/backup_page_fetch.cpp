/*
 * Fetches backup pages and starts heartbeats for the hosts they name. fetchBackupSource starts one
 * fetchAndTest per page, all running at once and sharing two objects: testedHosts, so that a host
 * named by two pages is tested once, and collected, where each fetch leaves the heartbeats it
 * started. A page's hosts are tested as soon as that page is read, without waiting for slower
 * pages. Waiting for the source means waiting for the pages, not for the heartbeats.
 */
#include "core/hosts/backup_page_fetch.h"

#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/app/app_log.h"
#include "core/app/service_locator.h"
#include "core/hosts/backup_page.h"
#include "core/hosts/host_settings.h"
#include "core/hosts/host_state.h"

namespace zatra {
namespace {

using hosts::StartedHeartbeats;

// What one backup page may bring: its body and the hosts taken from it.
constexpr qint64 backupPageBodyLimit = 1024 * 1024;
constexpr qsizetype hostsPerPage = 64;

GetOptions backupPageOptions()
{
    GetOptions options;
    options.absolute = true;
    options.isSigned = false;
    options.commonFields = false;
    options.timeout = hosts::heartbeatTimeout;
    options.bodyLimit = backupPageBodyLimit;
    return options;
}

// A page's hosts, one trailing "/" trimmed, each once, at most hostsPerPage.
QStringList pageHosts(const QStringList &found)
{
    QStringList hosts;
    QSet<QString> seen;
    for (const QString &piece : found) {
        const QString host = hosts::withoutTrailingSlash(piece);
        // Repeats are skipped before the limit is checked: with 64 hosts taken, a repeat passes
        // silently, while a 65th different host is logged and ends the loop.
        if (seen.contains(host)) continue;
        if (hosts.size() == hostsPerPage) {
            appLog(QStringLiteral("backup page: hosts after the first %1 dropped").arg(hostsPerPage));
            break;
        }
        seen.insert(host);
        hosts.append(host);
    }
    return hosts;
}

QCoro::Task<> fetchAndTest(QString page, std::function<void()> onDone, bool manualHost, std::shared_ptr<QSet<QString>> testedHosts,
                           std::shared_ptr<StartedHeartbeats> collected)
{
    const QStringList hosts = co_await fetchBackupPage(page);
    // No co_await stands between the check and the insert, so another page's fetch on the same
    // thread cannot claim the same host in between.
    QStringList fresh;
    for (const QString &host : hosts) {
        if (testedHosts->contains(host)) continue;
        testedHosts->insert(host);
        fresh.append(host);
    }
    // Checked after the download, since a heartbeat from a faster page may have found a host
    // meanwhile.
    if (fresh.isEmpty() || hostState().apiHostKnown) co_return;
    const QSet<QString> listed(hostState().workingHostList.begin(), hostState().workingHostList.end());
    for (const QString &host : fresh) {
        // A refused host stays out of the list; its heartbeat only records the failure.
        if (hosts::isAcceptableHost(host) && !listed.contains(host)) hostState().workingHostList.append(host);
    }
    StartedHeartbeats started = hosts::startHeartbeats(onDone, manualHost, fresh, false);
    for (auto &heartbeat : started) collected->push_back(std::move(heartbeat));
}

} // namespace

namespace hosts {

QCoro::Task<StartedHeartbeats> fetchBackupSource(QStringList pages, std::function<void()> onDone, bool manualHost,
                                                 std::shared_ptr<QSet<QString>> testedHosts)
{
    auto collected = std::make_shared<StartedHeartbeats>();
    std::vector<QCoro::Task<>> fetches;
    for (const QString &page : pages) fetches.push_back(fetchAndTest(page, onDone, manualHost, testedHosts, collected));
    // The fetches already run, so this takes as long as the slowest page. Only after the last one
    // is collected complete and free to be moved out.
    for (auto &fetch : fetches) co_await fetch;
    co_return std::move(*collected);
}

} // namespace hosts

QCoro::Task<QStringList> fetchBackupPage(QString address)
{
    if (!hosts::isAcceptablePage(address)) co_return QStringList();
    const auto client = locator().get<ApiClient>();
    const GetOptions options = backupPageOptions();
    const QJsonObject reply = co_await client->apiGet(address, options);
    const QJsonValue data = reply.value(api::key::data);
    // A reply without a text body, such as a failure entry, counts as a page with no hosts.
    if (!data.isString()) co_return QStringList();
    co_return pageHosts(hosts::hostsFromBackupPage(data.toString(), hosts::backupOpeningWord(), hosts::backupClosingWord()));
}

QCoro::Task<Heartbeats> fetchBackupHosts(QStringList pages, std::function<void()> onDone, bool manualHost,
                                         std::shared_ptr<QSet<QString>> testedHosts)
{
    StartedHeartbeats started = co_await hosts::fetchBackupSource(std::move(pages), std::move(onDone), manualHost, std::move(testedHosts));
    co_return tasksOf(std::move(started));
}

} // namespace zatra
