#include "support/notification_server.h"

#include <QDBusMessage>

namespace zatra::test {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kConnection = QStringLiteral("test-notification-server");
constexpr uint kClosedByCall = 3;

constexpr int kDaemonWaitMs = 5000;

} // namespace

PrivateSessionBus::PrivateSessionBus()
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(kDaemonWaitMs)) return;
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(kDaemonWaitMs)) {}
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (!m_address.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_daemon.state() == QProcess::NotRunning) return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(kDaemonWaitMs)) m_daemon.kill();
    m_daemon.waitForFinished(kDaemonWaitMs);
}

NotificationServer::NotificationServer(QStringList capabilities)
    : m_capabilities(std::move(capabilities)), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection))
{}

NotificationServer::~NotificationServer()
{
    m_bus.unregisterObject(kPath);
    m_bus.unregisterService(kService);
    QDBusConnection::disconnectFromBus(kConnection);
}

bool NotificationServer::start()
{
    return m_bus.isConnected() && m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) && m_bus.registerService(kService);
}

void NotificationServer::click(uint id)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    signal << id << QStringLiteral("default");
    m_bus.send(signal);
}

QStringList NotificationServer::GetCapabilities() { return m_capabilities; }

uint NotificationServer::Notify(const QString &appName, uint, const QString &icon, const QString &summary, const QString &body,
                                const QStringList &actions, const QVariantMap &hints, int)
{
    if (silent) {
        setDelayedReply(true);
        return 0;
    }
    shown.append(Notification{++m_lastId, appName, icon, summary, body, actions, hints});
    return m_lastId;
}

void NotificationServer::CloseNotification(uint id)
{
    closed.append(id);
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("NotificationClosed"));
    signal << id << kClosedByCall;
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
