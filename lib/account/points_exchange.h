#pragma once

#include <QJsonObject>
#include <QString>
#include <qcoro/qcorotask.h>

namespace zatra {

class ApiClient;

// The exchange of points for the point plan pid ("cmd=exchange", award
// "five"), pid and token sent as query fields; gives the "ok" reply. Raises
// ApiException for an "error" answer and AccountError with the reason for any
// other status (none for a body that is no JSON object).
QCoro::Task<QJsonObject> fetchExchange(ApiClient &client, QString token, QString pid);

} // namespace zatra
