#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTimer;

namespace platform {

class DesktopNotifications;

// One notification waiting for its time.
struct ScheduledNotification {
    qint64 id = 0;
    QString title;
    QString body;
    QDateTime due;
    // Handed back with a click (the link it opens).
    QString payload;
};

// The click that started the app.
struct LaunchClick {
    qint64 id = 0;
    QString payload;
};

// Why a schedule was refused.
enum class ScheduleRefusal { idOutOfRange, timeNotInFuture };

// Local notifications scheduled in this process and shown through the
// desktop's notification service when due. They fire only while the app
// runs. A single timer, re-armed against the wall clock in steps of at most
// a minute, watches the earliest one, so long delays never overflow a timer
// and a suspend delays a due notification by a minute at most; with nothing
// pending no timer runs. Steps are scaled by ZATRA_TIME_SCALE. Main thread.
class NotificationScheduler : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // The scheduler takes the client over. clock: the wall clock (UTC).
    explicit NotificationScheduler(DesktopNotifications *desktop, Clock clock = {}, QObject *parent = nullptr);

    // Takes one notification, replacing a pending one with its id. Refused
    // for an id outside the signed 32-bit range and a time not after now.
    std::optional<ScheduleRefusal> schedule(const ScheduledNotification &notification);
    // Drops a pending notification with the id, and takes one already shown
    // under it (or still being shown) off the desktop.
    void cancel(qint64 id);

    // Earliest first.
    QList<ScheduledNotification> pending() const;
    bool connected() const;
    // A click on a desktop notification cannot start the app here: always none.
    std::optional<LaunchClick> launchDetails() const { return std::nullopt; }

    static constexpr qint64 stepLimitMs = 60 * 1000;

Q_SIGNALS:
    // A notification this run showed was clicked.
    void clicked(qint64 id, const QString &payload);
    // The desktop took the notification and shows it.
    void shown(qint64 id);

private:
    struct Shown {
        qint64 id = 0;
        QString payload;
    };

    void rearm();
    void showDue();
    void show(const ScheduledNotification &notification);
    void onShown(qint64 id, quint64 attempt, const QString &payload, std::optional<uint> serverId);
    void onClosed(uint serverId);

    DesktopNotifications *m_desktop;
    Clock m_clock;
    QTimer *m_timer;
    QMap<qint64, ScheduledNotification> m_pending;
    // The latest show of each id still wanted; a reply for an older one is
    // closed at once (cancelled meanwhile).
    QHash<qint64, quint64> m_showing;
    quint64 m_attempts = 0;
    QHash<uint, Shown> m_shown;
};

} // namespace platform
