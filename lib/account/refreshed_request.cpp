/*
 * Sends one account request and brings the user status up to date after it, so that pages do not
 * show what was true before. The request's end picks the path in requestThenRefresh: a reply or a
 * lost answer leads to a refresh, any other failure goes straight to handleAccountError.
 * Everything past a suspension goes through a QPointer, because the service may be destroyed while
 * a reply is awaited.
 */
#include "account/refreshed_request.h"

#include "account/access_service.h"
#include "account/account_keys.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/app/app_log.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "ui/view_services.h"

#include <memory>
#include <optional>

namespace zatra {
namespace {

QString failureText(const std::exception_ptr &error) { return accountErrorMessage(error).value_or(QStringLiteral("an unexpected error")); }

} // namespace

// Told by the error code alone: the client's own error and the two time-outs count as lost. A null
// error, an ApiException without a code and any other exception give false.
bool answerLost(const std::exception_ptr &error)
{
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ApiException &exception) {
        const QString code = exception.errorCode.value_or(QString());
        return code == api::code::clientError || code == api::code::clientTimeout || code == api::code::requestTimeout;
    } catch (...) {}
    return false;
}

// Needs a non-null error, as rethrowing a null one is undefined. The exception is copied before
// its message grows, so the caller's error keeps its text; other types come back unchanged.
std::exception_ptr mayHaveGoneThrough(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &exception) {
        ApiException told = exception;
        told.message += QLatin1Char('\n') + localeServiceOf().translate(account::mayHaveGoneThroughKey);
        return std::make_exception_ptr(told);
    } catch (...) {}
    return error;
}

QCoro::Task<> refreshAfterLostAnswer(QPointer<AccountService> service)
{
    if (!service) co_return;
    const AccountResult<User> refreshed = co_await service->refreshUserStatus();
    if (refreshed.failed()) appLog(QStringLiteral("Status refresh after a lost answer failed: ") + failureText(refreshed.error));
    // The refresh may have ended the session or outlived the service, and user() is read just
    // below.
    if (!service || !isSignedIn(*service) || !rootContext()) co_return;
    QPointer<AccessService> accesses = viewService<AccessService>(rootContext());
    // A local first: GCC 12 mishandles temporaries inside a co_await expression.
    const std::optional<QString> token = service->user()->token;
    if (accesses) co_await accesses->loadAccesses(token);
}

QCoro::Task<AccountResult<QJsonObject>> requestThenRefresh(AccountService &service, OkRequest request)
{
    using Result = AccountResult<QJsonObject>;
    QPointer<AccountService> self(&service);
    const QString token = service.user() ? service.user()->token : QString();
    QJsonObject reply;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        reply = co_await request(*client, token);
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch block.
        failure = std::current_exception();
    }
    if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
    if (failure && answerLost(failure)) {
        // Refreshed before the error is handled, so the status is already renewed when the caller
        // gets the failure.
        co_await refreshAfterLostAnswer(self);
        if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
        co_return Result::told(self->handleAccountError(mayHaveGoneThrough(failure)));
    }
    if (failure) co_return Result::told(self->handleAccountError(failure));
    const AccountResult<User> refreshed = co_await self->refreshUserStatus();
    // The request was granted whatever the refresh meets; the next refresh tries again.
    if (refreshed.failed()) appLog(QStringLiteral("Status refresh after a granted request failed: ") + failureText(refreshed.error));
    if (refreshed.done() || refreshed.failed()) co_return Result::doneWith(reply);
    co_return Result::endedWith(AccountRequestOutcome::signedOut);
}

} // namespace zatra
