#include "core/hosts/host_discovery.h"

#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/api/api_hooks.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/core_hooks.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/backup_page.h"
#include "core/hosts/host_search_run.h"
#include "core/hosts/host_settings.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace zatra {
namespace {

using hosts::awaitStep;
using hosts::Run;
using hosts::StartedHeartbeats;
using hosts::tasksOf;

const QString kMark = QStringLiteral("mark");
const QString kHost = QStringLiteral("host");
const QString kError = QStringLiteral("error");
const QString kMessage = QStringLiteral("message");
const QString kRetryTimerName = QStringLiteral("hostRetryTimer");
const QString kReportPath = QStringLiteral("/api/v2/domain/report");
constexpr qint64 kRetryIntervalMs = 60000;
// What one backup page may bring: its body and the hosts taken from it.
constexpr qint64 kBackupPageBodyLimit = 1024 * 1024;
constexpr qsizetype kHostsPerPage = 64;

quint64 nextHeartbeatSerial()
{
    static quint64 serial = 0;
    return ++serial;
}

QString compactText(const QJsonValue &value)
{
    if (value.isObject()) return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray()) return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}

QJsonObject failureOf(const QString &host) { return {{kError, QJsonObject{{kMessage, apiTranslate(api::code::other)}}}, {kHost, host}}; }

// What stands for a host we refuse to request.
QJsonObject refusedHostFailure(const QString &host)
{
    const QString text = api::failure::format + QStringLiteral(": not an https base address");
    return {{kError, QJsonObject{{api::key::raw, QJsonObject{{api::key::type, api::failure::format}, {api::key::text, text}}},
                                 {api::key::reason, text},
                                 {kMessage, apiTranslate(api::code::other)},
                                 {api::key::errorCode, api::code::other}}},
            {kHost, host}};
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

GetOptions backupPageOptions()
{
    GetOptions options;
    options.absolute = true;
    options.isSigned = false;
    options.commonFields = false;
    options.timeout = hosts::heartbeatTimeout;
    options.bodyLimit = kBackupPageBodyLimit;
    return options;
}

// A page's hosts, one trailing "/" trimmed, each once, at most kHostsPerPage.
QStringList pageHosts(const QStringList &found)
{
    QStringList hosts;
    QSet<QString> seen;
    for (const QString &piece : found) {
        const QString host = hosts::withoutTrailingSlash(piece);
        if (seen.contains(host)) continue;
        if (hosts.size() == kHostsPerPage) {
            appLog(QStringLiteral("backup page: hosts after the first %1 dropped").arg(kHostsPerPage));
            break;
        }
        seen.insert(host);
        hosts.append(host);
    }
    return hosts;
}

std::optional<QString> manualHostPreference()
{
    const auto prefs = AppContext::preferences();
    auto host = prefs ? prefs->getString(prefkey::host) : std::nullopt;
    if (host && host->isEmpty()) host.reset();
    return host;
}

QDateTime discoveryStart()
{
    if (!hostState().lastDiscoveryStart) hostState().lastDiscoveryStart = AppClock::now();
    return *hostState().lastDiscoveryStart;
}

// Texts of a reply list: missing values become empty texts, which are dropped, as are repeats.
QStringList cleanedList(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray()) {
        const QString text = item.isString() ? item.toString() : item.isNull() || item.isUndefined() ? QString() : compactText(item);
        if (!text.isEmpty() && !out.contains(text)) out.append(text);
    }
    return out;
}

void writeNeedleList()
{
    const QString json =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(hostState().storedNeedleList)).toJson(QJsonDocument::Compact));
    detach(secureWrite(securekey::needleList, json));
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
    QStringList merged = list;
    appendMissing(merged, working);
    working = merged;
}

// testHosts, keeping each heartbeat's host. Once stepOver is set, a reply
// no longer replaces a known host.
StartedHeartbeats startHeartbeats(std::function<void()> onDone, bool manualHost, QStringList hosts, bool mayReplace,
                                  std::shared_ptr<const bool> stepOver = nullptr);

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
    const std::optional<QJsonObject> reply = co_await heartbeatHost(host);
    if (!reply || !reply->contains(kMark)) co_return;
    setChosenHost(host);
    hostState().apiHostKnown = true;
    updateTestHubParam();
}

