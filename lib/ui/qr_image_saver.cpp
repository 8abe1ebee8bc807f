#include "ui/qr_image_saver.h"

#include "core/app/app_log.h"
#include "core/app/async.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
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
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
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
    const std::optional<QString> folder = downloadsFolder();
    if (!folder) return std::nullopt;
    const QString path = *folder + QLatin1Char('/') + fileName;
    if (!writeWhole(path, *bytes)) return std::nullopt;
    return path;
}

void saveQrImage(const QrImageSave &save)
{
    if (!writeQrImage(save.boundary, save.fileName) || !save.context) return;
    Navigator *navigator = Navigator::of(save.context);
    Navigator::closeModalOf(save.context);
    if (save.message.isEmpty() || !navigator) return;
    SnackBarOptions options;
    options.text = save.message;
    options.maxLines = messageLines;
    showSnackBar(options, navigator);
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
