#include "filemanager/file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace platform {
namespace {

const QString service = QStringLiteral("org.freedesktop.FileManager1");
const QString objectPath = QStringLiteral("/org/freedesktop/FileManager1");

} // namespace

QCoro::Task<bool> showInFileManager(QString path, int limitMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return false;
    QDBusMessage message = QDBusMessage::createMethodCall(service, objectPath, service, QStringLiteral("ShowItems"));
    // The URIs to select and a start-up notification id, which the app has none of.
    message << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Owned here: a timed-out call still finishes, with an error reply.
    const auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(message, limitMs));
    co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_return watcher->reply().type() == QDBusMessage::ReplyMessage;
}

} // namespace platform
