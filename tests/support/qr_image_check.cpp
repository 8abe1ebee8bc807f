/*
 * Points the Downloads folder elsewhere for a test, and compares a drawn QR code with a fresh
 * encoding of the expected text, module by module.
 */
#include "support/qr_image_check.h"

#include <QFile>
#include <QRect>

#include <qrencode.h>

#include <memory>

namespace zatra::test {

// XDG_CONFIG_HOME must name an existing folder, since opening the file does not create one.
bool useDownloads(const QString &homeRelative)
{
    QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
    if (!dirs.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray line = "XDG_DOWNLOAD_DIR=\"$HOME/" + homeRelative.toUtf8() + "\"\n";
    return dirs.write(line) == line.size();
}

bool showsCodeOf(const QImage &image, const QRectF &area, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest size that fits; the drawn code must use level M
    // too, or its modules differ.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code) return false;
    const QRect pixels = QRectF(area.topLeft() * image.devicePixelRatio(), area.size() * image.devicePixelRatio()).toRect();
    const auto dark = [&image](int x, int y) { return qGray(image.pixel(x, y)) < 128; };
    QRect bounds;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            if (dark(x, y)) bounds |= QRect(x, y, 1, 1);
    // Nothing dark in the area means no code was drawn.
    if (bounds.isEmpty()) return false;
    // The finder patterns reach three corners, so the dark bounds span the whole code. With bounds
    // 100 pixels wide and 25 modules, a module is 4 pixels, and columns 0 and 24 are sampled 2 and
    // 98 pixels from the left.
    const double module = double(bounds.width()) / code->width;
    for (int row = 0; row < code->width; ++row) {
        for (int column = 0; column < code->width; ++column) {
            const int x = bounds.left() + int((column + 0.5) * module);
            const int y = bounds.top() + int((row + 0.5) * module);
            if (dark(x, y) != bool(code->data[row * code->width + column] & 1)) return false;
        }
    }
    return true;
}

} // namespace zatra::test