// The reported hubs are tested again after the current work; the stored list
// becomes exactly those hubs only once one of them wins.
QCoro::Task<> retestReportedHubs(QStringList hubs, QStringList untested, bool manualHost)
{
    co_await appDelay(0);
    Heartbeats started = testHosts([] {}, manualHost, untested, true);
    for (auto &heartbeat : started) co_await heartbeat;
    if (!hubs.contains(hostState().chosenHost)) co_return;
    hostState().workingHostList = hubs;
    hostState().storedHostList = hubs;
    writeStoredHostList();
}

QCoro::Task<> reportAndTakeOver(QList<QJsonObject> failures, QStringList failedHosts, bool manualHost)
{
    OrderedJsonObject payload = domainReportPayload(failures);
    if (rootContext() && coreHooks().rootUserIdentity) {
        const std::optional<QStringList> identity = coreHooks().rootUserIdentity();
        if (identity && !identity->isEmpty() && !identity->first().isEmpty()) payload.insert(QStringLiteral("token"), identity->first());
    }
    QJsonObject reply;
    try {
        const auto client = locator().get<ApiClient>();
        reply = co_await reportInvalidHosts(*client, std::move(payload));
    } catch (const std::exception &e) {
        appLog(QStringLiteral("domain report failed: ") + QString::fromUtf8(e.what()));
        co_return;
    }

    QStringList needles;
    for (const QString &needle : cleanedList(reply.value(QStringLiteral("needle"))))
        if (hosts::isAcceptablePage(needle)) needles.append(needle);
    if (!needles.isEmpty()) {
        hostState().workingNeedleList = needles;
        hostState().storedNeedleList = needles;
        writeNeedleList();
    }

    QStringList hubs;
    for (const QString &reported : cleanedList(reply.value(QStringLiteral("hub")))) {
        const QString hub = hosts::withoutTrailingSlash(reported);
        if (hubs.contains(hub)) continue;
        if (hosts::isAcceptableHost(hub)) hubs.append(hub);
        else appLog(QStringLiteral("reported hub dropped: not an https base address"));
    }
    if (hubs.isEmpty()) co_return;
    hostState().workingHostList = hubs;
    updateTestHubParam();
    if (hostState().chosenHostListed || manualHost) {
        hostState().storedHostList = hostState().workingHostList;
        writeStoredHostList();
        co_return;
    }
    hostState().chosenHostListed = true;
    hostState().workingHostList.append(hostState().chosenHost);
    hostState().storedHostList = hostState().workingHostList;
    writeStoredHostList();
    QStringList untested;
    for (const QString &hub : hubs)
        if (!failedHosts.contains(hub)) untested.append(hub);
    detach(retestReportedHubs(hubs, untested, manualHost));
}

QCoro::Task<> fetchAndTest(QString page, std::function<void()> onDone, bool manualHost, std::shared_ptr<QSet<QString>> testedHosts,
                           std::shared_ptr<StartedHeartbeats> collected)
{
    const QStringList hosts = co_await fetchBackupPage(page);
    QStringList fresh;
    for (const QString &host : hosts) {
        if (testedHosts->contains(host)) continue;
        testedHosts->insert(host);
        fresh.append(host);
    }
    if (fresh.isEmpty() || hostState().apiHostKnown) co_return;
    const QSet<QString> listed(hostState().workingHostList.begin(), hostState().workingHostList.end());
    for (const QString &host : fresh) {
        // A refused host stays out of the list; its heartbeat only records the failure.
        if (hosts::isAcceptableHost(host) && !listed.contains(host)) hostState().workingHostList.append(host);
    }
    StartedHeartbeats started = startHeartbeats(onDone, manualHost, fresh, false);
    for (auto &heartbeat : started) collected->push_back(std::move(heartbeat));
}

