#include "account/account_keys.h"
#include "account/account_service.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/app/service_locator.h"

#include <QPointer>

#include <memory>

namespace zatra {

QCoro::Task<QJsonObject> fetchCheckIn(ApiClient &client, QString token)
{
    GetOptions options;
    options.raw = true;
    options.query.append({account::key::token, token});
    const QJsonObject reply = co_await client.apiGet(account::path::checkIn, options);
    okReplyOrThrow(reply);
    co_return reply;
}

QCoro::Task<AccountRequestOutcome> AccountService::checkIn(AccountErrorCallback onError, std::function<void(const QJsonObject &)> onSuccess)
{
    QPointer<AccountService> self(this);
    // Set by whichever callback runs; neither runs when the sign-out took over.
    auto heard = std::make_shared<bool>(false);
    const AccountErrorCallback failed = [heard, onError](std::exception_ptr error) {
        *heard = true;
        if (onError) onError(std::move(error));
    };
    const QString token = m_user ? m_user->token : QString();
    QJsonObject reply;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        reply = co_await fetchCheckIn(*client, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return AccountRequestOutcome::signedOut;
    if (failure) {
        handleAccountError(failure, failed);
    } else {
        // The status refresh has no place for the check-in reply: the success step gets it from here.
        StatusRefresh refresh;
        refresh.onSuccess = [heard, onSuccess, reply](const User &) {
            *heard = true;
            if (onSuccess) onSuccess(reply);
        };
        refresh.onError = failed;
        co_await refreshUserStatus(std::move(refresh));
    }
    const AccountRequestOutcome outcome = *heard ? AccountRequestOutcome::ran : AccountRequestOutcome::signedOut;
    co_return outcome;
}

} // namespace zatra
