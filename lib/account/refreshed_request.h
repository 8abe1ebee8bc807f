#pragma once

#include "account/account_service.h"

#include <QJsonObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace zatra {

class ApiClient;

// A request that raises unless its reply says "ok", given the client and the user's token.
using OkRequest = std::function<QCoro::Task<QJsonObject>(ApiClient &client, QString token)>;

// Sends the request with the user's token ("" without a user), then refreshes
// the user status; onSuccess gets the request's reply once the refreshed
// user is set, since the refresh has no place for it. A failure of either
// step goes through handleAccountError to onError. Ends ran when one of the
// callbacks was called, else signedOut: the device-logged-out path took the
// failure over (or the status answer was dropped). UI thread.
QCoro::Task<AccountRequestOutcome> requestThenRefresh(AccountService &service, OkRequest request, AccountErrorCallback onError,
                                                      std::function<void(const QJsonObject &)> onSuccess);

} // namespace zatra
