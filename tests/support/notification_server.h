#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

namespace zatra::test {

// A session bus of the test's own (a dbus-daemon it runs), so tests running
// side by side never meet on the notification server's name. Make it before
// anything in the process uses the session bus: it points
// DBUS_SESSION_BUS_ADDRESS at itself.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    bool started() const { return !m_address.isEmpty(); }

private:
    QProcess m_daemon;
    QString m_address;
};

// A desktop notification server on its own connection to the session bus:
// it records Notify and CloseNotification and can click a notification. With
// silent set it never answers Notify. Owns org.freedesktop.Notifications
// from start() until it is destroyed.
class NotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        uint id = 0;
        QString appName;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit NotificationServer(QStringList capabilities = {});
    ~NotificationServer() override;

    // False when the bus cannot be reached or the name is taken.
    bool start();
    // ActionInvoked with "default", as a click on the notification sends it.
    void click(uint id);

    QList<Notification> shown;
    QList<uint> closed;
    bool silent = false;

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

private:
    QStringList m_capabilities;
    QDBusConnection m_bus;
    uint m_lastId = 0;
};

} // namespace zatra::test
