/*
 * Sends the request that trades points for a plan, and gives it to requestThenRefresh as a
 * callable taking the client and the token.
 */
#include "account/points_exchange.h"

#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/referral_keys.h"
#include "account/refreshed_request.h"
#include "core/api/api_client.h"

namespace zatra {

QCoro::Task<QJsonObject> fetchExchange(ApiClient &client, QString token, QString pid)
{
    GetOptions options;
    options.raw = true;
    options.query.append({account::exchange::award, account::exchange::awardFive});
    options.query.append({account::exchange::pid, pid});
    options.query.append({account::key::token, token});
    const QJsonObject reply = co_await client.apiGet(account::exchange::path, options);
    okReplyOrThrow(reply);
    co_return reply;
}

QCoro::Task<AccountResult<QJsonObject>> AccountService::exchangePoints(QString pid)
{
    // fetchExchange takes pid and token by value, so its coroutine frame keeps them during the
    // wait; client is a reference and must outlive the request.
    const OkRequest exchange = [pid](ApiClient &client, QString token) { return fetchExchange(client, std::move(token), pid); };
    return requestThenRefresh(*this, exchange);
}

} // namespace zatra
