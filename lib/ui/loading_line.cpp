/*
 * Paints a pale track and a segment whose place is computed from elapsed time, so a late tick
 * makes a longer step instead of slowing the line. The timer merely asks for repaints; showing,
 * hiding and sightChanged all lead to followSight, which runs it while the line is in sight.
 */
#include "ui/loading_line.h"

#include "ui/app_theme.h"
#include "ui/view_visibility.h"

#include <QPainter>
#include <QTimer>

namespace zatra {
namespace {

// About 30 frames a second, as the progress ring.
constexpr int frameMs = 33;
// One pass of the segment from the left edge out past the right one.
constexpr qint64 passMs = 1500;
constexpr qreal segmentShare = 0.3;

} // namespace

LoadingLine::LoadingLine(int height, QWidget *parent) : QProgressBar(parent), m_timer(new QTimer(this))
{
    setRange(0, 0);
    setTextVisible(false);
    setFixedHeight(height);
    m_timer->setInterval(frameMs);
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&ViewVisibility::instance(), &ViewVisibility::sightChanged, this, &LoadingLine::followSight);
}

bool LoadingLine::sliding() const { return m_timer->isActive(); }

void LoadingLine::followSight()
{
    const bool move = inSight(this);
    if (move == m_timer->isActive()) return;
    if (!move) {
        m_timer->stop();
        return;
    }
    // Started once and left running through pauses, so the segment reappears where the elapsed
    // time puts it.
    if (!m_clock.isValid()) m_clock.start();
    m_timer->start();
}

void LoadingLine::showEvent(QShowEvent *event)
{
    QProgressBar::showEvent(event);
    followSight();
}

void LoadingLine::hideEvent(QHideEvent *event)
{
    QProgressBar::hideEvent(event);
    followSight();
}

void LoadingLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor track = appTheme().colors.primary;
    track.setAlphaF(0.25);
    painter.fillRect(rect(), track);
    const qreal phase = m_clock.isValid() ? qreal(m_clock.elapsed() % passMs) / passMs : 0.0;
    const qreal segment = width() * segmentShare;
    // With a width of 100 the segment is 30 wide: phase 0 puts it at -30, 0.5 at 35, and close to
    // 1 it nears 100. Both ends lie outside the line, so the jump back is not seen.
    const qreal left = phase * (width() + segment) - segment;
    painter.fillRect(QRectF(left, 0, segment, height()), appTheme().colors.primary);
}

} // namespace zatra
