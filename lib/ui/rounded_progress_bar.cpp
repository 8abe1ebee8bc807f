/*
 * Paints a rounded track, a fill for the current share and a text on top. setValue stores the
 * target at once and lets an animation carry the drawn share there; shownValue picks between the
 * two, and paintEvent draws what it gives.
 */
#include "ui/rounded_progress_bar.h"

#include "ui/app_theme.h"
#include "ui/view_visibility.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace zatra {
namespace {

constexpr int slideMs = 250;

} // namespace

RoundedProgressBar::RoundedProgressBar(QWidget *parent, int height, int radius)
    : QWidget(parent), m_radius(radius), m_track(appTheme().swatch.value(100)), m_fill(appTheme().colors.primary),
      m_slide(new QVariantAnimation(this))
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(appFont(12, QFont::Bold));
    m_slide->setDuration(slideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void RoundedProgressBar::setValue(double share)
{
    const double target = std::clamp(share, 0.0, 1.0);
    // Read before the stop, after which shownValue would give the old target. A slide from 0.2 to
    // 0.8 caught at 0.5 thus goes on from 0.5.
    const double from = shownValue();
    m_slide->stop();
    m_value = target;
    // Nobody sees a slide in a window the desktop has unmapped: jump instead.
    if (inSight(this) && from != target) {
        m_slide->setStartValue(from);
        m_slide->setEndValue(target);
        m_slide->start();
    }
    // A jump starts no animation, so the repaint has to be asked for here.
    update();
}

double RoundedProgressBar::shownValue() const
{
    return m_slide->state() == QAbstractAnimation::Running ? m_slide->currentValue().toDouble() : m_value;
}

void RoundedProgressBar::setText(const QString &text)
{
    m_text = text;
    update();
}

bool RoundedProgressBar::animating() const { return m_slide->state() == QAbstractAnimation::Running; }

QSize RoundedProgressBar::sizeHint() const { return {200, height()}; }

void RoundedProgressBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Nothing to see: no timer while hidden; the next paint shows the end.
    m_slide->stop();
}

void RoundedProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = rect();
    // At most half the height: the default height 18 and radius 10 give 9, a full half circle.
    const qreal radius = std::min<qreal>(m_radius, bar.height() / 2);
    QPainterPath track;
    track.addRoundedRect(bar, radius, radius);
    painter.fillPath(track, m_track);
    const double share = shownValue();
    if (share > 0) {
        painter.save();
        // A fill narrower than the corners, such as 4 pixels at 2% of 200, would stick out of the
        // track's curve. The restore below lifts the clip before the text is drawn.
        painter.setClipPath(track);
        QPainterPath fill;
        fill.addRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * share, bar.height()), radius, radius);
        painter.fillPath(fill, m_fill);
        painter.restore();
    }
    painter.setPen(appTheme().textColor);
    painter.drawText(bar, Qt::AlignCenter, m_text);
}

} // namespace zatra
