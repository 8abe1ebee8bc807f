#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace zatra {

// A horizontal bar with rounded ends, filled to a share of 0..1, with a text
// centred over it. A change of the share slides the fill to it; the slide
// runs only while the bar is visible (hidden, it jumps to the end and no
// timer runs). Main thread.
class RoundedProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit RoundedProgressBar(QWidget *parent = nullptr, int height = 18, int radius = 10);

    void setValue(double share);
    // The share the bar is heading to.
    double value() const { return m_value; }
    // The share drawn now.
    double shownValue() const;
    void setText(const QString &text);
    QString text() const { return m_text; }
    bool animating() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_radius;
    double m_value = 0;
    QString m_text;
    QColor m_track;
    QColor m_fill;
    QVariantAnimation *m_slide;
};

} // namespace zatra
