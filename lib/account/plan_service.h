#pragma once

#include "account/plan.h"
#include "core/api/load_outcome.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>

namespace zatra {

class ApiClient;

// The plans offered for points, provided to the view tree by the app root.
// UI thread only.
class PlanService : public QObject {
    Q_OBJECT
public:
    explicit PlanService(QObject *parent = nullptr);

    // The last price reply, as received.
    const QJsonObject &lastReply() const { return m_lastReply; }
    // The plans of method "point", in catalogue order.
    const QList<Plan> &pointPlans() const { return m_pointPlans; }

    // Fetches the plans of kind ("point") with token, unless "plans" + kind
    // is in flight, or was fetched in the current language less than maxAge
    // ago (none: always fetches). Notifies once the plans are in; a language
    // change meanwhile fetches once more in the new one and notifies after
    // that. Never raises: a failure keeps the plans, notifies nobody and ends
    // failed; "invalid token" or "invalid user" of a signed-in user also
    // ends the session through the device-logged-out dialog.
    QCoro::Task<LoadOutcome> loadPlans(QString kind, QString token, std::optional<std::chrono::milliseconds> maxAge = std::nullopt);

    // Forgets the signed-out user's plans and the catalogue's fetch times in
    // every language, so the next load fetches. Does not notify.
    void reset();

Q_SIGNALS:
    void changed();

private:
    // Raises AccountError for a "prices" that is no list or holds a non-object.
    void takePlans(ApiClient &client, const QString &kind, const QString &language, const QJsonObject &reply);
    void handleError(std::exception_ptr error);

    QJsonObject m_lastReply;
    QList<Plan> m_pointPlans;
};

// The price request; raises ApiException for an "error" answer and
// AccountError with the server's reason for any status but "ok".
QCoro::Task<QJsonObject> fetchPlanPrices(ApiClient &client, QString kind, QString token);

} // namespace zatra
