/*
 * Answers what core, the kit and the shell ask of the app by passing each call on to a service or
 * a free function. Methods that depend on the app root or its account look it up anew on each call
 * and answer none or false, or do nothing, when it is absent. Methods returning void hand their
 * tasks to detach, so their callers neither wait for the work nor learn its result; those
 * returning a task can be awaited. The tunnel methods share the one service in the locator, which
 * registerTunnelService has to put there first.
 */
#include "app/app_seams.h"

#include "account/account_dialogs.h"
#include "account/account_page_arguments.h"
#include "account/account_service.h"
#include "app/app_notifications.h"
#include "app/app_root.h"
#include "app/desktop_window.h"
#include "app/diagnostics_panel.h"
#include "app/host_recovery.h"
#include "app/launch_steps.h"
#include "app/network_repair.h"
#include "app/router.h"
#include "connection/connection_page_arguments.h"
#include "connection/country_detection.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_retry.h"
#include "shell/ad_service.h"
#include "shell/backup_domain.h"
#include "shell/menu_links.h"
#include "shell/notices.h"
#include "shell/notification_service.h"
#include "shell/shell_page_arguments.h"
#include "ui/app_lifecycle.h"
#include "ui/popup_dialog.h"

namespace zatra {
namespace {

// Null while there is no root context or no app root above it, so each caller checks the result
// before use.
AccountService *rootAccount()
{
    QWidget *context = rootContext();
    AppRoot *root = context ? AppRoot::of(context) : nullptr;
    return root ? root->accountService() : nullptr;
}

} // namespace

AppSeams &appSeams()
{
    // Lives until the process ends, so the address given to the three layers stays good.
    static AppSeams seams;
    return seams;
}

void installAppSeamsAndPages()
{
    // The seams are handed over before the pages are registered, so they are in place for whatever
    // runs after this.
    setCoreSeam(&appSeams());
    setKitSeam(&appSeams());
    setShellSeam(&appSeams());
    // From the first moment, so the activation that ends start-up is known as such.
    AppLifecycle::instance();
    registerAccountPages();
    registerConnectionPages();
    registerShellPages();
}

QWidget *AppSeams::diagnosticsPanel(QWidget *parent) { return new DiagnosticsPanel(parent); }

RouteStack *AppSeams::routeStackOf(const QWidget *context) { return Router::of(context); }

void AppSeams::signOut(QWidget *context)
{
    AppRoot *root = AppRoot::of(context);
    // The sign-out goes on after this method has returned.
    if (root) detach(root->accountService()->signOut());
}

void AppSeams::repairNetwork(QWidget *context) { detach(confirmNetworkRepair(context)); }

// The qualifier matters: inside this class the plain name finds the method itself, which would
// call itself without end. The other forwards to a free function of the same name need it too.
void AppSeams::showNotices(QWidget *context) { zatra::showNotices(context); }

void AppSeams::showBackupDomain(QWidget *context) { zatra::showBackupDomain(context); }

void AppSeams::retryHostDiscovery(HostRetryOptions options)
{
    // Only hostOnly is taken from the caller; silent is set to false whatever the options say.
    detach(zatra::retryHostDiscovery({.hostOnly = options.hostOnly, .silent = false}));
}

LocaleService *AppSeams::rootLocaleService()
{
    // Asks for the root directly instead of going through the root context as rootAccount does.
    AppRoot *root = AppRoot::instance();
    return root ? root->localeService() : nullptr;
}

std::optional<QString> AppSeams::rootUserTypeName()
{
    AccountService *account = rootAccount();
    if (!account) return std::nullopt;
    return userTypeName(*account);
}

bool AppSeams::rootUserSignedIn()
{
    AccountService *account = rootAccount();
    return account && isSignedIn(*account);
}

std::optional<QStringList> AppSeams::rootUserIdentity()
{
    const std::optional<User> &user = currentUser();
    if (!user) return std::nullopt;
    // The order is token, name, uid. Missing values become empty texts, so the list has three
    // entries whenever there is a user and the positions keep their meaning.
    return QStringList{user->token, user->name.value_or(QString()), user->uid.value_or(QString())};
}

std::optional<QString> AppSeams::userToken()
{
    AccountService *account = rootAccount();
    // An empty token counts as none, so a caller that gets a value can rely on it having text.
    if (!account || !account->user() || account->user()->token.isEmpty()) return std::nullopt;
    return account->user()->token;
}

QCoro::Task<> AppSeams::showDeviceLoggedOut() { co_await showDeviceLoggedOutOnce(); }

// After the logged-out dialog: whoever noticed the expiry first signs out, once.
QCoro::Task<> AppSeams::signOutKeepingToken()
{
    AccountService *account = rootAccount();
    // Without a user there is nothing to end, so a call that comes after the user is gone
    // completes at once.
    if (account && account->user()) co_await account->signOutWithoutTokenRevocation();
}

void AppSeams::loadMenusFromConfig() { zatra::loadMenusFromConfig(); }

QCoro::Task<bool> AppSeams::loadAds(QString language) { return zatra::loadAds(language); }

QCoro::Task<> AppSeams::loadRegionNames(QString language)
{
    AppRoot *root = AppRoot::instance();
    // Without an app root there is no node service to load into; the task then completes normally,
    // not with an error.
    if (!root) co_return;
    RegionNamesLoad load;
    load.language = language;
    co_await root->nodeService()->loadRegionNames(load);
}

QCoro::Task<> AppSeams::scheduleConfiguredNotifications()
{
    // The service is called directly, with nothing to await. The co_return below is what makes
    // this method a coroutine and gives the caller its task.
    if (NotificationService *service = appNotifications()) service->scheduleConfiguredNotifications();
    co_return;
}

QCoro::Task<> AppSeams::rebuildTrayMenu() { return zatra::rebuildTrayMenu(); }

std::function<void()> AppSeams::showRetryLoading()
{
    const ModalHandle loading = showLoadingDialog();
    // The handle is copied into the returned function, which can therefore close the dialog long
    // after this method has ended. finishHostRetry takes a function of this shape.
    return [loading] { loading.close(); };
}

void AppSeams::showNetworkProblemPrompt(QList<QJsonObject> failures)
{
    // With no root context there is nowhere to show the prompt, and the failures are dropped.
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
    // The expected state is read only after the start has been awaited, so the refresh compares
    // against what the start left behind.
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
    // Checked before get, so that asking before the tunnel service is ready gives none.
    if (!locator().isReadyNow<TunnelService>()) return std::nullopt;
    return locator().get<TunnelService>()->globalMode();
}

} // namespace zatra
