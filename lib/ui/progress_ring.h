#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

#include <optional>

class QTimer;

namespace zatra {

// A circular progress indicator: a turning arc without a value, or the share
// of a known value. It animates only while it can be seen.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget *parent = nullptr, int strokeWidth = 4, int diameter = 36);

    int strokeWidth() const { return m_strokeWidth; }
    void setColor(const QColor &color);
    // None turns without a value; else 0..1.
    void setValue(std::optional<double> value);
    std::optional<double> value() const { return m_value; }
    // Whether the arc is turning now (no value, and in sight).
    bool turning() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateAnimation();

    int m_strokeWidth;
    int m_diameter;
    QColor m_color;
    std::optional<double> m_value;
    QTimer *m_timer;
    QElapsedTimer m_clock;
};

} // namespace zatra
