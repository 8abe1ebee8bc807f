#pragma once

#include "account/account_service.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace zatra {

class ApiClient;

// A request that raises unless its reply says "ok", given the client and the user's token.
using OkRequest = std::function<QCoro::Task<QJsonObject>(ApiClient &client, QString token)>;

// Sends the request with the user's token ("" without a user), then refreshes
// the user status; done with the request's reply once the refresh ended. A
// failed refresh only logs: the request was granted. A failed request goes
// through handleAccountError, after a refresh when its answer was lost. Ends
// signedOut when the device-logged-out path took the failure over (or the
// status answer was dropped). UI thread.
QCoro::Task<AccountResult<QJsonObject>> requestThenRefresh(AccountService &service, OkRequest request);

// The request got no answer (a dropped connection or a time-out): the
// service may have done it all the same.
bool answerLost(const std::exception_ptr &error);
// The same failure, its message saying that the action may have gone through.
std::exception_ptr mayHaveGoneThrough(const std::exception_ptr &error);
// Refreshes the user status and plan periods after a lost answer, so that
// what the page shows is what the service holds; failures are only logged.
QCoro::Task<> refreshAfterLostAnswer(QPointer<AccountService> service);

} // namespace zatra
