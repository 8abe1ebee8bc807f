#include "ui/qr_image_saver.h"

#include "core/app/app_log.h"
#include "core/app/async.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QSaveFile>
#include <QStandardPaths>

namespace zatra {
namespace {

constexpr int messageLines = 4;

// Never the temporary folder: a fixed name in a shared folder is not the user's file to find.
std::optional<QString> downloadsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) return std::nullopt;
    return folder;
}

bool writeWhole(const QString &path, const QByteArray &bytes)
{
    // A link of that name would have its target replaced: whatever it points at is not the user's image.
    const QFileInfo existing(path);
    if (existing.isSymLink() || (existing.exists() && !existing.isFile())) {
        appLog(QStringLiteral("image save: not writing through ") + path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Flushed and checked first: commit alone may report a buffered write that failed as done.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void showMessage(Navigator *navigator, const QString &text)
{
    if (text.isEmpty() || !navigator) return;
    SnackBarOptions options;
    options.text = text;
    options.maxLines = messageLines;
    showSnackBar(options, navigator);
}

std::optional<QString> writePng(const QByteArray &bytes, const QString &fileName)
{
    const std::optional<QString> folder = downloadsFolder();
    if (!folder) return std::nullopt;
    const QString path = *folder + QLatin1Char('/') + fileName;
    if (!writeWhole(path, bytes)) return std::nullopt;
    return path;
}

} // namespace

std::optional<QByteArray> renderBoundaryPng(QWidget *boundary)
{
    if (!boundary || !boundary->isVisible()) return std::nullopt;
    // Layouts asked for since the last frame first: a rebuild of the turn
    // that opened the save would otherwise be drawn half laid out.
    const QPointer<QWidget> shown(boundary);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (!shown || shown->rect().isEmpty()) return std::nullopt;
    const QPixmap image = shown->grab();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

std::optional<QString> writeQrImage(QWidget *boundary, const QString &fileName)
{
    const std::optional<QByteArray> bytes = renderBoundaryPng(boundary);
    if (!bytes) return std::nullopt;
    return writePng(*bytes, fileName);
}

void saveQrImage(const QrImageSave &save)
{
    const std::optional<QByteArray> bytes = renderBoundaryPng(save.boundary);
    if (!bytes) return;
    const bool saved = writePng(*bytes, save.fileName).has_value();
    if (!save.context) return;
    if (!saved) return showMessage(Navigator::of(save.context), save.failureMessage);
    // The navigator first: closing the modal may take the context with it.
    const QPointer<Navigator> navigator = Navigator::of(save.context);
    Navigator::closeModalOf(save.context);
    if (navigator) showMessage(navigator, save.message);
}

void runQrSave(const std::function<void()> &action)
{
    try {
        if (action) action();
    } catch (...) {
        appLog(QStringLiteral("image save: ") + errorText(std::current_exception()));
    }
}

} // namespace zatra
