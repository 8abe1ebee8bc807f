#pragma once

#include <QColor>
#include <QWidget>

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

    void paint(QPainter &painter, const QSizeF &size) const;
};

// The animated ring inside the home page's connect control, with the
// connection image in its middle. The home page decides every field.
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
    };

    // Takes ownership of child.
    ConnectButton(QWidget *child, Fields fields, QWidget *parent = nullptr);

    // The home page rebuilt the button.
    void setFields(Fields fields);
    const Fields &fields() const { return m_fields; }
    QWidget *child() const { return m_child; }
    // The ring's current angle in radians.
    qreal angle() const;

private:
    QWidget *m_child;
    Fields m_fields;
};

} // namespace zatra
