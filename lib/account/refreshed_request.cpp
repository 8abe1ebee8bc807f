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
    StatusRefresh refresh;
    refresh.onError = [](std::exception_ptr error) {
        appLog(QStringLiteral("Status refresh after a lost answer failed: ") + failureText(error));
    };
    co_await service->refreshUserStatus(std::move(refresh));
    if (!service || !isSignedIn(*service) || !rootContext()) co_return;
    QPointer<AccessService> accesses = viewService<AccessService>(rootContext());
    // A local first: GCC 12 mishandles temporaries inside a co_await expression.
    const std::optional<QString> token = service->user()->token;
    if (accesses) co_await accesses->loadAccesses(token);
}

QCoro::Task<AccountRequestOutcome> requestThenRefresh(AccountService &service, OkRequest request, AccountErrorCallback onError,
                                                      std::function<void(const QJsonObject &)> onSuccess)
{
    QPointer<AccountService> self(&service);
    // Set by whichever callback runs; neither runs when the sign-out took over.
    auto heard = std::make_shared<bool>(false);
    const AccountErrorCallback failed = [heard, onError](std::exception_ptr error) {
        *heard = true;
        if (onError) onError(std::move(error));
    };
    const QString token = service.user() ? service.user()->token : QString();
    QJsonObject reply;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        reply = co_await request(*client, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return AccountRequestOutcome::signedOut;
    if (failure && answerLost(failure)) {
        co_await refreshAfterLostAnswer(self);
        if (!self) co_return AccountRequestOutcome::signedOut;
        self->handleAccountError(mayHaveGoneThrough(failure), failed);
    } else if (failure) {
        self->handleAccountError(failure, failed);
    } else {
        const auto granted = [heard, onSuccess, reply] {
            *heard = true;
            if (onSuccess) onSuccess(reply);
        };
        StatusRefresh refresh;
        refresh.onSuccess = [granted](const User &) { granted(); };
        // The request was granted whatever the refresh meets; the next refresh tries again.
        refresh.onError = [granted](std::exception_ptr error) {
            appLog(QStringLiteral("Status refresh after a granted request failed: ") + failureText(error));
            granted();
        };
        co_await self->refreshUserStatus(std::move(refresh));
    }
    const AccountRequestOutcome outcome = *heard ? AccountRequestOutcome::ran : AccountRequestOutcome::signedOut;
    co_return outcome;
}

} // namespace zatra
