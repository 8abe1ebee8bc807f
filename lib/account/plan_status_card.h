#pragma once

#include "account/plan_status_view.h"

#include <QElapsedTimer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QTimer;

namespace zatra {

class StatusTile;

// The home page's plan tile: the time left, counting down each second during
// the last day, or the data left; a tap flips between the two. When the time
// or the data runs out while an API host is known, it switches the tunnel
// off, once each time the plan becomes used up (per plan period), whatever
// the tunnel's flags say. When the time runs out it shows the plan-expired
// notice, at most once per plan period on this device ("lastOid").
//
// It checks the user before its first build and whenever the account
// service notifies. Timers (time-scaled): the end of the countdown is one
// single-shot timer for the moment the count passes zero, so the switch-off
// needs no tick; the one-second tick only redraws the text and runs only
// while the card is shown. UI thread only.
class PlanStatusCard : public PlanStatusView {
    Q_OBJECT
public:
    explicit PlanStatusCard(QWidget *parent = nullptr);

protected:
    void check() override;
    void render() override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void checkTime();
    void startCountdown(qint64 seconds);
    void cancelCountdown();
    bool countdownRunning() const;
    qint64 countdownSeconds() const;
    void tick();
    void countdownEnded();
    void timeUp();
    void followUsedUp();
    QCoro::Task<> announceExpiry(QString oid, bool signedIn);

    StatusTile *m_tile;
    std::chrono::milliseconds m_remaining{0};
    QString m_timeText = QStringLiteral("0:00:00");
    bool m_showsDays = false;
    bool m_noticePending = false;

    // The count at its start and since when it runs.
    qint64 m_countdownStart = 0;
    QElapsedTimer m_countdownClock;
    QTimer *m_countdownEnd;
    QTimer *m_tick;

    // The switch-off made since the plan last had time and data, and the
    // period it was made for.
    struct SwitchedOff {
        std::optional<QString> oid;
    };
    std::optional<SwitchedOff> m_switchedOff;
};

// The countdown's form of whole seconds: hours without leading zeros, then
// minutes and seconds with two digits ("5:07:09").
QString countdownText(qint64 seconds);

} // namespace zatra
