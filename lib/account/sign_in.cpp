/*
 * Takes a sign-in from the account check to the closing of its pages. checkAccount turns what
 * fetchAccountCheck returns or throws into an AccountResult, with a non-empty list meaning that a
 * device has to be released first. continueSignIn then awaits AccountService::signIn and ends in
 * finishSignedIn or, for a failure, in the popup. Both work across suspensions, so the page is
 * held in a QPointer and looked at again before it is used after a wait.
 */
#include "account/sign_in.h"

#include "account/access_service.h"
#include "account/account_input.h"
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/sign_in_request.h"
#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/error_icon.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/view_services.h"

#include <QJsonArray>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <chrono>

#include <memory>

namespace zatra {
namespace {

namespace reg = account::registration;

// The devices of an "invalid link" reply: its "tokens" maps.
QList<QVariantMap> tokensOf(const QJsonObject &reply)
{
    // A missing or non-array member gives an empty list, and entries that are not objects are
    // dropped: [{"id": "7"}, 3] yields one map, [3] yields none.
    QList<QVariantMap> tokens;
    for (const QJsonValue &token : reply.value(account::key::tokens).toArray())
        if (token.isObject()) tokens.append(token.toObject().toVariantMap());
    return tokens;
}

constexpr auto configMaxAge = std::chrono::seconds(60);

// Closes the loading popup however the step ends; closing a closed one does nothing.
struct LoadingPopup {
    ModalHandle handle;
    ~LoadingPopup() { handle.close(); }
};

void endBusyOf(const SignInStep &step)
{
    if (step.page && step.endBusy) step.endBusy();
}

// step and loading are references into the frame of continueSignIn. They stay valid across the
// waits here because that coroutine awaits this one.
QCoro::Task<> finishSignedIn(User user, const SignInStep &step, LoadingPopup &loading)
{
    const QPointer<AccessService> access = viewService<AccessService>(step.page);
    const QPointer<AccountService> account = viewService<AccountService>(step.page);
    RefreshOptions options;
    options.maxAge = configMaxAge;
    // A QCoro task starts running when it is called, so this request and loadAccesses overlap;
    // awaiting config right here would put them one after the other.
    QCoro::Task<RefreshOutcome> config = refreshServerConfig(options);
    // Stays empty without an access service, and the second wait below is then skipped.
    std::optional<QCoro::Task<>> periods;
    if (access) periods.emplace(access->loadAccesses(user.token));
    logEvent(account::login::event, {{account::login::eventMethod, loginMethod(user.name)}});
    co_await config;
    if (periods) co_await *periods;

    endBusyOf(step);
    wantPlacementAd(step.page, account::login::placement);
    // Closed by hand because the destructor would run only after the pages have been popped.
    loading.handle.close();
    if (!step.page) co_return;
    // Emitted before the pop, so directly connected slots run while the flow's pages are still
    // open.
    if (account) Q_EMIT account->signInFinished(step.page);
    popBackAfterSignIn(step.page, step.prev);
}

} // namespace

// The email test comes first, so a name that passes both tests is logged as email.
QString loginMethod(const std::optional<QString> &name)
{
    if (looksLikeEmail(name)) return reg::kindEmail;
    if (looksLikePhone(name)) return reg::kindPhone;
    return account::login::methodUnknown;
}

// Returns without waiting for the dialog's task, so the caller goes on while the popup is open.
void showSignInFailure(const QString &message)
{
    PopupOptions options;
    options.header = errorIconLabel();
    options.title = localeServiceOf().translate(account::login::failed);
    options.titleColor = appTheme().colors.error;
    options.message = message;
    auto *popup = new PopupDialog(options);
    popup->setObjectName(QStringLiteral("loginFailed"));
    detach(showDialog(popup));
}

// With the pages home, entry, login and prev naming entry, popUntil leaves entry on top and the
// last pop leaves home. With an unknown prev the loop removes what lies above page, and the last
// pop removes page itself.
void popBackAfterSignIn(QWidget *page, const QString &prev)
{
    Navigator *navigator = Navigator::of(page);
    // A page that has already left the navigator ends it here, since the pops would otherwise
    // close pages outside the flow.
    if (!navigator || !navigator->pages().contains(page)) return;
    const QList<RouteInfo> routes = navigator->pageRoutes();
    // Looked up first, because popUntil would have no route to stop at if none bears the name.
    const bool named = std::any_of(routes.cbegin(), routes.cend(), [&prev](const RouteInfo &route) { return route.name == prev; });
    if (named) {
        navigator->popUntil([&prev](const RouteInfo &route) { return route.name == prev; });
    } else {
        while (navigator->topPage() != page && navigator->canPop()) navigator->pop();
    }
    if (navigator->canPop()) navigator->pop();
}

// step is taken by value so that it lives in the coroutine frame and outlasts the caller's copy.
QCoro::Task<> continueSignIn(SignInStep step)
{
    LoadingPopup loading;
    // The test is for a given id, not for its text: an empty one still shows the popup, though
    // signInOptions sends no token for it.
    if (step.tokenId) loading.handle = showLoadingDialog();
    const QPointer<AccountService> service = viewService<AccountService>(step.page);
    if (!service) {
        endBusyOf(step);
        co_return;
    }
    const AccountResult<User> answer = co_await service->signIn(step.password, step.name, step.tokenId);
    if (answer.done()) {
        co_await finishSignedIn(answer.value, step, loading);
        co_return;
    }
    // Skipped, or the device-logged-out sign-out: the page only leaves its busy state.
    endBusyOf(step);
    // Closed before the failure popup opens, so the two are not shown together.
    loading.handle.close();
    if (answer.failed()) showSignInFailure(accountErrorMessage(answer.error).value_or(QString()));
}

QCoro::Task<QList<QVariantMap>> fetchAccountCheck(ApiClient &client, QString password, QString name)
{
    const AccountName account = accountNameFor(name);
    if (account.name.isEmpty() || password.isEmpty()) throw AccountError(kindMessage(reg::text::loginRequired, account.type));
    if (hasInvalidCharacters(account.name) || hasInvalidCharacters(password))
        throw AccountError(localeServiceOf().translate(reg::text::invalidCharacter));
    GetOptions options;
    options.raw = true;
    options.query = {{reg::field::name, account.name}, {reg::field::password, password}, {reg::field::type, account.type}};
    const QJsonObject reply = co_await client.apiGet(account::path::accountCheck, options);
    // An "error" answer has to raise before its reason is read as a device limit.
    answerOrThrow(reply);
    // A full device list is no failure: the devices page lets one go.
    if (reply.value(account::key::reason).toString() == reg::reason::invalidLink) {
        // A device-limit reply without a usable device falls through to checkAccountReply, which
        // words it as a refusal unless its status is ok, because there would be nothing to choose
        // from.
        QList<QVariantMap> tokens = tokensOf(reply);
        if (!tokens.isEmpty()) co_return tokens;
    }
    const QString kind = account.type;
    checkAccountReply(reply, [&kind](const QString &reason) { return signInReasonMessage(reason, kind); });
    co_return QList<QVariantMap>();
}

QCoro::Task<AccountResult<QList<QVariantMap>>> AccountService::checkAccount(QString password, QString name)
{
    using Result = AccountResult<QList<QVariantMap>>;
    // The service may be deleted while the request runs. The exception is therefore only stored in
    // the catch block, and self is tested before handleAccountError gets it.
    QPointer<AccountService> self(this);
    std::exception_ptr failure;
    QList<QVariantMap> tokens;
    try {
        // The shared pointer keeps the client alive across the wait, as fetchAccountCheck holds
        // only a reference.
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        tokens = co_await fetchAccountCheck(*client, std::move(password), std::move(name));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
    if (failure) co_return Result::told(handleAccountError(failure));
    co_return Result::doneWith(std::move(tokens));
}

QCoro::Task<AccountResult<User>> AccountService::signIn(QString password, QString name, std::optional<QString> tokenId)
{
    SignInRequest request{accountNameFor(name), std::move(password), std::move(tokenId)};
    // The lambda owns a copy of the request and fetchSignIn takes another by value, so the running
    // coroutine does not depend on the lifetime of this function object.
    std::function<QCoro::Task<User>(ApiClient &)> fetch = [request](ApiClient &client) { return fetchSignIn(client, request); };
    AccountResult<User> result = co_await signInThrough(std::move(fetch), StatusRefresh());
    co_return result;
}

} // namespace zatra
