#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QTimer;

namespace zatra {

// One line of text that scrolls from right to left without end, with a gap
// between repeats. The text is drawn once into a pixmap; each step only
// moves it. The step timer runs only while the line can be seen (shown in a
// window that can be seen), so a hidden window or a covered page costs
// nothing. A tap emits tapped. Main thread.
class MarqueeText : public QWidget {
    Q_OBJECT
public:
    static constexpr int gap = 100;
    // Scrolling speed in pixels per second.
    static constexpr int speed = 40;

    explicit MarqueeText(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setTextColor(const QColor &color);
    // Whether the line is moving now.
    bool scrolling() const;
    QSize sizeHint() const override;

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void renderText();
    void followSight();
    void step();

    QString m_text;
    QColor m_color;
    QPixmap m_line;
    // The scroll position at the last stop, and since when it moves again.
    qreal m_offset = 0;
    QElapsedTimer m_moving;
    QTimer *m_timer;
};

} // namespace zatra