QCoro::Task<StartedHeartbeats> fetchBackupSource(QStringList pages, std::function<void()> onDone, bool manualHost,
                                                 std::shared_ptr<QSet<QString>> testedHosts)
{
    auto collected = std::make_shared<StartedHeartbeats>();
    std::vector<QCoro::Task<>> fetches;
    for (const QString &page : pages) fetches.push_back(fetchAndTest(page, onDone, manualHost, testedHosts, collected));
    for (auto &fetch : fetches) co_await fetch;
    co_return std::move(*collected);
}

QString failureText(const QJsonObject &failure) { return compactText(failure).toLower(); }

} // namespace

HostHooks &hostHooks()
{
    static HostHooks hooks;
    return hooks;
}

HookSlots HostHooks::slots() const
{
    return {{"showRetryLoading", bool(showRetryLoading)},
            {"showNetworkProblemPrompt", bool(showNetworkProblemPrompt)},
            {"applyHeartbeatCountry", bool(applyHeartbeatCountry)},
            {"finishHostRetry", bool(finishHostRetry)}};
}

void setChosenHost(const QString &host)
{
    if (host == hostState().chosenHost) return;
    hostState().chosenHost = host;
    logEvent(QStringLiteral("chosen_domain"), {{kHost, host}});
    setDefaultEventParams({{kHost, host}});
}

void updateTestHubParam(std::optional<QString> host)
{
    const QString tested = host.value_or(hostState().chosenHost);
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
    const HostTestResult &left = hostState().hostTestResults.contains(a) ? hostState().hostTestResults[a] : none;
    const HostTestResult &right = hostState().hostTestResults.contains(b) ? hostState().hostTestResults[b] : none;
    if (left.status != right.status) return left.status > right.status ? -1 : 1;
    if (left.status == 0 || left.duration == right.duration) return 0;
    return left.duration < right.duration ? -1 : 1;
}

QStringList &sortHosts(QStringList &hosts)
{
    std::stable_sort(hosts.begin(), hosts.end(), [](const QString &a, const QString &b) { return compareHostResults(a, b) < 0; });
    return hosts;
}

void writeStoredHostList()
{
    sortHosts(hostState().storedHostList);
    const QString json =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(hostState().storedHostList)).toJson(QJsonDocument::Compact));
    detach(secureWrite(securekey::hostList, json));
}

