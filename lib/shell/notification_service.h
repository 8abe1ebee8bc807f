#pragma once

#include "notifications/notification_scheduler.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace zatra {

// What a click on a notification hands back.
struct NotificationClick {
    qint64 id = 0;
    // The notification's link ("url"); empty for none.
    QString payload;
};

// The app's local notifications: the configured list scheduled on the
// in-process scheduler, which shows them through the desktop's service, and
// clicks that open their links. A run of scheduleConfiguredNotifications
// waits for nothing, so one run's cancels and schedules reach the scheduler
// before the next run reads "storedNotifications". Main thread.
class NotificationService : public QObject {
    Q_OBJECT
public:
    using ClickHandler = std::function<void(const NotificationClick &)>;

    // Takes the scheduler over.
    explicit NotificationService(platform::NotificationScheduler *scheduler, QObject *parent = nullptr);

    // Starts listening for clicks; true when the session bus is reachable.
    // The handler is onNotificationClick when none is given.
    bool initialise(ClickHandler onClick = {});
    // Whether the system lets the app notify: none, the desktop has no
    // such setting to ask.
    std::optional<bool> permission() const { return std::nullopt; }
    // After a successful initialise, unless the system says no.
    bool notificationsEnabled() const;

    // Filters "notification_list" and schedules it: the delayed ones
    // recorded before are cancelled first, immediate ones are due 5 s apart
    // from the later of now and launch + 30 s, delayed ones their delay after
    // "appLaunchTime" (dropped when past). Logs "notification_show" for each
    // immediate one scheduled, which is recorded once the desktop shows it and
    // not scheduled again in this run. Nothing without a list or while not enabled.
    void scheduleConfiguredNotifications();
    // Whether the scheduler took it (an id in the signed 32-bit range, a time to come).
    bool scheduleLocalNotification(qint64 id, const std::optional<QString> &title, const std::optional<QString> &body,
                                   const QDateTime &time, const std::optional<QString> &url);
    // One record of "storedNotifications": a delayed one (true) is cancelled.
    void cancelDelayedNotification(const QString &key, bool delayed);

    // Opens the payload (a link leaves the app, a route opens in it) and logs
    // "notification_click" with the title scheduled under the id. Nothing for
    // an empty payload.
    QCoro::Task<> onNotificationClick(NotificationClick click);
    // Runs the click that started the app; a click here cannot start it, so
    // there is never one.
    QCoro::Task<> handleLaunchNotification();

    platform::NotificationScheduler *scheduler() const { return m_scheduler; }

private:
    QDateTime launchTime(const QDateTime &now) const;

    platform::NotificationScheduler *m_scheduler;
    bool m_ready = false;
    bool m_listening = false;
    ClickHandler m_onClick;
    // The title scheduled under each id in this run of the app.
    QHash<qint64, QString> m_titles;
    // Immediate ones scheduled in this run; recorded once the desktop shows them.
    QSet<qint64> m_immediate;
};

// The dialog that sends the user to the system's notification settings.
QWidget *notificationPermissionDialog();
// Shows it over the root navigator while context lives; completes when it closes.
QCoro::Task<> showNotificationPermissionDialog(QWidget *context);
// Its settings action (refused here: no desktop opens that address).
void openNotificationSettings();

} // namespace zatra
