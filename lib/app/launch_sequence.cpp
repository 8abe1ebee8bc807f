/*
 * Takes the app from the loading page to its first screen. startLaunch restores stored state and
 * looks for an API host, through an administrator's manual host or through discovery, and either
 * way leads to startInitSequence, which lets one init sequence run. That sequence loads from the
 * host, settles the routing mode and hands over to finishLaunch for consent, prompts and the first
 * dispatch. The steps share one LaunchRun, kept alive by the tasks that hold it, while the page
 * and the services may vanish during a wait and are therefore checked again afterwards.
 */
#include "app/launch_sequence.h"

#include "account/access_service.h"
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/plan_used_up.h"
#include "app/app_links.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/host_recovery.h"
#include "app/launch_steps.h"
#include "app/loading_screen.h"
#include "app/network_repair.h"
#include "connection/core_library.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/trust_store.h"
#include "core/app/app_context.h"
#include "core/app/app_id.h"
#include "core/app/app_log.h"
#include "core/app/async.h"
#include "core/app/launch_tasks.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_cleanup.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "engine/completer.h"
#include "engine/engine.h"
#include "engine/start_marks.h"
#include "shell/ad_placements.h"
#include "ui/navigator.h"
#include "ui/view_services.h"

#include <chrono>
#include <vector>