Heartbeat heartbeatHost(QString host, std::function<void(const QJsonObject &)> onReply)
{
    const quint64 serial = nextHeartbeatSerial();
    try {
        hostState().hostTestResults[host] = HostTestResult{AppClock::now(), 0, 0, serial};
        QJsonObject result;
        if (!hosts::isAcceptableHost(host)) {
            result = refusedHostFailure(host);
            hostState().hostTestResults[host].status = -1;
        } else {
            QElapsedTimer elapsed;
            elapsed.start();
            const auto client = locator().get<ApiClient>();
            const GetOptions options = heartbeatOptions(host);
            const QString address = host + api::heartbeatPath;
            const QJsonObject reply = co_await client->apiGet(address, options);
            if (hostHooks().applyHeartbeatCountry) hostHooks().applyHeartbeatCountry(reply);
            auto entry = hostState().hostTestResults.find(host);
            if (entry != hostState().hostTestResults.end() && entry->serial == serial) {
                entry->duration = elapsed.elapsed();
                entry->status = 1;
            }
            appLog(host + QStringLiteral(" response ") + compactText(reply));
            result = reply;
            if (!reply.contains(kMark)) {
                result = failureOf(host);
                for (auto it = reply.begin(); it != reply.end(); ++it) result.insert(it.key(), it.value());
                hostState().hostTestResults[host].status = -1;
            }
        }
        if (onReply) onReply(result);
        co_return result;
    } catch (const std::exception &e) {
        appLog(QStringLiteral("heartbeat of ") + host + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        appLog(QStringLiteral("heartbeat of ") + host + QStringLiteral(" failed"));
    }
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

namespace {

StartedHeartbeats startHeartbeats(std::function<void()> onDone, bool manualHost, QStringList hosts, bool mayReplace,
                                  std::shared_ptr<const bool> stepOver)
{
    auto winner = std::make_shared<std::optional<QString>>();
    StartedHeartbeats started;
    started.reserve(size_t(hosts.size()));
    for (const QString &host : hosts) {
        auto onReply = [winner, host, onDone, manualHost, mayReplace, stepOver](const QJsonObject &reply) {
            // An answer after its step replaces no known host.
            const bool replaces = mayReplace && !(stepOver && *stepOver);
            if (*winner || !reply.contains(kMark) || (!replaces && hostState().apiHostKnown)) return;
            *winner = host;
            setChosenHost(host);
            hostState().apiHostKnown = true;
            updateTestHubParam();
            if (!manualHost && !hostState().storedHostList.contains(hostState().chosenHost)) {
                hostState().storedHostList.append(hostState().chosenHost);
                writeStoredHostList();
            }
            if (onDone) onDone();
        };
        started.push_back({host, heartbeatHost(host, std::move(onReply))});
    }
    return started;
}

} // namespace

OrderedJsonObject domainReportPayload(const QList<QJsonObject> &failures)
{
    QJsonArray hubs, messages, types, codes;
    for (const QJsonObject &failure : failures) {
        const QJsonObject error = failure.value(kError).toObject();
        const QJsonValue raw = error.value(api::key::raw);
        hubs.append(failure.value(kHost));
        messages.append(raw.isObject() ? raw.toObject().value(api::key::text) : raw.isString() ? raw : QJsonValue());
        types.append(raw.isObject() ? raw.toObject().value(api::key::type) : QJsonValue());
        codes.append(error.contains(api::key::errorCode) ? QJsonValue(compactText(error.value(api::key::errorCode))) : QJsonValue());
    }
    return {{QStringLiteral("hub_invalid"), hubs},
            {QStringLiteral("msg"), messages},
            {QStringLiteral("error_type"), types},
            {QStringLiteral("error_code"), codes}};
}

QCoro::Task<QJsonObject> reportInvalidHosts(ApiClient &client, OrderedJsonObject payload)
{
    payload.insert(QStringLiteral("device_model"), appContext().deviceModel);
    payload.insert(QStringLiteral("device_os_version"), AppContext::osVersion());
    PostOptions options;
    options.raw = true;
    const QJsonObject reply = co_await client.apiPost(kReportPath, std::move(payload), options);
    answerOrThrow(reply);
    if (reply.value(QStringLiteral("status")).toString() != QLatin1String("ok"))
        throw std::runtime_error(reply.value(api::key::reason).toString().toStdString());
    co_return reply;
}

QCoro::Task<QStringList> fetchBackupPage(QString address)
{
    if (!hosts::isAcceptablePage(address)) co_return QStringList();
    const auto client = locator().get<ApiClient>();
    const GetOptions options = backupPageOptions();
    const QJsonObject reply = co_await client->apiGet(address, options);
    const QJsonValue data = reply.value(api::key::data);
    if (!data.isString()) co_return QStringList();
    co_return pageHosts(hosts::hostsFromBackupPage(data.toString(), hosts::backupOpeningWord(), hosts::backupClosingWord()));
}

QCoro::Task<Heartbeats> fetchBackupHosts(QStringList pages, std::function<void()> onDone, bool manualHost,
                                         std::shared_ptr<QSet<QString>> testedHosts)
{
    StartedHeartbeats started = co_await fetchBackupSource(std::move(pages), std::move(onDone), manualHost, std::move(testedHosts));
    co_return tasksOf(std::move(started));
}

QCoro::Task<> discoverHosts(std::function<void()> onDone, FailureHandler onError, bool manualHost,
                            std::optional<std::chrono::milliseconds> minInterval)
{
    const QDateTime now = AppClock::now();
    if (minInterval && discoveryStart().addMSecs(minInterval->count()) > now) co_return;
    hostState().lastDiscoveryStart = now;
    auto run = std::make_shared<Run>();
    bool needlesFetched = false;

    for (int source = 1; source <= 5; ++source) {
        auto stepOver = std::make_shared<bool>(false);
        std::optional<StartedHeartbeats> started; // none: the source is skipped
        if (source == 1) {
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
            if (source == 5 && needlesFetched)
                for (const QString &needle : hostState().workingNeedleList) pages.removeAll(needle);
            if (source == 2 || !pages.isEmpty()) {
                if (source == 2) needlesFetched = true;
                auto tested = std::make_shared<QSet<QString>>(run->failedHosts());
                StartedHeartbeats fromPages = co_await fetchBackupSource(pages, onDone, manualHost, tested);
                if (!fromPages.empty()) started = std::move(fromPages);
            }
        }

        // A skipped source still looks at the known host: a heartbeat of an
        // earlier step may have answered since.
        try {
            if (started) co_await awaitStep(std::move(*started), run, stepOver);
            if (run->failedHostSet.contains(hostState().chosenHost)) hostState().apiHostKnown = false;
            if (hostState().apiHostKnown) {
                const QStringList failed = run->failedHosts().values();
                run->end();
                co_await reportAndTakeOver(run->failures, failed, manualHost);
                co_return;
            }
        } catch (const std::exception &e) {
            appLog(QStringLiteral("host search step failed: ") + QString::fromUtf8(e.what()));
        }
        if (hostState().apiHostKnown) co_return;
    }

    run->end();
    if (hostState().chosenHost.isEmpty() && !hostState().workingHostList.isEmpty()) setChosenHost(hostState().workingHostList.first());
    if (const auto manual = manualHostPreference()) detach(manualHostHeartbeat(*manual));
    appLog(QStringLiteral("No valid host, all heartbeat failed"));
    if (onError && (!hostState().apiHostKnown || !hostState().chosenHostListed)) onError(representativeFailures(run->allFailures));
}

QCoro::Task<> retryHostDiscovery(HostRetryOptions options)
{
    if (hostState().hostRetryRunning) co_return;
    if (!rootContext()) co_return;
    hostState().hostRetryRunning = true;
    std::function<void()> closeLoading;
    if (!options.silent && hostHooks().showRetryLoading) closeLoading = hostHooks().showRetryLoading();
    hostState().apiHostKnown = false;

    auto onDone = [options, closeLoading] {
        if (hostHooks().finishHostRetry) {
            hostHooks().finishHostRetry(options, closeLoading);
            return;
        }
        if (closeLoading) closeLoading();
        hostState().hostRetryRunning = false;
    };
    auto onError = [silent = options.silent, closeLoading](QList<QJsonObject> failures) {
        hostState().hostRetryRunning = false;
        if (silent) return;
        if (closeLoading) closeLoading();
        if (hostHooks().showNetworkProblemPrompt) hostHooks().showNetworkProblemPrompt(std::move(failures));
    };
    co_await discoverHosts(onDone, onError);
}

void cancelHostRetryTimer(QObject *homePage)
{
    if (!homePage) return;
    for (QTimer *timer : homePage->findChildren<QTimer *>(kRetryTimerName, Qt::FindDirectChildrenOnly)) {
        timer->stop();
        timer->deleteLater();
        timer->setObjectName(QString());
    }
}

void startHostRetryTimer(QObject *homePage)
{
    cancelHostRetryTimer(homePage);
    if (!homePage || hostState().apiHostKnown) return;
    QTimer *timer = makeAppTimer(kRetryIntervalMs, homePage);
    timer->setObjectName(kRetryTimerName);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        if (hostState().apiHostKnown) {
            timer->stop();
            timer->deleteLater();
            timer->setObjectName(QString());
            return;
        }
        detach(retryHostDiscovery({.hostOnly = true, .silent = true}));
    });
    timer->start();
}

