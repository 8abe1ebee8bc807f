#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QLabel;

namespace zatra {

// A status tile of the kit: a light box with rounded corners holding an
// icon above centred lines (a caption, a value and an optional detail line
// below it). A tap or Space/Enter emits tapped. Texts are plain.
class StatusTile : public QWidget {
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

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    static void apply(QLabel *label, const Line &line);

    QLabel *m_icon;
    QLabel *m_caption;
    QLabel *m_value;
    QLabel *m_detail;
};

} // namespace zatra
