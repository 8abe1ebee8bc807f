#include "account/refreshed_request.h"

#include "core/api/api_client.h"
#include "core/app/service_locator.h"

#include <QPointer>

#include <memory>

namespace zatra {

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
    if (failure) {
        self->handleAccountError(failure, failed);
    } else {
        StatusRefresh refresh;
        refresh.onSuccess = [heard, onSuccess, reply](const User &) {
            *heard = true;
            if (onSuccess) onSuccess(reply);
        };
        refresh.onError = failed;
        co_await self->refreshUserStatus(std::move(refresh));
    }
    const AccountRequestOutcome outcome = *heard ? AccountRequestOutcome::ran : AccountRequestOutcome::signedOut;
    co_return outcome;
}

} // namespace zatra
