/*
 * Moves the running app to another app id, and goes back to the old one if a step fails. switchApp
 * remembers the old id, runSwitch does the work and reports trouble by raising, and restoreAppId
 * undoes what was changed. The id is set in memory first, because reloadAppContext reads it from
 * there to choose the keyring account. The panel may close during any wait, so it is held by
 * QPointer and tested again after each one.
 */
#include "app/app_switch.h"

#include "account/account_service.h"
#include "app/context_reload.h"
#include "app/context_reset.h"
#include "app/diagnostics_panel.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/app_id.h"
#include "core/app/app_log.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/storage/secure_storage.h"
#include "routes/route_names.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/view_services.h"

#include <stdexcept>

namespace zatra {
namespace {

// The app id the panel asks for; raises for one that may not name an account.
QString requestedAppId(DiagnosticsPanel &panel)
{
    QString id = panel.appIdText().trimmed();
    if (id.isEmpty()) {
        id = defaultAppId;
        // The field shows the default that is really used, not the blank that was typed.
        panel.setAppIdText(id);
    }
    if (!isSafeAppId(id)) throw std::invalid_argument("app id refused");
    return id;
}

QCoro::Task<> runSwitch(QPointer<DiagnosticsPanel> panel)
{
    if (!panel) throw std::runtime_error("the panel closed");
    const QString id = requestedAppId(*panel);
    // Choosing the current id again skips only this step; the reload below still runs.
    if (id != AppContext::appId()) AppContext::setAppId(id);
    detach(locator().get<TunnelService>()->disconnect());

    ContextReload reload;
    reload.context = panel.data();
    // A failed configuration refresh raises before the keyring account is switched, which leaves
    // restoreAppId only the id in memory to put back.
    reload.configFailure = ConfigFailure::Raise;
    reload.tips = ModeTips::Remove;
    co_await reloadAppContext(reload);

    NavigateOptions home;
    home.go = true;
    // The panel may have closed during the reload; the root context then stands in for it.
    navigateTo(route_names::home, panel ? static_cast<QWidget *>(panel.data()) : rootContext(), home);
    const std::optional<QString> route = route_names::home;
    QWidget *context = co_await waitForRootContext(route);
    // The switch itself has succeeded by now, so a missing context costs only the success dialog
    // and is not treated as a failure.
    if (!context) co_return;
    // Home's notice may be up already: the success comes after it, never on top of it.
    const QPointer<Navigator> root(Navigator::root());
    const bool free = co_await untilNoModalOpen(root);
    if (free)
        openDialog(reloadSucceededDialog(QStringLiteral("brain_change_success_title"), QStringLiteral("brain_change_success_msg"), {}));
}

// Memory and the keyring agree again: the old account, its "app" and its stored user.
QCoro::Task<> restoreAppId(QString previous)
{
    AppContext::setAppId(previous);
    // The keyring account and the preference are moved together by followAppId. If the account is
    // still the old one, neither has to be put back.
    if (locator().get<SecureStorage>()->account() == secureStorageAccount(previous)) co_return;
    followAppId(previous);
    if (auto *account = viewService<AccountService>(rootContext())) co_await account->loadStoredUser();
}

} // namespace

QCoro::Task<> switchApp(QPointer<DiagnosticsPanel> panel)
{
    // Read before runSwitch can change it, as this is the only copy of the old id.
    const QString previous = AppContext::appId();
    bool failed = false;
    try {
        co_await runSwitch(panel);
    } catch (...) {
        appLog(QStringLiteral("App switch failed: ") + errorText(std::current_exception()));
        failed = true;
    }
    // C++ does not allow co_await inside a catch block, so the handler only sets the flag and the
    // restoring happens here.
    if (failed) {
        // Has its own handler, so that even a failed restore still reaches the failure dialog and
        // endAppSwitch.
        try {
            co_await restoreAppId(previous);
        } catch (...) {
            appLog(QStringLiteral("App id not restored: ") + errorText(std::current_exception()));
        }
        if (panel) panel->showBrainChangeFailed(QStringLiteral("brain_app_invalid"));
    }
    if (panel) panel->endAppSwitch();
}

} // namespace zatra
