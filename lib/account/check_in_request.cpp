/*
 * Sends the check-in as a GET with the account token in the query and raises unless the reply is
 * ok; checkIn runs it through requestThenRefresh, which works on the service itself.
 */
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/refreshed_request.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"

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

QCoro::Task<AccountResult<QJsonObject>> AccountService::checkIn() { return requestThenRefresh(*this, fetchCheckIn); }

} // namespace zatra
