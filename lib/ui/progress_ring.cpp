#include "ui/progress_ring.h"

#include "ui/app_theme.h"
#include "ui/view_visibility.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace zatra {
namespace {

// About 30 frames a second: smooth for a ring this small, half the wake-ups
// and repaints (of everything under it, in a transparent dialog) of 60.
constexpr int frameMs = 33;
// One whole turn of the loop: the arc grows and shrinks twice.
constexpr qint64 loopMs = 1333 * 2;

} // namespace

ProgressRing::ProgressRing(QWidget *parent, int strokeWidth, int diameter)
    : QWidget(parent), m_strokeWidth(strokeWidth), m_diameter(diameter), m_color(appTheme().colors.primary), m_timer(new QTimer(this))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer->setInterval(frameMs);
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&ViewVisibility::instance(), &ViewVisibility::sightChanged, this, &ProgressRing::updateAnimation);
}

void ProgressRing::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void ProgressRing::setValue(std::optional<double> value)
{
    m_value = value ? std::optional<double>(std::clamp(*value, 0.0, 1.0)) : std::nullopt;
    updateAnimation();
    update();
}

QSize ProgressRing::sizeHint() const { return {m_diameter, m_diameter}; }

bool ProgressRing::turning() const { return m_timer->isActive(); }

void ProgressRing::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateAnimation();
}

void ProgressRing::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateAnimation();
}

void ProgressRing::updateAnimation()
{
    const bool turn = !m_value && inSight(this);
    if (turn == m_timer->isActive()) return;
    if (!turn) {
        m_timer->stop();
        return;
    }
    if (!m_clock.isValid()) m_clock.start();
    m_timer->start();
}

void ProgressRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = m_strokeWidth / 2.0;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPen pen(m_color, m_strokeWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    // Angles in sixteenths of a degree, counter-clockwise from three o'clock.
    if (m_value) {
        painter.drawArc(ring, 90 * 16, -int(std::round(*m_value * 360 * 16)));
        return;
    }
    // The arc grows and shrinks while the whole ring turns.
    const double t = m_clock.isValid() ? double(m_clock.elapsed() % loopMs) / loopMs : 0.0;
    const double phase = std::fmod(t * 2.0, 1.0);
    const double sweep = 20.0 + 250.0 * (phase < 0.5 ? phase * 2.0 : (1.0 - phase) * 2.0);
    const double head = t * 720.0 + (phase < 0.5 ? 0.0 : 250.0 * (phase - 0.5) * 2.0);
    painter.drawArc(ring, -int(std::round(head * 16)), -int(std::round(sweep * 16)));
}

} // namespace zatra
