/*
 * Draws a switch on top of QAbstractButton, which keeps the checked state and handles clicks and
 * keys. Painting derives everything from that state, the focus, the theme and the layout
 * direction, so only the off colour is stored here.
 */
#include "ui/toggle_switch.h"

#include "ui/app_theme.h"

#include <QPainter>

namespace zatra {
namespace {

constexpr int trackWidth = 52;
constexpr int trackHeight = 32;
constexpr int thumbInset = 4;
const QColor neutralTrack(0, 0, 0, 61);

} // namespace

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
}

void ToggleSwitch::setOffColor(std::optional<QColor> color)
{
    m_offColor = std::move(color);
    update();
}

QSize ToggleSwitch::sizeHint() const { return {trackWidth, trackHeight}; }

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = appTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset turns 52 by 32 into a track of 51 by 31, with a radius of 15.5 and a
    // thumb 23 across.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    painter.setPen(hasFocus() ? QPen(theme.textColor, 2) : Qt::NoPen);
    painter.setBrush(isChecked() ? theme.colors.primary : m_offColor.value_or(neutralTrack));
    painter.drawRoundedRect(track, radius, radius);
    // The thumb sits at the end the value names, mirrored in right-to-left text.
    const qreal side = track.height() - 2 * thumbInset;
    // Right-to-left text flips the side: the thumb's x is 24.5 when on and 4.5 when off, and the
    // reverse when mirrored.
    const bool atEnd = isChecked() != (layoutDirection() == Qt::RightToLeft);
    const qreal x = atEnd ? track.right() - thumbInset - side : track.left() + thumbInset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + thumbInset, side, side));
}

} // namespace zatra
