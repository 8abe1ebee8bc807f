#pragma once

#include "ui/page_base.h"

#include <QColor>
#include <QString>

#include <optional>

namespace zatra {

class AccountService;

// What the plan tile and the account strip share: both check the user
// before their first build and again at each notification of the account
// service (checked in the rebuild that follows, so a language change alone
// checks nothing), and both choose between showing the time and the data by
// one rule. UI thread only.
class PlanStatusView : public PageBase {
    Q_OBJECT
protected:
    explicit PlanStatusView(QWidget *parent = nullptr);

    // Checks and renders now; later on each notification. Called by the
    // subclass once its members stand.
    void startChecking();
    // Reads the user into the view's state.
    virtual void check() = 0;
    // Shows the state.
    virtual void render() = 0;
    void rebuild() final;

    // The data left and whether it is used up.
    void checkData();
    // Whether the plan's time is used up by the one rule.
    bool timeUsedUpNow() const;
    // Data used up with time left shows the data; time used up with data left shows the time.
    void chooseMode();
    void flipMode();

    // The theme's red while used up, else the text colour.
    static std::optional<QColor> usedUpColor(bool usedUp);

    AccountService *m_account;
    QString m_dataText;
    bool m_timeUsedUp = false;
    bool m_dataUsedUp = false;
    bool m_showingData = false;

private:
    bool m_checkPending = false;
};

} // namespace zatra
