/*
 * Draws a ring of arcs around a child widget and turns it by the clock. A frame tick carries no
 * angle, it only asks for a repaint; the paint then reads the elapsed time, which RingRotation
 * turns into a phase and an angle. Changed fields, show and hide events and the sight signal all
 * lead to followSight(), the one place that starts or stops the ticker. The constructor makes the
 * layout, the ring view and the ticker before it calls applySize(), which uses the first two.
 */
#include "connection/connect_button.h"

#include "ui/view_visibility.h"

#include <QAbstractAnimation>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cmath>
#include <functional>

namespace zatra {
namespace {

// Calls back on every animation frame of the app (the unified animation
// timer), without end, until it is stopped.
class FrameTicker final : public QAbstractAnimation {
public:
    FrameTicker(std::function<void()> onFrame, QObject *parent) : QAbstractAnimation(parent), m_onFrame(std::move(onFrame)) {}
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override { m_onFrame(); }

private:
    std::function<void()> m_onFrame;
};

// Half the stroke, rounded up to whole pixels so the outer edge isn't cut off: 6 gives 3, and 5
// gives 3 as well.
int strokeMargin(qreal strokeWidth) { return int(std::ceil(strokeWidth / 2)); }

} // namespace

void SegmentRingPainter::paint(QPainter &painter, const QSizeF &size) const
{
    // A count of zero would divide by zero below.
    if (segmentCount <= 0) return;
    QPen pen(colour, strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF centre(size.width() / 2, size.height() / 2);
    const qreal radius = std::min(size.width(), size.height()) / 2;
    const QRectF square(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    const int n = segmentCount;
    // With 12 segments the starts lie 30° apart and each sweep is π/12 − 0.12 ≈ 0.142 radians,
    // about 8.1°, before the round ends add to it.
    const qreal sweep = M_PI / n - n / 100.0;
    // Qt counts degrees counter-clockwise on the screen; these angles grow clockwise.
    QPainterPath arcs;
    for (int i = 0; i < n; ++i) {
        const qreal start = 2 * M_PI * i / n + angle;
        // Begins a new subpath; without it arcTo would draw a straight line from the end of the
        // previous arc.
        arcs.arcMoveTo(square, -qRadiansToDegrees(start));
        arcs.arcTo(square, -qRadiansToDegrees(start), -qRadiansToDegrees(sweep));
    }
    painter.drawPath(arcs);
    painter.restore();
}

void RingRotation::repeat(qint64 nowMs)
{
    // The phase must be taken before m_since is overwritten, since phaseAt() counts from the old
    // start. Repeating from 0 ms and again at 750 ms stores phase 0.25, and at 1500 ms the phase
    // is 0.5, as if nothing had happened.
    m_phase = phaseAt(nowMs);
    m_since = nowMs;
}

void RingRotation::stop(qint64 nowMs)
{
    m_phase = phaseAt(nowMs);
    m_since.reset();
}

qreal RingRotation::phaseAt(qint64 nowMs) const
{
    if (!m_since) return m_phase;
    // A time before the start counts as no time passed, so the phase can't fall below the stored
    // one. The remainder below wraps full turns: from phase 0.9, 600 ms add 0.2 and give 0.1.
    const qreal passed = qreal(std::max<qint64>(nowMs - *m_since, 0)) / periodMs;
    return std::fmod(m_phase + passed, 1.0);
}

qreal RingRotation::angleAt(qint64 nowMs) const
{
    const qreal direction = m_reverse ? -1 : 1;
    // Forwards, phase 0 is −π, 0.25 is −π/2 and 0.5 is 0. In reverse the signs flip, so the same
    // phase 0.25 stands at π/2.
    return -M_PI * direction + 2 * M_PI * direction * phaseAt(nowMs);
}

// The painting area over the child.
class ConnectButton::RingView : public QWidget {
public:
    explicit RingView(ConnectButton *button) : QWidget(button), m_button(button)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Shifts the ring inwards by the margin, so the half of the stroke that lies outside the
        // radius still falls within the widget.
        const qreal margin = strokeMargin(m_button->m_fields.strokeWidth);
        painter.translate(margin, margin);
        const qreal side = m_button->m_fields.size;
        m_button->ringPainter().paint(painter, QSizeF(side, side));
    }

private:
    ConnectButton *m_button;
};

ConnectButton::ConnectButton(QWidget *child, Fields fields, QWidget *parent)
    : QWidget(parent), m_child(child), m_fields(std::move(fields)), m_ring(nullptr), m_frames(nullptr)
{
    m_clock.start();
    auto *layout = new QGridLayout(this);
    if (m_child) layout->addWidget(m_child, 0, 0, Qt::AlignCenter);
    // Made after the child, so the ring is drawn over it.
    m_ring = new RingView(this);
    m_frames = new FrameTicker([this] { m_ring->update(); }, this);
    connect(&ViewVisibility::instance(), &ViewVisibility::sightChanged, this, &ConnectButton::followSight);
    applySize();
    m_rotation.setReverse(m_fields.reverse);
    // Only the rotation starts here; the frames wait for a followSight() that finds the button in
    // sight.
    if (m_fields.turning) m_rotation.repeat(m_clock.elapsed());
}

void ConnectButton::setFields(Fields fields)
{
    // Both comparisons need the old fields, so they come before the move.
    const bool turningChanged = fields.turning != m_fields.turning;
    const bool reverseChanged = fields.reverse != m_fields.reverse;
    m_fields = std::move(fields);
    applySize();
    if (turningChanged || reverseChanged) {
        const qint64 now = m_clock.elapsed();
        if (!m_fields.turning) {
            // The direction is left as it was, even if reverse changed in the same call: flipping
            // it would make the resting ring jump to the mirrored angle. The next start sets it.
            m_rotation.stop(now);
        } else {
            m_rotation.setReverse(m_fields.reverse);
            m_rotation.repeat(now);
        }
    }
    followSight();
    m_ring->update();
}

qreal ConnectButton::angle() const { return m_rotation.angleAt(m_clock.elapsed()); }

void ConnectButton::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followSight();
}

void ConnectButton::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    followSight();
}

void ConnectButton::applySize()
{
    const int margin = strokeMargin(m_fields.strokeWidth);
    // With the default fields, 145 plus 3 on each side gives 151.
    const int side = int(std::ceil(m_fields.size)) + 2 * margin;
    setFixedSize(side, side);
    // The child is centred in what the margins leave, so it rises by half the inset: an inset of 6
    // lifts it 3 pixels.
    layout()->setContentsMargins(margin, margin, margin, margin + int(std::round(m_fields.bottomInset)));
    m_ring->setGeometry(rect());
}

void ConnectButton::followSight()
{
    // Visibility stops the frames but not the rotation, whose phase follows the clock.
    const bool run = m_rotation.repeating() && inSight(this);
    if (run && m_frames->state() != QAbstractAnimation::Running) m_frames->start();
    if (!run && m_frames->state() != QAbstractAnimation::Stopped) m_frames->stop();
    // Back in sight, the ring shows the angle it has reached meanwhile.
    if (run) m_ring->update();
}

SegmentRingPainter ConnectButton::ringPainter() const
{
    SegmentRingPainter painter;
    painter.colour = m_fields.colour;
    painter.strokeWidth = m_fields.strokeWidth;
    painter.angle = angle();
    painter.segmentCount = m_fields.segmentCount;
    return painter;
}

} // namespace zatra