QCoro::Task<> recheckHostsOnResume()
{
    const std::optional<QString> manual = manualHostPreference();
    const bool manualFlag = manual && *manual == hostState().chosenHost;
    bool whole = false;
    int minutes =
        appConfig().remoteConfig.value(QStringLiteral("domain_check_period")).value_or(QStringLiteral("2")).trimmed().toInt(&whole);
    if (!whole) minutes = 2;
    const QString manualHost = manual.value_or(QString());
    auto onDone = [manualFlag, manualHost] {
        if (!manualFlag) return;
        setChosenHost(manualHost);
        updateTestHubParam();
    };
    const std::optional<std::chrono::milliseconds> interval = std::chrono::milliseconds(qint64(minutes) * 60000);
    co_await discoverHosts(onDone, {}, manualFlag, interval);
}

QCoro::Task<> loadStoredHostLists()
{
    auto hosts = secureReadResult(securekey::hostList);
    auto needles = secureReadResult(securekey::needleList);
    const SecureReadResult hostList = co_await hosts;
    const SecureReadResult needleList = co_await needles;
    takeStoredList(hostList, prefkey::hostList, hostState().storedHostList, hostState().workingHostList);
    takeStoredList(needleList, prefkey::needleList, hostState().storedNeedleList, hostState().workingNeedleList);
}

