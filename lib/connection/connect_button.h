#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

#include <optional>

class QAbstractAnimation;
class QPainter;
class QSizeF;

namespace zatra {

// Draws the ring of arc segments around the connection image.
struct SegmentRingPainter {
    QColor colour;
    qreal strokeWidth = 6;
    // Radians, clockwise on screen from the positive x-axis.
    qreal angle = 0;
    int segmentCount = 12;

    // The ring about the canvas's centre, its radius half the shorter side:
    // segment i starts at 2π·i/n + angle and sweeps π/n − n/100 (negative
    // from n = 18 on, so those arcs run backwards), with round ends.
    void paint(QPainter &painter, const QSizeF &size) const;
};

// The ring's controller: a phase of 0..1 that passes once every three
// seconds while it repeats and stands where it is when stopped. It counts on
// the time it is given, not on ticks, so a ring that was not drawn for a while
// (its window out of sight) shows the right angle at its next frame.
class RingRotation {
public:
    static constexpr qint64 periodMs = 3000;

    // Repeats from the phase reached, without end.
    void repeat(qint64 nowMs);
    // Stands at the phase reached.
    void stop(qint64 nowMs);
    bool repeating() const { return m_since.has_value(); }
    // The range: −π to π, or π to −π when reverse (one turn counter-clockwise).
    void setReverse(bool reverse) { m_reverse = reverse; }
    bool reverse() const { return m_reverse; }

    qreal phaseAt(qint64 nowMs) const;
    qreal angleAt(qint64 nowMs) const;

private:
    qreal m_phase = 0;
    // Since when it repeats, from m_phase.
    std::optional<qint64> m_since;
    bool m_reverse = false;
};

// The animated ring inside the home page's connect control, with the
// connection image in its middle. The home page decides every field.
//
// The widget is the ring's box of size × size plus half the stroke on each
// side, which the ring draws beyond its radius. It repaints on each frame only
// while the ring turns and can be seen: no timer runs for a ring that stands
// still, nor for one whose window is hidden. It takes no clicks of its own.
// UI thread only.
class ConnectButton : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        QColor colour;
        qreal size = 145;
        qreal strokeWidth = 6;
        int segmentCount = 12;
        // Turning while a start or a stop runs; backwards while stopping.
        bool turning = false;
        bool reverse = false;
        // The space below the child, which lifts it off the ring's centre.
        qreal bottomInset = 6;
    };

    // Takes ownership of child.
    ConnectButton(QWidget *child, Fields fields, QWidget *parent = nullptr);

    // The home page rebuilt the button. A change of turning or reverse starts
    // or stops the turn: stopping keeps the angle reached; turning again, or
    // with the other direction, goes on from the phase reached.
    void setFields(Fields fields);
    const Fields &fields() const { return m_fields; }
    QWidget *child() const { return m_child; }
    // The ring's current angle in radians.
    qreal angle() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    class RingView;

    void applySize();
    // Frames run exactly while the ring turns in sight.
    void followSight();
    SegmentRingPainter ringPainter() const;

    QWidget *m_child;
    Fields m_fields;
    RingRotation m_rotation;
    QElapsedTimer m_clock;
    RingView *m_ring;
    QAbstractAnimation *m_frames;
};

} // namespace zatra
