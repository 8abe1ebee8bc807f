#pragma once

#include "account/access.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace zatra {

class AccountService;
class ApiClient;

// The user's plan periods, split into enabled and disabled ones, provided to
// the view tree by the app root. Each load also decides the account's
// never-purchased and new-user flags. UI thread only.
class AccessService : public QObject {
    Q_OBJECT
public:
    explicit AccessService(QObject *parent = nullptr);

    // Periods in state "enable" and "disable", newest pay time first.
    const QList<Access> &enabledAccesses() const { return m_enabled; }
    const QList<Access> &disabledAccesses() const { return m_disabled; }
    // A load is under way; a second one asked for meanwhile does nothing.
    bool loading() const { return m_loading; }
    // The last accesses reply, as received.
    const QJsonObject &lastReply() const { return m_lastReply; }

    // Fetches the periods with the token (the user's; none sends an empty
    // one) and sets the account's flags when any period is listed. Never
    // raises; completes when the load has ended and listeners were told. A
    // failure leaves both lists empty; "invalid token" or "invalid user" of a
    // signed-in user ends the session through the device-logged-out dialog.
    QCoro::Task<> loadAccesses(std::optional<QString> token);
    // Forgets the periods; a load still under way no longer counts. Does not notify.
    void reset();

Q_SIGNALS:
    void changed();

private:
    void takePeriods(const QJsonObject &reply, AccountService &account);
    void handleError(std::exception_ptr error);

    QJsonObject m_lastReply;
    QList<Access> m_enabled;
    QList<Access> m_disabled;
    bool m_loading = false;
    // Moves at each reset: a load begun before it drops what it got.
    quint64 m_generation = 0;
};

// The accesses request; raises ApiException for an "error" answer and
// AccountError with the server's reason for any status but "ok".
QCoro::Task<QJsonObject> fetchAccesses(ApiClient &client, QString token);

} // namespace zatra
