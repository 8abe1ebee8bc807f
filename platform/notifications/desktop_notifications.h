#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QDBusMessage;

namespace platform {

// Who the notifications come from, as the desktop shows it.
struct NotificationSender {
    QString appName;
    // A file path or an icon name; empty for none.
    QString icon;
    // The name of the app's .desktop file, without ".desktop".
    QString desktopEntry;
};

// A client of the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Every call is asynchronous with a short time limit and
// never starts a server: with no server on the bus a show fails at once, and a
// silent one fails after the limit, not after the bus's 25 s. Main thread.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    using Shown = std::function<void(std::optional<uint> serverId)>;

    explicit DesktopNotifications(NotificationSender sender, QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject *parent = nullptr);

    // Whether the session bus could be reached (a server may still be missing).
    bool connected() const { return m_bus.isConnected(); }

    // Shows one notification with the "default" action; the body is escaped
    // when the server reads markup. done gets the server's id, or none when
    // no server answered in time or it refused; it is not called once this
    // object is gone.
    void show(const QString &title, const QString &body, Shown done);
    // Takes a shown notification off the desktop; failures are ignored.
    void close(uint serverId);

    static constexpr int callLimitMs = 3000;

Q_SIGNALS:
    // The user clicked the notification (its "default" action).
    void clicked(uint serverId);
    // The server took it away (expired, dismissed, closed, clicked).
    void closed(uint serverId);

private Q_SLOTS:
    void onActionInvoked(uint serverId, const QString &action);
    void onNotificationClosed(uint serverId, uint reason);

private:
    QDBusMessage call(const QString &method) const;
    void notify(const QString &title, const QString &body, Shown done);
    void whenAnswered(const QDBusMessage &message, std::function<void(const QDBusMessage &reply)> answered);

    NotificationSender m_sender;
    QDBusConnection m_bus;
};

} // namespace platform
