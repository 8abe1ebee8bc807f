/*
 * Paints the round connect control and the image in its middle, and decides which presses count.
 * The control makes the image and hands it to the ring, which owns it from then on; the ring lies
 * on the control and lets the mouse through, so presses reach the control's own hit test. The
 * setters for image, opacity and glow ask for a repaint only when the value differs from the one
 * held.
 */
#include "connection/connect_control.h"

#include "ui/alias_assets.h"

#include <QPainter>
#include <QRadialGradient>

#include <optional>

namespace zatra {
namespace {

// The ring's own fields that the home page never changes.
constexpr qreal ringSize = 145;
constexpr qreal ringStroke = 6;

} // namespace

ConnectionImage::ConnectionImage(QWidget *parent) : QWidget(parent)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ConnectionImage::setImage(const QString &assetPath)
{
    if (assetPath == m_path) return;
    m_path = assetPath;
    m_pixmap = cachedAssetPixmap(assetPath, QSize(side, side), devicePixelRatioF());
    update();
}

void ConnectionImage::setOpacity(qreal opacity)
{
    if (qFuzzyCompare(opacity, m_opacity)) return;
    m_opacity = opacity;
    update();
}

void ConnectionImage::paintEvent(QPaintEvent *)
{
    if (m_pixmap.isNull()) return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    // Size in layout units, not raw pixels: a pixmap of 184 pixels at ratio 2 counts as 92 and
    // fills the widget exactly.
    const QSizeF size = m_pixmap.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), m_pixmap);
}

ConnectControl::ConnectControl(QWidget *parent) : QAbstractButton(parent), m_image(new ConnectionImage)
{
    setObjectName(QStringLiteral("connectControl"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Room for the glow on both sides: 150 + 2 × 18 = 186.
    const int side = diameter + 2 * glowWidth;
    setFixedSize(side, side);
    ConnectButton::Fields fields;
    fields.size = ringSize;
    fields.strokeWidth = ringStroke;
    m_ring = new ConnectButton(m_image, fields, this);
    m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Centred by the size the ring took (its stroke adds to it), within half a pixel.
    m_ring->move((side - m_ring->width()) / 2, (side - m_ring->height()) / 2);
}

void ConnectControl::setGlow(const std::optional<QColor> &color)
{
    if (color == m_glow) return;
    m_glow = color;
    update();
}

bool ConnectControl::hitButton(const QPoint &pos) const
{
    // Taken from QRectF, since the centre of an integer rectangle is rounded, which would shift
    // the circle by half a pixel or more.
    const QPointF offset = QPointF(pos) - QRectF(rect()).center();
    // Compares squares, so no root is needed; the limit is 75² = 5625. A press 50 right and 50
    // down of the centre gives 5000 and counts, one at 60 and 60 gives 7200 and doesn't.
    return offset.x() * offset.x() + offset.y() * offset.y() <= diameter * diameter / 4.0;
}

void ConnectControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal radius = diameter / 2.0;
    if (m_glow) {
        // A soft halo from the disc's edge outwards.
        QRadialGradient halo(centre, radius + glowWidth);
        // The gradient runs over the whole halo radius, so the disc's edge lies at 75 / 93 ≈ 0.81.
        // The colour is constant up to there and fades out over the outer 18 pixels.
        const qreal edge = radius / (radius + glowWidth);
        QColor inner = *m_glow;
        inner.setAlphaF(0.55);
        QColor outer = *m_glow;
        outer.setAlpha(0);
        halo.setColorAt(0, inner);
        halo.setColorAt(edge, inner);
        halo.setColorAt(1, outer);
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(centre, radius + glowWidth, radius + glowWidth);
    }
    painter.setPen(Qt::NoPen);
    // Drawn after the halo, whose inner part it covers.
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on the line, so a radius one smaller keeps the focus ring
        // inside the disc.
        painter.drawEllipse(centre, radius - 1, radius - 1);
    }
}

} // namespace zatra
