/*
 * Paints a rounded box and turns a left-button release or an activation key into tapped.
 */
#include "ui/tap_tile.h"

#include "ui/app_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace zatra {

TapTile::TapTile(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab and not by a click, so the ring appears for keyboard users only.
    setFocusPolicy(Qt::TabFocus);
}

void TapTile::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = appTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), theme.tileRadius, theme.tileRadius);
    painter.fillPath(box, theme.tileBackground);
    if (hasFocus()) painter.strokePath(box, QPen(theme.colors.primary, 2));
}

void TapTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the pressed widget even when the pointer has left it, so dragging
    // off the tile cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped();
}

void TapTile::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace zatra
