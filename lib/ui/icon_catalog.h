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

// An icon by its code point, which IconCatalog may not be able to draw (it
// then draws an empty slot).
struct IconGlyph {
    uint codePoint = 0;
    // Drawn mirrored in right-to-left text.
    bool mirrored = false;
    bool operator==(const IconGlyph &) const = default;
};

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

// The icon at that size and colour, mirrored when it asks to be in right-to-left
// text; a null pixmap for a size of 0 or less or a code point IconCatalog lacks.
QPixmap iconGlyphPixmap(const IconGlyph &icon, int pixelSize, const QColor &color, Qt::LayoutDirection direction,
                        qreal devicePixelRatio = 1.0);

} // namespace zatra
