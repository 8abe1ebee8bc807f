#pragma once

#include "account/user.h"
#include "engine/completer.h"

#include <QObject>
#include <QSet>
#include <qcoro/qcorotask.h>

#include <optional>

namespace zatra {

// The signed-in user or guest, provided to the view tree by the app root.
// Thin until the account subsystem lands: it loads nothing and holds what it
// is given.
class AccountService : public QObject {
    Q_OBJECT
public:
    explicit AccountService(QObject *parent = nullptr);

    const std::optional<User> &user() const { return m_user; }
    void setUser(std::optional<User> user);
    QSet<QString> keptRoles() const { return m_keptRoles; }

    // The pending load of the stored user, which the launch sequence waits for.
    QCoro::Task<std::optional<User>> loadFuture() const { return m_load.future(); }

    // False only while a stored node selection still needs its re-test.
    bool nodeRecheckDone = true;

Q_SIGNALS:
    void changed();

private:
    std::optional<User> m_user;
    QSet<QString> m_keptRoles;
    engine::Completer<std::optional<User>> m_load;
};

bool isSignedIn(const AccountService &service);
bool isAdmin(const AccountService &service);

} // namespace zatra

namespace zatra {

// The user type used for targeting: "anonymous" without a user, "guest" when
// not signed in, "new" for a new user, "free" without plan time or type, else
// the server's type; "free" becomes "free_purchased" for a user who bought before.
QString userTypeName(const AccountService &service);

// Clears the user. Thin until the account subsystem lands (no server call).
QCoro::Task<> signOut(AccountService &service, bool keepToken = false);

} // namespace zatra
