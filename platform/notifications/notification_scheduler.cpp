/*
 * Keeps notifications in memory until they are due and tracks them until they leave the desktop.
 * An entry moves from m_pending through m_showing, while the server's answer is awaited, to
 * m_shown, which maps the server's id back to the app's id and payload. schedule, cancel and
 * showDue each change m_pending and then call rearm, so the one timer follows the earliest entry.
 * Since answers come later, onShown has to check whether the notification is still wanted.
 */
#include "notifications/notification_scheduler.h"

#include "base/bundle.h"
#include "notifications/desktop_notifications.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

NotificationScheduler::NotificationScheduler(DesktopNotifications *desktop, Clock clock, QObject *parent)
    : QObject(parent), m_desktop(desktop), m_clock(std::move(clock)), m_timer(new QTimer(this))
{
    if (!m_clock) m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    m_desktop->setParent(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &NotificationScheduler::showDue);
    connect(m_desktop, &DesktopNotifications::clicked, this, [this](uint serverId) {
        // Server ids not in m_shown, such as those of other programs, are dropped here.
        const auto it = m_shown.constFind(serverId);
        if (it != m_shown.constEnd()) Q_EMIT clicked(it->id, it->payload);
    });
    connect(m_desktop, &DesktopNotifications::closed, this, &NotificationScheduler::onClosed);
}

std::optional<ScheduleRefusal> NotificationScheduler::schedule(const ScheduledNotification &notification)
{
    if (notification.id < std::numeric_limits<qint32>::min() || notification.id > std::numeric_limits<qint32>::max())
        return ScheduleRefusal::idOutOfRange;
    if (!notification.due.isValid() || notification.due <= m_clock()) return ScheduleRefusal::timeNotInFuture;
    // Replaces only a waiting entry; one already on the desktop under the same id stays there.
    m_pending.insert(notification.id, notification);
    rearm();
    return std::nullopt;
}

void NotificationScheduler::cancel(qint64 id)
{
    m_pending.remove(id);
    // An answer still on its way now finds no attempt under the id, and onShown closes what it
    // brings.
    m_showing.remove(id);
    // Goes through the whole table, as an id scheduled again after it was shown can stand under
    // several server ids.
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (it->id != id) {
            ++it;
            continue;
        }
        m_desktop->close(it.key());
        it = m_shown.erase(it);
    }
    rearm();
}

QList<ScheduledNotification> NotificationScheduler::pending() const
{
    QList<ScheduledNotification> all = m_pending.values();
    // values() comes in id order and the sort is stable, so ids 3 and 7 due at the same moment
    // stay 3, 7.
    std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.due < b.due; });
    return all;
}

bool NotificationScheduler::connected() const { return m_desktop->connected(); }

void NotificationScheduler::rearm()
{
    if (m_pending.isEmpty()) {
        m_timer->stop();
        return;
    }
    QDateTime earliest = m_pending.first().due;
    for (const ScheduledNotification &notification : std::as_const(m_pending)) earliest = std::min(earliest, notification.due);
    // For a time 5 minutes ahead the timer runs 60000 ms, showDue finds nothing due and rearm
    // starts the next step. A time already past gives 0 and fires from the event loop. The scale
    // changes the timer alone; showDue still compares with m_clock.
    const qint64 wait = std::clamp<qint64>(m_clock().msecsTo(earliest), 0, stepLimitMs);
    m_timer->start(int(std::lround(double(wait) * timeScale())));
}

void NotificationScheduler::showDue()
{
    const QDateTime now = m_clock();
    QList<ScheduledNotification> due;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        // Leaves m_pending before it is shown, so a show that fails is not tried again.
        due.append(*it);
        it = m_pending.erase(it);
    }
    std::stable_sort(due.begin(), due.end(), [](const auto &a, const auto &b) { return a.due < b.due; });
    for (const ScheduledNotification &notification : std::as_const(due)) show(notification);
    rearm();
}

void NotificationScheduler::show(const ScheduledNotification &notification)
{
    // Counts from 1, so the 0 that m_showing gives for an unknown id matches no attempt.
    const quint64 attempt = ++m_attempts;
    // Has to precede the call below, which may answer at once when there is no bus.
    m_showing.insert(notification.id, attempt);
    const qint64 id = notification.id;
    const QString payload = notification.payload;
    m_desktop->show(notification.title, notification.body,
                    [this, id, attempt, payload](std::optional<uint> serverId) { onShown(id, attempt, payload, serverId); });
}

void NotificationScheduler::onShown(qint64 id, quint64 attempt, const QString &payload, std::optional<uint> serverId)
{
    // If id 5 is shown as attempt 1 and again as attempt 2, the answer to 1 is closed and
    // m_showing keeps 2 for its own answer.
    const bool wanted = m_showing.value(id) == attempt;
    if (wanted) m_showing.remove(id);
    if (!serverId) return;
    if (!wanted) {
        m_desktop->close(*serverId);
        return;
    }
    m_shown.insert(*serverId, Shown{id, payload});
    Q_EMIT shown(id);
}

void NotificationScheduler::onClosed(uint serverId) { m_shown.remove(serverId); }

} // namespace platform
