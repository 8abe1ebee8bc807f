#include "app/warm_up.h"

#include "ui/icon_catalog.h"
#include "ui/ui_constants.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSslSocket>
#include <QThreadPool>

namespace zatra {

void startWarmUp()
{
    // The global pool waits for its tasks when the application ends.
    QThreadPool::globalInstance()->start([] {
        QSslSocket::supportsSsl();
        QImageReader::supportedImageFormats();
        if (!IconCatalog::fontInstalled()) return;
        // Fonts are shared between threads below Qt's per-thread caches.
        QImage canvas(24, 24, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.setFont(IconCatalog::font(24));
        painter.drawText(canvas.rect(), IconCatalog::ligatureOf(icon_codes::back).value_or(QString()));
    });
}

} // namespace zatra
