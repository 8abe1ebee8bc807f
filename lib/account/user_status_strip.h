#pragma once

#include "account/plan_status_view.h"

class QTimer;

namespace zatra {

class StatusTile;

// The account page's two tiles: the plan's end date and time (red once the
// plan ends within a minute) or the data left, flipped by a tap; and the
// points balance, whose tap leads to the referral page. It checks the user
// before its first build and whenever the account service notifies. During
// the last hour one single-shot timer (time-scaled) waits for the moment the
// end date turns red; nothing ticks. UI thread only.
class UserStatusStrip : public PlanStatusView {
    Q_OBJECT
public:
    explicit UserStatusStrip(QWidget *parent = nullptr);

protected:
    void check() override;
    void render() override;

private:
    void renderPlanTile();
    void openReferral();

    StatusTile *m_planTile;
    StatusTile *m_pointsTile;
    QTimer *m_countdown;
    qint64 m_points = 0;
};

// How many of the strip's 60-second ticks pass, counting down from seconds
// left, until one finds a minute or less: the tick that turns the end date red.
qint64 minuteTicksUntilLastMinute(qint64 seconds);

} // namespace zatra