FailureGroup failureGroup(const QJsonObject &failure)
{
    const QJsonObject error = failure.value(kError).toObject();
    if (!error.contains(kMessage)) return FailureGroup::None;
    const QString type = error.value(api::key::raw).toObject().value(api::key::type).toString();
    if (type == api::failure::client)
        return failureText(failure).contains(QLatin1String("timed out")) ? FailureGroup::ClientTimeout : FailureGroup::ClientError;
    if (type == api::failure::timeout) return FailureGroup::Timeout;
    if (type == api::failure::tls) return FailureGroup::Tls;
    return FailureGroup::Other;
}

bool isConnectionFailure(const QJsonObject &failure) { return failureGroup(failure) == FailureGroup::ClientError; }

QList<QJsonObject> representativeFailures(const QList<QJsonObject> &failures)
{
    QMap<FailureGroup, QList<int>> groups;
    for (int i = 0; i < failures.size(); ++i) groups[failureGroup(failures[i])].append(i);
    const auto count = [&](FailureGroup group) { return qsizetype(groups.value(group).size()); };
    const auto first = [&](std::initializer_list<FailureGroup> order) -> std::optional<FailureGroup> {
        for (FailureGroup group : order)
            if (count(group) > 0) return group;
        return std::nullopt;
    };
    const auto amended = [&](FailureGroup group, const QString &suffix) {
        QJsonObject failure = failures[groups.value(group).first()];
        QJsonObject error = failure.value(kError).toObject();
        error.insert(kMessage, error.value(kMessage).toString() + suffix);
        failure.insert(kError, error);
        return failure;
    };

    QList<QJsonObject> out;
    if (const auto group = first({FailureGroup::Timeout, FailureGroup::ClientTimeout, FailureGroup::ClientError})) {
        QString suffix;
        if (count(*group) != failures.size()) {
            suffix = QString::number(count(*group));
            if (*group == FailureGroup::Timeout && count(FailureGroup::ClientTimeout) > 0)
                suffix += QStringLiteral(", 7408") + QString::number(count(FailureGroup::ClientTimeout));
            if (*group != FailureGroup::ClientError && count(FailureGroup::ClientError) > 0)
                suffix += QStringLiteral(", 7400") + QString::number(count(FailureGroup::ClientError));
        }
        out.append(amended(*group, suffix));
    }
    if (const auto group = first({FailureGroup::Tls, FailureGroup::Other})) {
        QString suffix;
        if (count(*group) != failures.size()) {
            suffix = QString::number(count(*group));
            if (*group == FailureGroup::Tls && count(FailureGroup::Other) > 0)
                suffix += QStringLiteral(", 9500") + QString::number(count(FailureGroup::Other));
        }
        out.append(amended(*group, suffix));
    }
    return out;
}

} // namespace zatra
