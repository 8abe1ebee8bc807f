/*
 * Runs a private D-Bus session bus and a notification server on it, so a test can see what the app
 * shows and act as the desktop. PrivateSessionBus comes first, because it sets the address that
 * NotificationServer connects to in its constructor. start() then claims the service name, calls
 * from the app fill shown and closed, and click() sends a signal back.
 */
#include "support/notification_server.h"

#include <QDBusMessage>

namespace zatra::test {
namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString connectionName = QStringLiteral("test-notification-server");
constexpr uint closedByCall = 3;

constexpr int daemonWaitMs = 5000;

} // namespace

PrivateSessionBus::PrivateSessionBus()
{
    // Without --nofork the daemon would leave this QProcess, and the destructor could not stop it.
    // The address is printed to descriptor 1, standard output, where it is read below.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(daemonWaitMs)) return;
    // Goes on while output arrives without a full line, and ends at a newline, on a timeout or
    // when the daemon exits. With no line the address stays empty and started() is false.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(daemonWaitMs)) {}
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (!m_address.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_daemon.state() == QProcess::NotRunning) return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(daemonWaitMs)) m_daemon.kill();
    m_daemon.waitForFinished(daemonWaitMs);
}

// The named connection is separate from the shared session bus connection, so the app's calls
// really cross the bus.
NotificationServer::NotificationServer(QStringList capabilities)
    : m_capabilities(std::move(capabilities)), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
{}

NotificationServer::~NotificationServer()
{
    m_bus.unregisterObject(objectPath);
    m_bus.unregisterService(serviceName);
    QDBusConnection::disconnectFromBus(connectionName);
}

bool NotificationServer::start()
{
    // The object is in place before the name is taken, so a client that sees the name can call it
    // at once.
    return m_bus.isConnected() && m_bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots)
           && m_bus.registerService(serviceName);
}

void NotificationServer::click(uint id)
{
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, serviceName, QStringLiteral("ActionInvoked"));
    signal << id << QStringLiteral("default");
    m_bus.send(signal);
}

QStringList NotificationServer::GetCapabilities() { return m_capabilities; }

uint NotificationServer::Notify(const QString &appName, uint, const QString &icon, const QString &summary, const QString &body,
                                const QStringList &actions, const QVariantMap &hints, int)
{
    if (silent) {
        // Tells Qt to send no reply, so the 0 below never reaches the caller. A silent call is not
        // added to shown either.
        setDelayedReply(true);
        return 0;
    }
    // Ids start at 1 and the id to replace is ignored, so a replacing call is recorded as a new
    // notification.
    shown.append(Notification{++m_lastId, appName, icon, summary, body, actions, hints});
    return m_lastId;
}

// Sends the signal for whatever id it is given, shown or not.
void NotificationServer::CloseNotification(uint id)
{
    closed.append(id);
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, serviceName, QStringLiteral("NotificationClosed"));
    signal << id << closedByCall;
    m_bus.send(signal);
}

QString NotificationServer::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("Zatra tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("test-notification-server");
}

} // namespace zatra::test
