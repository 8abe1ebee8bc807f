#pragma once

#include "ui/content_page_parts.h"
#include "ui/page_scaffold.h"

class QGridLayout;
class QVBoxLayout;

namespace zatra {

class AccountRequiredPrompt;
class AccountService;

// The page of route "shareHistory": the signed-in user's points history as
// a table of date, activity and points, newest first. It loads the history
// once when opened signed in, and once when the user signs in while it is
// open; a visitor gets the account-required dialog, one at a time, whose
// close icon closes the page. A failed load says so, with a refresh.
class PointsHistoryPage : public PageScaffold {
    Q_OBJECT
public:
    explicit PointsHistoryPage(QWidget *parent = nullptr);

protected:
    void rebuildPage() override;

private:
    PointsHistoryPage(QWidget *column, QWidget *parent);
    void checkUser();
    void startLoad();
    void addRow(int row, const QStringList &cells, bool header);

    AccountService *m_account = nullptr;
    AccountRequiredPrompt *m_accountPrompt = nullptr;
    QVBoxLayout *m_column;
    QGridLayout *m_table = nullptr;
    PageLoad m_load;
    bool m_loadWanted = false;
    bool m_wasSignedIn = false;
};

} // namespace zatra
