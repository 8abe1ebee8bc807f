#pragma once

#include "ui/page_scaffold.h"

#include <QPixmap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

namespace zatra {

class AccountRequiredPrompt;
class AccountService;
class User;

// The badge of a user type, 28 pixels: the VIP and regular images, else the
// badge icon in the brand colour.
QPixmap userTypeBadge(const QString &type);
// The name the greeting shows: the user's name, its bare digits when it
// looks like a phone number; empty without a user or name.
QString greetingName(const std::optional<User> &user);

// The page of route "account": the greeting, the user type with its badge,
// the status strip and the plan switcher, and, when the server configuration
// offered it as the page opened, the button that deletes the account. The
// deletion asks first; once the service has accepted it nothing of the
// account stays on the device, and closing the success popup returns home.
// A visitor gets the account-required dialog instead, one at a time. Every
// end of a deletion closes its loading dialog by its handle. UI thread only.
class AccountPage : public PageScaffold {
    Q_OBJECT
public:
    explicit AccountPage(QWidget *parent = nullptr);

protected:
    void rebuildPage() override;

private:
    AccountPage(QWidget *column, QWidget *parent);
    void readUser();
    QCoro::Task<> confirmDeletion();
    QCoro::Task<> runDeletion();

    AccountService *m_account = nullptr;
    AccountRequiredPrompt *m_accountPrompt = nullptr;
    // Read once, when the page is made.
    bool m_deletionOffered = false;
    bool m_deleting = false;
    // The account is gone: the page is leaving for home and asks for none.
    bool m_deleted = false;
    QString m_displayName;
    QString m_userType;
    QLabel *m_greeting;
    QLabel *m_badge;
    QLabel *m_typeLabel;
    QPushButton *m_deleteButton = nullptr;
};

} // namespace zatra
