/*
 * A rounded button whose width is a function of an animation value that it reads but does not
 * drive. Each valueChanged reaches follow, which sets the size limits and then places the label
 * and the ring; while at rest, resizeEvent records the width the layout gave, and the next shrink
 * starts from it. Both children let the mouse through, so a press on them lands on the button.
 * Without a controller, or once it is deleted, the value reads as 0 and the button stays at rest.
 */
#include "ui/loading_button.h"

#include "ui/app_theme.h"
#include "ui/progress_ring.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace zatra {
namespace {

constexpr double shrinkEnd = 0.15;
constexpr int buttonHeight = 50;
constexpr int cornerRadius = 8;
constexpr int ringDiameter = 24;

} // namespace

LoadingButton::LoadingButton(QVariantAnimation *controller, std::function<void()> onPressed, const QString &label, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_onPressed(std::move(onPressed)), m_label(new QLabel(label, this)),
      m_ring(new ProgressRing(this, 1, ringDiameter))
{
    setObjectName(QStringLiteral("loadingButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    m_label->setFont(appFont(20, QFont::Bold));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(false);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ring->setColor(Qt::white);
    m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (controller) connect(controller, &QVariantAnimation::valueChanged, this, &LoadingButton::follow);
    // No valueChanged has come yet, so the size limits and the first placement are set here.
    follow();
}

void LoadingButton::setLabel(const QString &label) { m_label->setText(label); }

// From 400, the value 0.075 gives t = 0.5 and a width of 400 - 350 * 0.5 = 225. Values below 0
// count as 0.
int LoadingButton::widthAt(double value, int restWidth)
{
    if (value >= shrinkEnd) return busyWidth;
    const double t = qMax(0.0, value) / shrinkEnd;
    return int(std::lround(restWidth + (busyWidth - restWidth) * t));
}

double LoadingButton::controllerValue() const { return m_controller ? m_controller->currentValue().toDouble() : 0.0; }

bool LoadingButton::atRest() const { return controllerValue() <= 0.0; }

// At rest the real width decides, so a layout that gives 75 or less shows the ring even while
// idle. From 400 the change comes near the value 0.139.
bool LoadingButton::showsLabel() const { return (atRest() ? width() : widthAt(controllerValue(), m_restWidth)) > labelMinWidth; }

QSize LoadingButton::sizeHint() const { return {atRest() ? fullWidth : widthAt(controllerValue(), m_restWidth), buttonHeight}; }

void LoadingButton::follow()
{
    // At rest the page's layout decides, up to the full width; the shrink starts from there.
    if (atRest()) {
        // Resets both limits, because setFixedSize in the other branch has tied minimum and
        // maximum together.
        setMinimumSize(busyWidth, buttonHeight);
        setMaximumSize(fullWidth, buttonHeight);
    } else {
        setFixedSize(widthAt(controllerValue(), m_restWidth), buttonHeight);
    }
    // A change that leaves the width as it was brings no resizeEvent, so the content is placed
    // here as well.
    placeContent();
}

void LoadingButton::placeContent()
{
    const int w = width();
    const bool label = showsLabel();
    // The label is cut off at the edge rather than wrapped or shrunk.
    m_label->setGeometry(0, 0, w, buttonHeight);
    m_label->setVisible(label);
    m_ring->setGeometry((w - ringDiameter) / 2, (buttonHeight - ringDiameter) / 2, ringDiameter, ringDiameter);
    m_ring->setVisible(!label);
    update();
}

void LoadingButton::resizeEvent(QResizeEvent *event)
{
    // Recorded at rest alone: taking a width from the middle of the animation would shrink the
    // next step from an already shrunken start.
    if (atRest()) m_restWidth = width();
    QWidget::resizeEvent(event);
    placeContent();
}

void LoadingButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(box, appTheme().colors.primary);
}

void LoadingButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the button before the release does not count.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onPressed) m_onPressed();
}

void LoadingButton::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_onPressed) {
        m_onPressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace zatra
