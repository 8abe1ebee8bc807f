/*
 * Sends account requests through the located ApiClient and returns how each ended as an
 * AccountResult, with thrown exceptions passed to handleAccountError. Signing up and changing a
 * password differ in the request they wrap and in markNew; signInThrough does the rest: claim the
 * busy state, fetch a User, refresh the status with its token, release. The service can be
 * destroyed while a request is suspended, so a QPointer is tested after the awaits here before
 * members are used again.
 */
#include "account/account_service.h"
#include "account/registration_requests.h"
#include "core/api/api_client.h"
#include "core/app/service_locator.h"

#include <QPointer>

#include <memory>

namespace zatra {
namespace {

StatusRefresh refreshMarked(bool markNew)
{
    StatusRefresh refresh;
    refresh.markNew = markNew;
    return refresh;
}

} // namespace

QCoro::Task<AccountResult<>> AccountService::requestVerificationCode(CodeRequest request)
{
    QPointer<AccountService> self(this);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        co_await fetchVerificationCode(*client, std::move(request));
    } catch (...) {
        // Kept for later, since handleAccountError is a member and may run only once self is known
        // to be alive.
        failure = std::current_exception();
    }
    if (!self) co_return AccountResult<>::endedWith(AccountRequestOutcome::signedOut);
    if (!failure) co_return AccountResult<>::doneWith({});
    AccountErrorHandling handling;
    handling.notify = false;
    co_return AccountResult<>::told(handleAccountError(failure, handling));
}

QCoro::Task<AccountResult<User>> AccountService::signUp(SignUpRequest request)
{
    // The request is captured by copy and the function moves into signInThrough's coroutine frame,
    // so it outlives the suspended fetch.
    std::function<QCoro::Task<User>(ApiClient &)> fetch = [request](ApiClient &client) { return fetchSignUp(client, request); };
    AccountResult<User> result = co_await signInThrough(std::move(fetch), refreshMarked(true));
    co_return result;
}

QCoro::Task<AccountResult<User>> AccountService::changePassword(PasswordChange request)
{
    std::function<QCoro::Task<User>(ApiClient &)> fetch = [request](ApiClient &client) { return fetchPasswordChange(client, request); };
    AccountResult<User> result = co_await signInThrough(std::move(fetch), refreshMarked(false));
    co_return result;
}

QCoro::Task<AccountResult<User>> AccountService::signInThrough(std::function<QCoro::Task<User>(ApiClient &)> fetch, StatusRefresh refresh)
{
    using Result = AccountResult<User>;
    // Nothing is released on this path: the claim belongs to the call already under way.
    if (!claimBusy()) co_return Result::endedWith(AccountRequestOutcome::skipped);
    QPointer<AccountService> self(this);
    std::exception_ptr failure;
    std::optional<User> user;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        user = co_await fetch(*client);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
    if (failure) {
        releaseBusy();
        co_return Result::told(handleAccountError(failure));
    }

    // Without a failure the fetch has assigned user, so it can be dereferenced here.
    refresh.token = user->token;
    refresh.endsAccountRequest = true;
    // Copied before the await so that a session end noticed during the refresh shows as a
    // difference: 3 here and 4 afterwards returns the refresh result as it is.
    const quint64 endsNoticed = m_sessionEndsNoticed;
    Result refreshed = co_await refreshUserStatus(std::move(refresh));
    if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
    releaseBusy();
    // A refresh that ended silently (its answer refused, a sign-out came
    // first) still owes the page an end; the device-logged-out dialog is
    // that end when the refresh led there.
    if (refreshed.done() || refreshed.failed() || endsNoticed != m_sessionEndsNoticed) co_return refreshed;
    co_return Result::told(handleAccountError(nullptr));
}

} // namespace zatra
