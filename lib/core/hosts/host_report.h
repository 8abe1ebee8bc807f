#pragma once

#include "core/api/ordered_json.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace zatra {

class ApiClient;

// Sends the failed hosts; completes with the reply when its status is "ok",
// raises ApiException for an "error" reply and std::runtime_error otherwise.
QCoro::Task<QJsonObject> reportInvalidHosts(ApiClient &client, OrderedJsonObject payload);
// The report payload of a run's failures, without the device fields.
OrderedJsonObject domainReportPayload(const QList<QJsonObject> &failures);

enum class FailureGroup { None, ClientTimeout, ClientError, Timeout, Tls, Other };
FailureGroup failureGroup(const QJsonObject &failure);
// A connection the client could not make or keep (refused, unreachable,
// reset, timed out: "error_7400" and "error_7408"); what the network repair
// is offered for.
bool isConnectionFailure(const QJsonObject &failure);
// At most two failures that stand for the rest, their messages amended with the counts.
QList<QJsonObject> representativeFailures(const QList<QJsonObject> &failures);

namespace hosts {

// Texts of a reply list: missing values become empty texts, which are dropped, as are repeats.
QStringList cleanedList(const QJsonValue &value);
// Reports a search's failures once a host won and takes over the needles
// and hubs the reply brings. A failed report is logged and changes nothing.
QCoro::Task<> reportAndTakeOver(QList<QJsonObject> failures, QStringList failedHosts, bool manualHost);

} // namespace hosts
} // namespace zatra
