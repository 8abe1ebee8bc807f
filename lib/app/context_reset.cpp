/*
 * Carries a context reset through one chain of coroutines: resetAppContext catches what run
 * raises, run drops the stored host, reloads the context and navigates, and report then shows the
 * outcome. Both modes take this path and differ in the action word, the tips setting and the extra
 * steps for the defaults. The context is asked for again after the waits, as a reload can outlast
 * the widgets it began with. The shared hostRetryRunning flag falls at the end of the chain, so on
 * success it stays up until report has finished, the wait for a consent answer included.
 */
#include "app/context_reset.h"

#include "app/context_reload.h"
#include "app/launch_steps.h"
#include "connection/selected_location_card.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/app_id.h"
#include "core/app/app_log.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "routes/route_names.h"
#include "ui/app_theme.h"
#include "ui/error_icon.h"
#include "ui/icon_catalog.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/ui_constants.h"

#include <QLabel>

namespace zatra {
namespace {

const QString hostWord = QStringLiteral("host_get");
const QString resetWord = QStringLiteral("brain_reset");
const QString consentDialog = QStringLiteral("privacyConsentDialog");
// With the 60 rounds below, the polling gives up after about 30 s.
constexpr qint64 contextWaitMs = 500;
constexpr int contextWaits = 60;
constexpr qint64 consentDelayMs = 1000;

// Matches by object name among the root navigator's modal contents. Without a root navigator it
// answers false, so askForConsent has to check the root context itself.
bool consentDialogOpen()
{
    const Navigator *navigator = Navigator::root();
    if (!navigator) return false;
    for (const QWidget *content : navigator->modalContents())
        if (content->objectName() == consentDialog) return true;
    return false;
}

QCoro::Task<> askForConsent()
{
    co_await appDelay(consentDelayMs);
    // Checked after the delay, not before it: within that second the root context may have gone or
    // another path may have opened the same dialog.
    if (!rootContext() || consentDialogOpen()) co_return;
    const QString text = localeServiceOf().translate(QStringLiteral("privacy_policy_contents"));
    const QVariant result = co_await showPrivacyConsentDialog(text);
    // Only a real bool true counts as consent. The type is tested first because toBool also
    // converts other values: a string "true" would pass it. Any other result stores nothing, so
    // consent stays missing.
    if (result.metaType() != QMetaType::fromType<bool>() || !result.toBool()) co_return;
    if (const auto prefs = AppContext::preferences()) prefs->setBool(prefkey::privacyPolicyAgreed, true);
}

// The references stay valid across the waits because run keeps both objects in its own frame and
// awaits this coroutine; detaching it instead would leave them dangling.
QCoro::Task<> report(const ContextResetRequest &request, const QString &action)
{
    const bool agreed = privacyPolicyAgreed();
    if (request.silent && agreed) co_return;
    // After a reset to the defaults, home has to be on top before the dialog opens. In host mode
    // no page is awaited and the first context will do.
    const std::optional<QString> route = request.mode == ResetMode::defaults ? std::optional<QString>(route_names::home) : std::nullopt;
    QWidget *context = co_await waitForRootContext(route);
    // The context is null when the wait ran out; the success dialog is then dropped, while consent
    // is still asked for below.
    if (!request.silent && context) {
        const QString title = action + QStringLiteral("_success_title");
        openDialog(reloadSucceededDialog(title, action + QStringLiteral("_success_msg"), QString()));
    }
    if (!agreed) co_await askForConsent();
}

QCoro::Task<> run(ContextResetRequest request)
{
    const bool defaults = request.mode == ResetMode::defaults;
    const QString action = defaults ? resetWord : hostWord;
    if (const auto prefs = AppContext::preferences()) prefs->remove(prefkey::host);
    // The app id has to be back at its default before the reload, which depends on it. The
    // disconnect is only started, so the reload does not wait for the tunnel to be off.
    if (defaults) {
        if (AppContext::appId() != defaultAppId) AppContext::setAppId(defaultAppId);
        detach(locator().get<TunnelService>()->disconnect());
    }
    appLog(QStringLiteral("Load data from the host found: ") + hostState().chosenHost);
    ContextReload reload;
    reload.context = request.context;
    reload.tips = defaults ? ModeTips::Remove : ModeTips::Keep;
    co_await reloadAppContext(reload);
    // The location card took the plan periods when it was made, maybe before there were any.
    if (request.context) rerunLocationSelection(request.context->window());

    if (QWidget *context = rootContext()) {
        if (defaults) {
            NavigateOptions home;
            home.go = true;
            navigateTo(route_names::home, context, home);
        }
        // The go closes it too, unless home stood alone already.
        if (!request.silent && request.closeLoading) request.closeLoading();
    }
    co_await report(request, action);
}

} // namespace

// The texts are translated inside the builder, not here, so whenever the dialog runs it they come
// from the locale of that moment.
QWidget *reloadSucceededDialog(const QString &titleKey, const QString &messageKey, const QString &defaultMessage)
{
    auto *dialog = new PopupDialog([titleKey, messageKey, defaultMessage] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.header = IconCatalog::label(icon_codes::checkCircle, 60, appTheme().colors.primary);
        options.title = locale.translate(titleKey);
        options.message = locale.translate(messageKey, {}, defaultMessage);
        return options;
    });
    dialog->setObjectName(QStringLiteral("reloadSucceededDialog"));
    return dialog;
}

// The action word is the stem of both keys: "brain_reset" gives brain_reset_failed_title and
// brain_reset_failed_msg.
QWidget *reloadFailedDialog(const QString &action)
{
    auto *dialog = new PopupDialog([action] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.header = errorIconLabel();
        options.title = locale.translate(action + QStringLiteral("_failed_title"));
        options.titleColor = appTheme().colors.error;
        options.message = locale.translate(action + QStringLiteral("_failed_msg"), {}, QString());
        return options;
    });
    dialog->setObjectName(QStringLiteral("reloadFailedDialog"));
    return dialog;
}

QCoro::Task<QWidget *> waitForRootContext(std::optional<QString> route)
{
    auto onRoute = [&route] {
        const Navigator *navigator = Navigator::root();
        const std::optional<RouteInfo> current = navigator ? navigator->currentRoute() : std::nullopt;
        return !route || (current && current->name == route);
    };
    // Each round waits before it looks, so even a context that is ready at once costs one wait of
    // 500 ms.
    for (int wait = 0; wait < contextWaits; ++wait) {
        co_await appDelay(contextWaitMs);
        if (QWidget *context = rootContext(); context && onRoute()) co_return context;
    }
    // Also reached when there was a context but the named route never came on top.
    co_return nullptr;
}

QCoro::Task<> resetAppContext(ContextResetRequest request)
{
    try {
        // run gets a copy, so the request and its closeLoading can still be used in the handler
        // below.
        co_await run(request);
    } catch (...) {
        appLog(QStringLiteral("Context reset failed: ") + errorText(std::current_exception()));
        hostState().hostRetryRunning = false;
        if (request.context && !request.silent) {
            if (request.closeLoading) request.closeLoading();
            const bool defaults = request.mode == ResetMode::defaults;
            // A failed reset to the defaults is reported in any case; a failed host reload only
            // while no API host is known.
            if (defaults || !hostState().apiHostKnown) openDialog(reloadFailedDialog(defaults ? resetWord : hostWord));
        }
    }
    hostState().hostRetryRunning = false;
}

} // namespace zatra
