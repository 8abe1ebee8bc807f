/*
 * Turns show and close into asynchronous D-Bus calls and the server's signals into clicked and
 * closed. A show takes two calls in a row: GetCapabilities decides whether the body is escaped,
 * then notify sends it and hands the server's id to the caller. Both go through call, which builds
 * the message, and whenAnswered, which waits for the reply. Signals are passed on for whatever id
 * they carry, so the receiver has to know its own.
 */
#include "notifications/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace platform {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString defaultAction = QStringLiteral("default");
const QString bodyMarkup = QStringLiteral("body-markup");
// The server's own default display time.
constexpr int serverExpiry = -1;

} // namespace

DesktopNotifications::DesktopNotifications(NotificationSender sender, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_sender(std::move(sender)), m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) return;
    m_bus.connect(service, objectPath, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, objectPath, interface, QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
}

void DesktopNotifications::show(const QString &title, const QString &body, Shown done)
{
    // Here done runs before show returns, so a caller must have its own state ready before
    // calling.
    if (!m_bus.isConnected()) {
        done(std::nullopt);
        return;
    }
    // Asked each time: the server behind the name may have changed.
    whenAnswered(call(QStringLiteral("GetCapabilities")), [this, title, body, done](const QDBusMessage &reply) {
        // An error or a timeout counts as no markup and the notification is still sent, so a
        // silent server uses up two limits, 2 x 3000 ms, before done gets none. With markup "a <
        // b" goes out as "a &lt; b", which the server displays as written.
        const bool markup = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                            && reply.arguments().constFirst().toStringList().contains(bodyMarkup);
        notify(title, markup ? body.toHtmlEscaped() : body, done);
    });
}

void DesktopNotifications::close(uint serverId)
{
    if (!m_bus.isConnected()) return;
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << serverId;
    whenAnswered(message, [](const QDBusMessage &) {});
}

void DesktopNotifications::onActionInvoked(uint serverId, const QString &action)
{
    if (action == defaultAction) Q_EMIT clicked(serverId);
}

void DesktopNotifications::onNotificationClosed(uint serverId, uint) { Q_EMIT closed(serverId); }

QDBusMessage DesktopNotifications::call(const QString &method) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, objectPath, interface, method);
    // Without this the bus could launch a server for the call; now a missing one gives an error
    // reply.
    message.setAutoStartService(false);
    return message;
}

void DesktopNotifications::notify(const QString &title, const QString &body, Shown done)
{
    QDBusMessage message = call(QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), m_sender.desktopEntry}};
    // The order and the exact types form the signature Notify expects, hence uint(0) and not a
    // plain 0. That 0 means a new notification instead of a replacement, and actions go as pairs
    // of key and label.
    message << m_sender.appName << uint(0) << m_sender.icon << title << body << QStringList{defaultAction, QString()} << hints
            << serverExpiry;
    whenAnswered(message, [done](const QDBusMessage &reply) {
        // A timeout arrives as an error message, so it ends in the same branch as a refusal.
        const bool answered = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
        if (answered) done(reply.arguments().constFirst().toUInt());
        else done(std::nullopt);
    });
}

void DesktopNotifications::whenAnswered(const QDBusMessage &message, std::function<void(const QDBusMessage &reply)> answered)
{
    // Owned by this object: a reply after it is gone reaches nobody.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, callLimitMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [answered = std::move(answered)](QDBusPendingCallWatcher *finished) {
        // The watcher is still emitting its signal, so it may not be deleted on the spot; it stays
        // valid for the reply read next.
        finished->deleteLater();
        answered(finished->reply());
    });
}

} // namespace platform
