/*
 * Recolours a bundled image through its own transparency and builds the error label from it.
 */
#include "ui/error_icon.h"

#include "ui/alias_assets.h"
#include "ui/app_theme.h"

#include <QLabel>
#include <QPainter>

namespace zatra {

QPixmap tintedAsset(const QString &assetPath, const QColor &color)
{
    QPixmap image(assetFilePath(assetPath).value_or(QString()));
    if (image.isNull()) return image;
    // Drawn in the colour whatever the file's own.
    QPainter tint(&image);
    // SourceIn takes the fill's colour but scales it by the alpha already there, so soft edges
    // stay soft.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(image.rect(), color);
    return image;
}

QLabel *errorIconLabel()
{
    auto *header = new QLabel;
    header->setAlignment(Qt::AlignCenter);
    header->setPixmap(tintedAsset(errorIconAsset, appTheme().colors.error));
    return header;
}

} // namespace zatra
