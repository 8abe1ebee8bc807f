#pragma once

#include "ui/page_base.h"

#include <QString>

#include <chrono>

class QTimer;

namespace zatra {

class AccountService;
class StatusTile;

// The account page's two tiles: the plan's end date and time (red once the
// plan ends within a minute) or the data left, flipped by a tap; and the
// points balance, whose tap leads to the referral page. It checks the user
// before its first build and whenever the account service notifies. During
// the last hour one single-shot timer (time-scaled) waits for the moment the
// end date turns red; nothing ticks. UI thread only.
class UserStatusStrip : public PageBase {
    Q_OBJECT
public:
    explicit UserStatusStrip(QWidget *parent = nullptr);

protected:
    void rebuild() override;

private:
    void check();
    void renderPlanTile();
    void openReferral();

    AccountService *m_account;
    StatusTile *m_planTile;
    StatusTile *m_pointsTile;
    QTimer *m_countdown;
    bool m_checkPending = false;

    std::chrono::milliseconds m_remaining{0};
    QString m_dataText;
    bool m_timeUsedUp = false;
    bool m_dataUsedUp = false;
    bool m_showingData = false;
    qint64 m_points = 0;
};

// How many of the strip's 60-second ticks pass, counting down from seconds
// left, until one finds a minute or less: the tick that turns the end date red.
qint64 minuteTicksUntilLastMinute(qint64 seconds);

} // namespace zatra
