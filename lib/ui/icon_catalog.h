#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

namespace zatra {

// The app names icons by Material Icons code points; they are drawn with the
// installed "Material Icons" font through its ligature names, so one table
// decides which code points the app can show. An unknown code point shows no
// icon.
class IconCatalog {
public:
    static std::optional<QString> ligatureOf(uint codePoint);
    static QString fontFamily();
    static bool fontInstalled();
    static QFont font(int pixelSize);

    // A label of pixelSize square drawing the icon; empty for an unknown code point.
    static QLabel *label(uint codePoint, int pixelSize, const QColor &color, QWidget *parent = nullptr);
    static void setIcon(QLabel *label, uint codePoint, int pixelSize, const QColor &color);
    // A null pixmap for an unknown code point.
    static QPixmap pixmap(uint codePoint, int pixelSize, const QColor &color, qreal devicePixelRatio = 1.0);
    static QIcon icon(uint codePoint, int pixelSize, const QColor &color);
};

} // namespace zatra