namespace zatra {
namespace {

using namespace std::chrono_literals;

const QString markKey = QStringLiteral("mark");
const QString adminRole = QStringLiteral("admin");
const QString defaultRoutingMode = QStringLiteral("default_routing_mode");

void advance(const std::shared_ptr<LaunchRun> &run)
{
    if (run->page) run->page->advanceProgress();
}

// What the page shows of an error: a service's message as the user reads it.
QString launchErrorText(std::exception_ptr error)
{
    // Rethrowing is the way to learn the type behind an exception_ptr. Errors of other types leave
    // the empty handler and get the general text below.
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.message;
    } catch (const AccountError &e) {
        return e.message;
    } catch (...) {}
    return errorText(error);
}

// Completes the future after a failed read too. applyStoredConfig and startLaunch both wait on it
// and would otherwise hang.
QCoro::Task<> loadHostLists(engine::Completer<> done)
{
    try {
        co_await loadStoredHostLists();
    } catch (...) {
        appLog(QStringLiteral("Stored host lists could not be read"));
    }
    done.complete();
}

// The stored configuration, once the stored host lists are in (its hub lists add to them).
QCoro::Task<> applyStoredConfig(engine::Completer<> hostLists)
{
    // The read starts before the wait for the host lists, so the two loads overlap. Anything
    // stored that is not a JSON object is ignored.
    const std::optional<QJsonValue> stored = co_await secureReadJson(securekey::serverConfig);
    co_await hostLists.future();
    if (stored && stored->isObject()) applyServerConfig(stored->toObject());
}

// Only an administrator keeps a manually chosen host; it is tested before anything else.
QCoro::Task<> checkManualHost(std::shared_ptr<LaunchRun> run, QPointer<AccountService> account, QString manual)
{
    // Either the current user or the stored roles may show the administrator. The account is not
    // checked for null here: startLaunch does that right before the call.
    if (isAdmin(*account) || account->storedRoles().contains(adminRole)) {
        updateTestHubParam(manual);
        if (run->page) run->page->requestRebuild();
        // A local: GCC 12 destroys a temporary inside a co_await expression twice.
        const std::function<void(const QJsonObject &)> onReply = [run, manual](const QJsonObject &reply) {
            // An answer without this key does not count: the host is not adopted, and startLaunch
            // goes on to discovery.
            if (!reply.contains(markKey)) return;
            // The chosen host and the known flag must be set before startInitSequence, because the
            // sequence starts running inside that call and reads both.
            setChosenHost(manual);
            hostState().apiHostKnown = true;
            updateTestHubParam();
            startInitSequence(run, {});
            // Discovery still runs beside the init sequence. Its success callback chooses the
            // manual host again, so the administrator's choice stands afterwards.
            detach(discoverHosts(
                [manual] {
                    setChosenHost(manual);
                    updateTestHubParam();
                },
                {}, true));
        };
        co_await heartbeatHost(manual, onReply);
        co_return;
    }
    // For everyone else the stored choice is forgotten and the default app id restored. The known
    // flag is not touched, so discovery follows in startLaunch.
    run->prefs->remove(prefkey::host);
    run->prefs->remove(prefkey::app);
    if (AppContext::appId() != defaultAppId) AppContext::setAppId(defaultAppId);
}

// Success and failure both start the init sequence, so a launch without a host still reaches the
// end. The failures travel along to the network prompt in finishLaunch.
void startHostDiscovery(const std::shared_ptr<LaunchRun> &run)
{
    auto onDone = [run] {
        if (run->page) startInitSequence(run, {});
    };
    auto onError = [run](QList<QJsonObject> failures) {
        if (run->page) startInitSequence(run, std::move(failures));
    };
    detach(discoverHosts(onDone, onError));
}

// Signs out, keeping the server token, a user whose session the service
// ended while a host answers; a failed request keeps the stored user.
void launchErrorHandler(const std::shared_ptr<LaunchRun> &run, QPointer<AccountService> account, std::exception_ptr error)
{
    if (!hostState().apiHostKnown || !serviceEndedSession(error)) return;
    // The sign-out below is not waited for, so loadFromHost may go on before it has ended. With
    // the kept user gone it then passes an empty token instead of the ended session's.
    run->keptUser.reset();
    if (account) detach(account->signOutWithoutTokenRevocation());
    appLog(QStringLiteral("User failed to get user status, user is not logged in"));
}

QCoro::Task<> refreshConfigThenLaunchAd()
{
    // If this throws, no ad is queued and the error goes to waitForAll.
    co_await refreshServerConfig();
    // On its own: nothing of the launch waits for the ad.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { detach(showLaunchAdWhenReady()); }, Qt::QueuedConnection);
}

// Its outcome is the refresh's own business: an error leaves the stored configuration.
QCoro::Task<> refreshConfig() { co_await refreshServerConfig(); }

QCoro::Task<> loadAccessesFor(QString token)
{
    if (auto *accesses = viewService<AccessService>(rootContext())) co_await accesses->loadAccesses(token);
}

// Waits for every task; the first error, if any, is raised once all have ended.
QCoro::Task<> waitForAll(std::vector<QCoro::Task<>> tasks)
{
    std::exception_ptr first;
    // QCoro tasks run from their creation, so waiting in turn does not put them in sequence. If
    // the second and third fail, the second's error is raised and the third's is dropped.
    for (auto &task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

QCoro::Task<> settleRoutingMode(std::shared_ptr<LaunchRun> run)
{
    const std::optional<QString> serverDefault = appConfig().remoteConfig.value(defaultRoutingMode);
    // The server's default counts only while no mode is stored. Letter case does not matter:
    // "Split" turns global mode off, and any other value turns it on.
    if (!run->prefs->containsKey(prefkey::globalMode) && serverDefault) {
        run->tunnel->setGlobalMode(serverDefault->toLower() != QLatin1String("split"));
        co_await run->tunnel->applyForceRouting();
    } else if (!coreLibraryMissing() && !run->tunnel->globalMode()) {
        run->tunnel->setGlobalMode(true);
        co_await run->tunnel->applyForceRouting();
    }
}

QCoro::Task<> refreshSignedInUser(std::shared_ptr<LaunchRun> run, QPointer<AccountService> account)
{
    StatusRefresh refresh;
    refresh.detectLogout = false;
    const AccountResult<User> refreshed = co_await account->refreshUserStatus(std::move(refresh));
    // A failure carried in the result does not stop the launch; launchErrorHandler decides whether
    // it means signing out.
    if (refreshed.failed()) launchErrorHandler(run, account, refreshed.error);
    appLog(QStringLiteral("Get user status completed"));
}

QCoro::Task<> showPrivacyConsent(std::shared_ptr<LaunchRun> run)
{
    appLog(QStringLiteral("Display privacy policy"));
    const QString text = AppRoot::locale(run->page).translate(QStringLiteral("privacy_policy_contents"));
    const QVariant result = co_await showPrivacyConsentDialog(text);
    // The type is checked because toBool would also convert other values, such as the number 1.
    // Anything but a real true stores nothing, and the loop in finishLaunch asks again.
    if (result.metaType() != QMetaType::fromType<bool>() || !result.toBool()) co_return;
    detach(showPlacementAd(QStringLiteral("launch")));
    run->prefs->setBool(prefkey::privacyPolicyAgreed, true);
    std::optional<QCoro::Task<>> access;
    // With the library present, start-up has asked for access already.
    if (coreLibraryMissing()) access.emplace(run->tunnel->requestAccess());
    NotificationSetUp forced;
    forced.force = true;
    // This task and the access request are both under way before either is awaited, so neither
    // delays the other's start.
    auto notifications = setUpNotifications(forced);
    if (access) co_await *access;
    co_await notifications;
}

void cleanUpPreferences(const std::shared_ptr<Preferences> &prefs)
{
    for (const QString &key : prefs->keys()) cleanUpPreference(prefs, key);
}

} // namespace

// A failed lookup is kept rather than thrown, and startLaunch raises it inside its task. The
// services after the failed one stay unset, so the run must not be used before that check.
std::shared_ptr<LaunchRun> makeLaunchRun(LoadingScreen *page)
{
    auto run = std::make_shared<LaunchRun>();
    run->page = page;
    run->context = page;
    try {
        run->prefs = locator().get<Preferences>();
        run->api = locator().get<ApiClient>();
        run->tunnel = locator().get<TunnelService>();
    } catch (...) {
        run->setUpError = std::current_exception();
    }
    return run;
}

QCoro::Task<> startLaunch(std::shared_ptr<LaunchRun> run)
{
    if (run->setUpError) std::rethrow_exception(run->setUpError);
    storeLaunchTime();
    QPointer<AccountService> account = viewService<AccountService>(run->page);
    if (!account) co_return;

    engine::Completer<> hostLists;
    detach(loadHostLists(hostLists));
    detach(applyStoredConfig(hostLists));

    // The service can be destroyed during this wait; the QPointer is then null and the launch ends
    // without an init sequence.
    co_await account->loadFuture();
    if (!account) co_return;
    if (planUsedUp(*account).any()) detach(run->tunnel->disconnect());
    appLog(QStringLiteral("Check user status"));
    advance(run);

    addLegacyRootCertificate();
    appLog(QStringLiteral("Legacy device ssl support"));
    advance(run);

    std::optional<QString> manual = run->prefs->getString(prefkey::host);
    // An empty stored host counts as none.
    if (manual && manual->isEmpty()) manual.reset();
    // The manual host's test and discovery both start after the stored lists are in or have failed
    // to load.
    co_await hostLists.future();
    if (manual && account) co_await checkManualHost(run, account, *manual);
    appLog(QStringLiteral("Saved host checked"));

    engine::markStartMoment("host-discovery");
    // A manual host that was accepted has set this flag and started the init sequence already.
    if (!hostState().apiHostKnown) startHostDiscovery(run);
}

// The manual host's reply and the end of discovery can both arrive here. The flag is set before
// the sequence starts, so a second call does nothing and its failures are dropped.
void startInitSequence(const std::shared_ptr<LaunchRun> &run, QList<QJsonObject> failures)
{
    if (run->initStarted) return;
    run->initStarted = true;
    detach(runInitSequence(run, std::move(failures)));
}

// False means a needed service was missing or went away, which is no error. Failed requests are
// raised as exceptions from waitForAll instead.
QCoro::Task<bool> loadFromHost(std::shared_ptr<LaunchRun> run, HostLoad load)
{
    QPointer<NodeService> nodes = viewService<NodeService>(run->context);
    QPointer<AccountService> account = viewService<AccountService>(run->context);
    QPointer<LocaleService> locale = viewService<LocaleService>(run->context);
    if (!nodes || !account || !locale) co_return false;
    // These requests run beside the user refresh below and are collected at the end.
    std::vector<QCoro::Task<>> pending;
    if (load.launchAd == LaunchAd::Show) pending.push_back(refreshConfigThenLaunchAd());
    else pending.push_back(refreshConfig());
    pending.push_back(locale->loadServerTranslations());

    // Taken before the status request, so a failure that does not end the session still leaves a
    // token for loading the plan periods.
    run->keptUser = account->user();
    appLog(QStringLiteral("Check if user really login"));
    if (isSignedIn(*account)) co_await refreshSignedInUser(run, account);
    // The wait above may have outlived both services. The locale service needs no new check, as it
    // is not used again.
    if (!account || !nodes) co_return false;
    advance(run);

    // Not added to the pending tasks: neither its duration nor its failure holds up the launch.
    detach(registerDevice(run->api));
    // With 999 ms left the time counts as used up: the selection must be validated again and the
    // nodes are refreshed without a retest. Exactly one second still counts as time left.
    const bool timeLeft = remainingTime(*account) >= 1s;
    if (!timeLeft) account->selectionRevalidated = false;
    NodeRefresh refresh;
    refresh.retest = timeLeft;
    detach(nodes->refreshNodeList(refresh));
    // Asked a second time because the refresh may have ended the session since the first check.
    if (isSignedIn(*account)) {
        const QString token = run->keptUser ? run->keptUser->token : QString();
        pending.push_back(loadAccessesFor(token));
    } else if (load.visitors == Visitors::SwitchOff) {
        detach(run->tunnel->disconnect());
    }

    appLog(QStringLiteral("Waiting all requests to host to be completed"));
    co_await waitForAll(std::move(pending));
    engine::markStartMoment("launch-answers");
    appLog(QStringLiteral("All requests to host is completed"));
    co_return true;
}

QCoro::Task<> runInitSequence(std::shared_ptr<LaunchRun> run, QList<QJsonObject> failures)
{
    // The sequence is detached, so no caller would see an exception; whatever escapes a step is
    // logged and shown on the page. Nothing here clears initStarted, so the same run does not
    // start over.
    try {
        appLog(QStringLiteral("Load init data from ") + hostState().chosenHost);
        advance(run);
        if (!run->page) co_return;
        if (!hostState().apiHostKnown) noteLaunchWithoutHost();
        HostLoad load;
        load.launchAd = LaunchAd::Show;
        load.visitors = Visitors::SwitchOff;
        const bool loaded = co_await loadFromHost(run, load);
        // The services are gone, so the sequence stops without an error text.
        if (!loaded) co_return;
        advance(run);

        co_await settleRoutingMode(run);
        appLog(QStringLiteral("Set tunnel global mode state"));
        advance(run);

        co_await finishLaunch(run, failures);
    } catch (...) {
        const QString text = launchErrorText(std::current_exception());
        appLog(text);
        if (run->page) run->page->setErrorText(text);
    }
}

QCoro::Task<> finishLaunch(std::shared_ptr<LaunchRun> run, QList<QJsonObject> failures)
{
    appLog(QStringLiteral("Check if agreed privacy policy"));
    // Declining leads to the question again. The loop ends with a recorded consent, or gives up
    // when the page or the root navigator is gone.
    while (!privacyPolicyAgreed()) {
        // Without the page there is nothing to ask on, and the launch cannot end without consent.
        if (!run->page || !Navigator::root()) co_return;
        co_await showPrivacyConsent(run);
        appLog(QStringLiteral("Check if agreed privacy policy"));
    }
    appLog(QStringLiteral("Go to next screen"));
    co_await checkNotificationPermission(run->page);
    // The page is checked again because it may have closed during the permission step.
    if (run->page) co_await showNetworkProblemPrompt(run->page, failures);

    appLog(QStringLiteral("Go to home screen"));
    DispatchOptions first;
    first.first = true;
    deepLinkDispatcher(AppRouter::initialAppLink(), first);
    engine::markStartMoment("home-built");
    // Completed after the first dispatch has been made, and guarded so that an already completed
    // one is left alone.
    if (!AppRouter::initCompleter().isCompleted()) AppRouter::initCompleter().complete();
    engine::Engine::instance().reportFirstPage();

    // Deleting the old file is left to run by itself, and the preference cleanup comes last, so
    // neither delays the first screen's dispatch.
    if (const std::optional<QString> oldFile = oldAppFilePath()) detach(deleteFileWithRetries(*oldFile));
    cleanUpPreferences(run->prefs);
}

} // namespace zatra
