#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QLabel;

namespace zatra {

inline const QString errorIconAsset = QStringLiteral("assets/images/icons/error.png");

// An image of the bundle's assets drawn in one colour over its own shape; a
// null pixmap when the file is missing or outside the assets.
QPixmap tintedAsset(const QString &assetPath, const QColor &color);

// The header of failure popups: the error icon in the theme's error red, centred.
QLabel *errorIconLabel();

} // namespace zatra
