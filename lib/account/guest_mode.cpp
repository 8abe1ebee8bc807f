/*
 * Takes a visitor through the guest trial, from the offer to the last dialog. offerGuestMode
 * refreshes the server settings, then shows the offer or points to an account; startGuestMode
 * signs in through AccountService and passes the outcome to handleGuestSuccess or
 * handleGuestFailure. Two remote switches and one stored flag decide together whether the trial is
 * open. The page can be destroyed during a wait, so it is held in a QPointer and tested again
 * before the host is used. Once raised, the host's running flag is lowered on every outcome for
 * which the page still exists.
 */
#include "account/guest_mode.h"

#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/guest_dialogs.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "routes/route_names.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/view_services.h"

#include <QPointer>

#include <vector>

namespace zatra {
namespace {

// A remote switch of the guest trial: on only for the exact text "on".
bool switchOn(const QString &key) { return appConfig().remoteConfig.value(key) == account::guest::switchOn; }

// Without preferences, or with nothing stored yet, the trial counts as unused.
bool trialUsed()
{
    const auto prefs = AppContext::preferences();
    return prefs && prefs->getBool(prefkey::guest).value_or(false);
}

void markTrialUsed()
{
    if (const auto prefs = AppContext::preferences()) prefs->setBool(prefkey::guest, true);
}

// The message of a refused guest request, by the server's reason.
QString failureMessage(const QString &reason)
{
    // Whole texts are compared, case included: "record not found" gives the translation of offMsg,
    // while "Record not found" is in neither list and reaches the user as it came.
    static const QStringList unavailable{QStringLiteral("not connect redis"), QStringLiteral("not found pid"),
                                         QStringLiteral("record not found")};
    static const QStringList limited{QStringLiteral("invalid client ip"), QStringLiteral("invalid request"), account::guest::overLimit};
    if (unavailable.contains(reason)) return localeServiceOf().translate(account::guest::offMsg);
    if (limited.contains(reason)) return localeServiceOf().translate(account::guest::limitReached);
    return reason;
}

// A success is logged as value 1 without a type. A failure is value 0 with the reason as type,
// present even when the reason is empty.
QVariantMap eventParameters(int value, const std::optional<QString> &type = std::nullopt)
{
    QVariantMap parameters{{QStringLiteral("value"), value}};
    if (type) parameters.insert(QStringLiteral("type"), *type);
    return parameters;
}

QCoro::Task<> handleGuestSuccess(GuestFlowHost *home, QPointer<QWidget> page, ModalHandle loading, bool connectAfter)
{
    // With the page gone the root context still leads to the service, so the receivers of
    // guestSignedIn are told of the sign-in all the same.
    QWidget *context = page ? page.data() : rootContext();
    PendingSteps picking;
    if (AccountService *account = context ? viewService<AccountService>(context) : nullptr) Q_EMIT account->guestSignedIn(page, picking);
    // Comes before the first wait, so the trial counts as used even if the page closes while the
    // steps run.
    markTrialUsed();
    std::vector<QCoro::Task<>> steps = picking.take();
    // Connecting needs the node; otherwise the choice goes on by itself.
    for (QCoro::Task<> &step : steps) {
        if (connectAfter) co_await step;
        else detach(std::move(step));
    }
    // Closed whatever became of the page, and only this dialog (an ad may stand above it).
    loading.close();
    logEvent(account::guest::event, eventParameters(1));
    // The host may be gone with its page, so nothing of it is touched from here on. A page that
    // exists but has left the stack still gets its flag lowered, yet neither connects nor shows a
    // dialog.
    if (!page) co_return;
    home->setGuestFlowRunning(false);
    if (!pageInStack(page)) co_return;
    if (connectAfter) home->connectAfterGuest();
    else co_await showDialog(guestModeSuccessDialog());
}

QCoro::Task<> handleGuestFailure(GuestFlowHost *home, QPointer<QWidget> page, ModalHandle loading, std::exception_ptr error)
{
    if (page) home->setGuestFlowRunning(false);
    loading.close();
    const QString reason = accountErrorMessage(error).value_or(QString());
    // The server's refusal for overuse is remembered locally too: the next offer is then held back
    // unless the repeat switch is on.
    if (reason == account::guest::overLimit) markTrialUsed();
    logEvent(account::guest::event, eventParameters(0, reason));
    const QVariant answer = co_await showDialog(guestModeFailedDialog(failureMessage(reason)));
    // The answer asked for sign-in or registration: it is followed also when the page went.
    followAccountChoice(page ? page.data() : rootContext(), false, answer);
}

} // namespace

QCoro::Task<> offerGuestMode(GuestFlowHost *home, bool connectAfter)
{
    if (!home) co_return;
    const QPointer<QWidget> page = home->guestContext();
    const ModalHandle loading = showLoadingDialog();
    const RefreshOptions defaults;
    co_await refreshServerConfig(defaults);
    // Closed by its handle even when the page has gone, so it never stays over the app.
    loading.close();
    // The refresh may have taken a while; a visitor who has moved on gets no dialog.
    if (!pageInStack(page)) co_return;

    const bool guestOn = switchOn(account::guest::modeStatus);
    const bool repeatOn = switchOn(account::guest::repeatStatus);
    // The main switch off refuses everybody. With it on, a used trial is refused while the repeat
    // switch is off and offered again when it is on; an unused one is offered either way.
    if (!guestOn || (trialUsed() && !repeatOn)) {
        const AccountService *account = viewService<AccountService>(page);
        // A user is on record but not signed in. Such a visitor sees the status dialog only when
        // the trial is not repeatable and the flow did not begin at the connect control; the
        // others are told that an account is required.
        const bool knownVisitor = account && account->user() && !isSignedIn(*account);
        if (!repeatOn && !connectAfter && knownVisitor) co_await showGuestStatusDialog(page);
        else co_await showAccountRequiredDialog(page);
        co_return;
    }

    const QVariant answer = co_await showDialog(guestOfferDialog());
    if (!page) co_return;
    // An answer that is not a text, such as none from the close icon, becomes an empty choice and
    // ends the flow.
    const QString choice = answer.typeId() == QMetaType::QString ? answer.toString() : QString();
    if (choice == account::guest::answer::login || choice == account::guest::answer::code) navigateTo(choice, page);
    else if (choice == account::guest::answer::guest) co_await startGuestMode(home, connectAfter);
}

QCoro::Task<> startGuestMode(GuestFlowHost *home, bool connectAfter)
{
    if (!home) co_return;
    wantPlacementAd(home->guestContext(), account::guest::placement);
    const QPointer<QWidget> page = home->guestContext();
    if (!pageInStack(page) || home->guestFlowRunning()) co_return;
    // No wait lies between the test of the flag and its raising, so a second tap cannot slip in
    // between.
    home->setGuestFlowRunning(true);

    AccountService *account = viewService<AccountService>(page);
    // Asked again because the settings can have changed while the offer stood open.
    if (!account || !switchOn(account::guest::modeStatus)) {
        // Lowered before the dialog, so an unanswered popup does not block a new attempt.
        home->setGuestFlowRunning(false);
        co_await showDialog(guestModeOffDialog());
        co_return;
    }
    const ModalHandle loading = showLoadingDialog();
    const AccountResult<> outcome = co_await account->guestSignIn();
    if (outcome.done()) {
        co_await handleGuestSuccess(home, page, loading, connectAfter);
    } else if (outcome.failed()) {
        co_await handleGuestFailure(home, page, loading, outcome.error);
    } else {
        // Neither done nor failed, as when the service ended during the request: no message, and
        // the trial is not marked as used.
        loading.close();
        if (page) home->setGuestFlowRunning(false);
    }
}

QCoro::Task<> showAccountRequiredDialog(QWidget *context, AccountRequiredOptions options)
{
    // The caller's widget may go while the dialog is open; where is then null and
    // followAccountChoice does nothing.
    const QPointer<QWidget> where(context);
    ModalOptions modal;
    modal.barrierColor = options.barrierColor;
    const QVariant answer = co_await showDialog(new AccountRequiredDialog, modal);
    followAccountChoice(where, options.replace, answer);
}

QCoro::Task<> showGuestStatusDialog(QWidget *home)
{
    const QPointer<QWidget> where(home);
    const QVariant answer = co_await showDialog(guestStatusDialog());
    followAccountChoice(where, false, answer);
}

void followAccountChoice(QWidget *context, bool replace, const QVariant &answer)
{
    if (!context) return;
    QString route;
    // The type is tested first, since a true read as text would be "true" and match no route.
    // False and no answer both leave the route empty.
    if (answer.typeId() == QMetaType::Bool && answer.toBool()) route = route_names::code;
    else if (answer.typeId() == QMetaType::QString) route = answer.toString();
    if (route == route_names::code || route == route_names::login) {
        NavigateOptions options;
        options.replace = replace;
        navigateTo(route, context, options);
        return;
    }
    if (!replace) return;
    Navigator *navigator = Navigator::of(context);
    QWidget *page = navigator ? navigator->pageHolding(context) : nullptr;
    if (page && navigator->canPop()) navigator->popPage(page);
}

} // namespace zatra
