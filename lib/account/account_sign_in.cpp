#include "account/account_service.h"
#include "account/registration_requests.h"
#include "core/api/api_client.h"
#include "core/app/service_locator.h"

#include <QPointer>

#include <memory>

namespace zatra {
namespace {

StatusRefresh refreshFor(SignInCallbacks callbacks, bool markNew)
{
    StatusRefresh refresh;
    refresh.onSuccess = std::move(callbacks.onSignedIn);
    refresh.onError = std::move(callbacks.onError);
    refresh.markNew = markNew;
    return refresh;
}

} // namespace

QCoro::Task<> AccountService::requestVerificationCode(CodeRequest request, AccountErrorCallback onError, std::function<void()> onSent)
{
    QPointer<AccountService> self(this);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        co_await fetchVerificationCode(*client, std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        if (onSent) onSent();
        co_return;
    }
    AccountErrorHandling handling;
    handling.notify = false;
    handleAccountError(failure, onError, handling);
}

QCoro::Task<AccountRequestOutcome> AccountService::signUp(SignUpRequest request, SignInCallbacks callbacks)
{
    std::function<QCoro::Task<User>(ApiClient &)> fetch = [request](ApiClient &client) { return fetchSignUp(client, request); };
    StatusRefresh refresh = refreshFor(std::move(callbacks), true);
    const AccountRequestOutcome outcome = co_await signInThrough(std::move(fetch), std::move(refresh));
    co_return outcome;
}

QCoro::Task<AccountRequestOutcome> AccountService::changePassword(PasswordChange request, SignInCallbacks callbacks)
{
    std::function<QCoro::Task<User>(ApiClient &)> fetch = [request](ApiClient &client) { return fetchPasswordChange(client, request); };
    StatusRefresh refresh = refreshFor(std::move(callbacks), false);
    const AccountRequestOutcome outcome = co_await signInThrough(std::move(fetch), std::move(refresh));
    co_return outcome;
}

QCoro::Task<AccountRequestOutcome> AccountService::signInThrough(std::function<QCoro::Task<User>(ApiClient &)> fetch, StatusRefresh refresh)
{
    if (!claimBusy()) co_return AccountRequestOutcome::skipped;
    QPointer<AccountService> self(this);
    // Neither callback ran: handleAccountError signed the user out instead,
    // or a refresh ended silently (its answer refused, a sign-out came first).
    const auto answered = std::make_shared<bool>(false);
    const AccountErrorCallback onError = refresh.onError;
    refresh.onError = [answered, onError](std::exception_ptr error) {
        *answered = true;
        if (onError) onError(error);
    };
    const AccountErrorCallback reported = refresh.onError;
    std::exception_ptr failure;
    std::optional<User> user;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        user = co_await fetch(*client);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return AccountRequestOutcome::ran;
    if (failure) {
        releaseBusy();
        handleAccountError(failure, reported);
        co_return *answered ? AccountRequestOutcome::ran : AccountRequestOutcome::signedOut;
    }

    refresh.token = user->token;
    refresh.endsAccountRequest = true;
    refresh.onSuccess = [answered, onSuccess = refresh.onSuccess](const User &signedIn) {
        *answered = true;
        if (onSuccess) onSuccess(signedIn);
    };
    const quint64 endsNoticed = m_sessionEndsNoticed;
    co_await refreshUserStatus(std::move(refresh));
    if (!self) co_return AccountRequestOutcome::ran;
    releaseBusy();
    // A refresh that ended silently still owes the page an end; the
    // device-logged-out dialog is that end when the refresh led there.
    if (!*answered && endsNoticed == m_sessionEndsNoticed) handleAccountError(nullptr, reported);
    co_return *answered ? AccountRequestOutcome::ran : AccountRequestOutcome::signedOut;
}

} // namespace zatra
