/*
 * Scrolls a text by painting a prepared pixmap side by side at a moving offset. renderText
 * rebuilds the pixmap when text, colour or font changes, step moves the offset by the time since
 * the last step, and paintEvent fills the width with copies. followSight starts and stops the
 * timer and the clock together, so a valid m_moving means the line is moving.
 */
#include "ui/marquee_text.h"

#include "ui/app_theme.h"
#include "ui/view_visibility.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace zatra {
namespace {

// About 30 steps a second: smooth at this speed, light on wake-ups.
constexpr int stepMs = 33;
constexpr int textPixelSize = 16;

} // namespace

MarqueeText::MarqueeText(QWidget *parent) : QWidget(parent), m_color(appTheme().textColor), m_timer(new QTimer(this))
{
    setFont(appFont(textPixelSize));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_timer->setInterval(stepMs);
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, &MarqueeText::step);
    connect(&ViewVisibility::instance(), &ViewVisibility::sightChanged, this, &MarqueeText::followSight);
}

void MarqueeText::setText(const QString &text)
{
    // Setting the same text again must not throw the scroll back to its start.
    if (text == m_text) return;
    m_text = text;
    m_offset = 0;
    // Drops the time that passed under the old text, or the new one would begin a little way in.
    if (m_moving.isValid()) m_moving.restart();
    renderText();
    followSight();
}

void MarqueeText::setTextColor(const QColor &color)
{
    m_color = color;
    renderText();
}

bool MarqueeText::scrolling() const { return m_timer->isActive(); }

QSize MarqueeText::sizeHint() const { return {200, fontMetrics().height()}; }

void MarqueeText::renderText()
{
    // An empty text leaves a null pixmap, which paintEvent takes as nothing to draw.
    m_line = QPixmap();
    if (!m_text.isEmpty()) {
        const qreal ratio = devicePixelRatioF();
        const QFontMetrics metrics = fontMetrics();
        // Sized in device pixels so the text stays sharp: at ratio 2 an advance of 100 makes a
        // pixmap (100 + 1) * 2 = 202 pixels wide. Once the ratio is set, painting and
        // deviceIndependentSize count in logical units.
        m_line = QPixmap(QSize(metrics.horizontalAdvance(m_text) + 1, metrics.height()) * ratio);
        m_line.setDevicePixelRatio(ratio);
        m_line.fill(Qt::transparent);
        QPainter painter(&m_line);
        painter.setFont(font());
        painter.setPen(m_color);
        painter.drawText(QPointF(0, metrics.ascent()), m_text);
    }
    update();
}

void MarqueeText::followSight()
{
    const bool move = !m_text.isEmpty() && inSight(this);
    if (move == m_timer->isActive()) return;
    if (move) {
        m_moving.start();
        m_timer->start();
    } else {
        // Keeps the position it reached, so it goes on from there.
        step();
        // After the step, which does nothing once the clock is invalid. The invalid clock also
        // keeps setText from restarting it while the line rests.
        m_moving.invalidate();
        m_timer->stop();
    }
}

void MarqueeText::step()
{
    if (!m_moving.isValid()) return;
    const qreal period = m_line.deviceIndependentSize().width() + gap;
    m_offset = std::fmod(m_offset + m_moving.restart() * speed / 1000.0, period);
    update();
}

void MarqueeText::paintEvent(QPaintEvent *)
{
    if (m_line.isNull()) return;
    QPainter painter(this);
    const qreal lineWidth = m_line.deviceIndependentSize().width();
    const qreal period = lineWidth + gap;
    const qreal y = (height() - m_line.deviceIndependentSize().height()) / 2.0;
    for (qreal x = -m_offset; x < width(); x += period) painter.drawPixmap(QPointF(x, y), m_line);
}

void MarqueeText::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followSight();
}

void MarqueeText::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    followSight();
}

void MarqueeText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The pixmap still holds the text in the old font.
    if (event->type() == QEvent::FontChange) renderText();
}

void MarqueeText::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped();
    QWidget::mouseReleaseEvent(event);
}

} // namespace zatra
