#pragma once

#include "ui/tap_tile.h"

#include <QColor>

#include <optional>

class QLabel;

namespace zatra {

// A status tile of the kit: a tile holding an icon above centred lines (a
// caption, a value and an optional detail line below it). Texts are plain.
class StatusTile : public TapTile {
    Q_OBJECT
public:
    struct Line {
        Line(QString text, int pixelSize, std::optional<QColor> color = std::nullopt)
            : text(std::move(text)), pixelSize(pixelSize), color(std::move(color))
        {}
        QString text;
        int pixelSize;
        // None: the theme's text colour.
        std::optional<QColor> color;
    };

    explicit StatusTile(int minimumWidth, QWidget *parent = nullptr);

    // A Material Icons code point in the icon catalog.
    void setIcon(uint codePoint, const QColor &color);
    void setCaption(const Line &line);
    void setValue(const Line &line);
    // None hides the detail line.
    void setDetail(const std::optional<Line> &line);

private:
    static void apply(QLabel *label, const Line &line);

    QLabel *m_icon;
    QLabel *m_caption;
    QLabel *m_value;
    QLabel *m_detail;
};

} // namespace zatra
