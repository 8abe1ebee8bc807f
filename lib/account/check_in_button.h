#pragma once

#include "account/access.h"
#include "ui/navigator.h"
#include "ui/page_base.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace zatra {

class AccessService;
class AccountService;

// The pay time of the newest free plan period among the enabled periods, then
// the disabled ones; none when no free period has one.
std::optional<QDateTime> newestFreePayTime(const QList<Access> &enabled, const QList<Access> &disabled);

// The home page's daily check-in: an icon and "check_in", shown used for 24
// hours after the last known check-in (a check-in from here, or the newest
// free plan period that AccessService lists). It stays enabled while used: a
// tap still asks the server, whose refusal says so.
//
// The lock is a wall-clock deadline on AppClock: its timer (time-scaled) wakes
// at most once an hour to look again, since a timer stands still while the
// machine sleeps, and the deadline is looked at again when the button is
// shown and when the app becomes active. UI thread only.
class CheckInButton : public PageBase {
    Q_OBJECT
public:
    explicit CheckInButton(QWidget *parent = nullptr);

    // Used for the day: less than 24 hours since the last known check-in.
    bool locked() const { return m_lockedUntil.has_value(); }
    // When the lock ends; none while open.
    std::optional<QDateTime> lockedUntil() const { return m_lockedUntil; }
    // A check-in is under way: further taps do nothing.
    bool busy() const { return m_busy; }

protected:
    void rebuild() override;
    void showEvent(QShowEvent *event) override;

private:
    // Takes the newest free period as the last check-in when it is later,
    // and locks from it; a visitor's button opens at once.
    void updateCheckInLock();
    // Locks for 24 hours from the last check-in (from now without one); opens when that has passed.
    void startLock();
    void armTimer();
    // Opens the button once its deadline has passed, else waits on.
    void checkDeadline();
    void open();
    void tapped();
    QCoro::Task<> onCheckInTap();
    void handleCheckInSuccess();
    void handleCheckInFailure(const std::exception_ptr &error);

    QPointer<AccountService> m_account;
    QPointer<AccessService> m_accesses;
    std::optional<QDateTime> m_lastCheckIn;
    std::optional<QDateTime> m_lockedUntil;
    bool m_busy = false;
    QTimer *m_timer;
    // The loading dialog of the check-in under way.
    ModalHandle m_loading;
    QPushButton *m_button;
};

} // namespace zatra
