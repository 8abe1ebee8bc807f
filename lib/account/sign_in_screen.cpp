/*
 * Gives the sign-in screens their title and the animation behind their busy state. One controller
 * serves a whole screen: startBusyController runs it forward, endBusyController turns it round,
 * and its arrival back at 0 calls onBack.
 */
#include "account/sign_in_screen.h"

#include "core/app/app_timer.h"
#include "ui/app_theme.h"

#include <QLabel>
#include <QVariantAnimation>

namespace zatra {
namespace {

constexpr int controllerMs = 3000;
constexpr int titleSize = 26;

} // namespace

QVariantAnimation *busyController(QObject *owner, std::function<void()> onBack)
{
    auto *controller = new QVariantAnimation(owner);
    controller->setStartValue(0.0);
    controller->setEndValue(1.0);
    controller->setDuration(scaledMs(controllerMs));
    QObject::connect(controller, &QVariantAnimation::finished, owner, [controller, onBack = std::move(onBack)] {
        // finished is emitted at either end, so the direction tells the return from the forward
        // run.
        if (controller->direction() == QAbstractAnimation::Backward && onBack) onBack();
    });
    return controller;
}

void startBusyController(QVariantAnimation *controller)
{
    controller->setDirection(QAbstractAnimation::Forward);
    controller->start();
}

void endBusyController(QVariantAnimation *controller)
{
    controller->setDirection(QAbstractAnimation::Backward);
    // A running animation turns where it stands: ended 1 s into an unscaled 3 s, it is back after
    // about 1 s. A stopped one needs start(), which begins at the end value when the direction is
    // Backward.
    if (controller->state() != QAbstractAnimation::Running) controller->start();
}

QLabel *screenTitle(const char *objectName)
{
    auto *title = new QLabel;
    title->setObjectName(QLatin1String(objectName));
    title->setFont(appFont(titleSize, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    return title;
}

} // namespace zatra
