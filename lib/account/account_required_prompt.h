#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace zatra {

class AccountService;

// The account-required dialog of a page that needs a signed-in user. Asked
// after the current frame, and one at a time however often the page asks;
// it replaces the page with the route chosen, and its close icon pops the
// page. A user who signed in before the frame ended is not asked. Made as
// a child of the page. Main thread.
class AccountRequiredPrompt : public QObject {
public:
    AccountRequiredPrompt(QWidget *page, AccountService *account);

    void ask();

private:
    void show();

    QPointer<QWidget> m_page;
    QPointer<AccountService> m_account;
    bool m_asking = false;
};

} // namespace zatra
