/*
 * Reloads, in a fixed order, what depends on the API host and the app id. The configuration comes
 * first, then the keyring account, then the stored user and its status, since each step reads what
 * the one before has settled. Translations load alongside the user steps, the node list is
 * refreshed without being waited for, and plan periods are loaded only for a signed-in user. The
 * view services can vanish during a wait, so they are held by QPointer and checked again before
 * further use.
 */
#include "app/context_reload.h"

#include "account/access_service.h"
#include "account/account_service.h"
#include "connection/node_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_id.h"
#include "core/app/app_log.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "ui/view_services.h"

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace zatra {
namespace {

using namespace std::chrono_literals;

struct ReloadServices {
    QPointer<NodeService> nodes;
    QPointer<AccountService> account;
    QPointer<AccessService> accesses;
    QPointer<LocaleService> locale;
    // Tells whether all four services still exist; a QPointer turns null when its object is
    // deleted.
    bool complete() const { return nodes && account && accesses && locale; }
};

ReloadServices servicesOf(const QWidget *context)
{
    if (!context) throw std::runtime_error("no view context for the reload");
    ReloadServices services{viewService<NodeService>(context), viewService<AccountService>(context), viewService<AccessService>(context),
                            viewService<LocaleService>(context)};
    if (!services.complete()) throw std::runtime_error("the view services are gone");
    return services;
}

// The kept user goes once the service ends the session while a host answers.
QCoro::Task<> refreshStatus(QPointer<AccountService> account, std::shared_ptr<std::optional<User>> kept)
{
    StatusRefresh refresh;
    refresh.detectLogout = false;
    const AccountResult<User> refreshed = co_await account->refreshUserStatus(std::move(refresh));
    // The user is dropped only when all three hold: the refresh failed, an API host is known, and
    // the error says the session ended. Any other failure, such as a lost connection, keeps the
    // stored user.
    if (!refreshed.failed() || !hostState().apiHostKnown || !serviceEndedSession(refreshed.error)) co_return;
    // kept is shared with reloadAppContext, which then finds no user and passes no token on to the
    // plan periods.
    kept->reset();
    appLog(QStringLiteral("User failed to get user status, user is not logged in"));
    if (account) detach(account->signOutWithoutTokenRevocation());
}

QCoro::Task<> loadAccessesFor(QPointer<AccessService> accesses, std::optional<QString> token)
{
    if (accesses) co_await accesses->loadAccesses(std::move(token));
}

QCoro::Task<> translationsFor(QPointer<LocaleService> locale)
{
    // Used without a check because the task starts running as soon as it is called, right after
    // the caller has found the services complete.
    const QString language = locale->currentLanguage();
    co_await locale->loadServerTranslations(language);
}

void removeModeTips()
{
    const auto prefs = AppContext::preferences();
    if (!prefs) return;
    prefs->remove(prefkey::hideRouteModeTip);
    prefs->remove(prefkey::hideDNSModeTip);
}

} // namespace

void storeAppIdPreference(const QString &appId)
{
    const auto prefs = AppContext::preferences();
    if (!prefs) return;
    // An absent preference stands for the default id, so the default is removed and not written.
    if (appId == defaultAppId) prefs->remove(prefkey::app);
    else prefs->setString(prefkey::app, appId);
}

void followAppId(const QString &appId)
{
    // Account and preference change together here; restoreAppId relies on that when it looks at
    // the account alone.
    switchSecureStorage(appId);
    storeAppIdPreference(appId);
}

QCoro::Task<> reloadAppContext(ContextReload reload)
{
    ReloadServices services = servicesOf(reload.context);
    locator().get<ApiClient>()->clearFetchRecords();
    const RefreshOutcome config = co_await refreshServerConfig();
    // Raised before the keyring account or the preference is touched. With Ignore the reload
    // carries on in spite of the failed refresh.
    if (!config.ok() && reload.configFailure == ConfigFailure::Raise) std::rethrow_exception(config.error);
    // Has to come before loadStoredUser, which would otherwise read the user of the previous
    // account. An account that already fits is left alone.
    if (locator().get<SecureStorage>()->account() != secureStorageAccount(AppContext::appId())) followAppId(AppContext::appId());
    if (!services.complete()) throw std::runtime_error("the view services are gone");

    // Starts now and runs beside the steps below; the result is collected near the end.
    QCoro::Task<> translations = translationsFor(services.locale);
    // A local first: GCC 12 mishandles temporaries inside a co_await expression.
    std::optional<User> stored = co_await services.account->loadStoredUser();
    auto kept = std::make_shared<std::optional<User>>(std::move(stored));
    if (!services.complete()) throw std::runtime_error("the view services are gone");
    if (isSignedIn(*services.account)) co_await refreshStatus(services.account, kept);
    if (!services.complete()) throw std::runtime_error("the view services are gone");

    // Less than a full second counts as no time left: 1 s gives true, 999 ms gives false. Without
    // time the earlier revalidation of the selection no longer holds and the nodes are not tested
    // again.
    const bool timeLeft = remainingTime(*services.account) >= 1s;
    if (!timeLeft) services.account->selectionRevalidated = false;
    NodeRefresh nodes;
    nodes.retest = timeLeft;
    // Not waited for, so the reload can finish before the node list has arrived.
    detach(services.nodes->refreshNodeList(nodes));
    std::optional<QCoro::Task<>> accesses;
    // Asked again because the status refresh may have changed the answer. The optional stays empty
    // when nobody is signed in, and nothing is waited for below.
    if (isSignedIn(*services.account)) {
        const std::optional<QString> token = *kept ? std::optional<QString>((*kept)->token) : std::nullopt;
        accesses.emplace(loadAccessesFor(services.accesses, token));
    }
    // Done before the remaining waits, so an error from the translations or the plan periods does
    // not prevent it.
    if (reload.tips == ModeTips::Remove) removeModeTips();

    // Both are waited for before the first error is raised.
    std::exception_ptr failure;
    try {
        co_await std::move(translations);
    } catch (...) {
        // Held back so that a plan period load already under way is not abandoned when the
        // translations fail.
        failure = std::current_exception();
    }
    if (accesses) co_await std::move(*accesses);
    if (failure) std::rethrow_exception(failure);
}

} // namespace zatra
