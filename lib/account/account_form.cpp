/*
 * Supplies the pieces the account forms share: the animation behind a busy button, the title, the
 * password masking with its eye button, and the result popups. A form creates its controller with
 * busyController, starts it with startBusy and turns it round with endBusy; the callback given at
 * creation then marks the end of the busy state.
 */
#include "account/account_form.h"

#include "core/app/app_timer.h"
#include "ui/app_theme.h"
#include "ui/error_icon.h"
#include "ui/icon_catalog.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/ui_constants.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVariantAnimation>

namespace zatra {
namespace {

constexpr int titleSize = 26;
constexpr int successIconSize = 60;
constexpr int eyeSize = 22;

} // namespace

QVariantAnimation *busyController(QObject *owner, int ms, std::function<void()> onBack)
{
    auto *controller = new QVariantAnimation(owner);
    controller->setStartValue(0.0);
    controller->setEndValue(1.0);
    controller->setDuration(scaledMs(ms));
    // finished is emitted at both ends of the run, so the direction tells them apart. With owner
    // as the context, the connection goes away when the owner does.
    QObject::connect(controller, &QVariantAnimation::finished, owner, [controller, onBack = std::move(onBack)] {
        if (controller->direction() == QAbstractAnimation::Backward && onBack) onBack();
    });
    return controller;
}

void startBusy(QVariantAnimation *controller)
{
    controller->setDirection(QAbstractAnimation::Forward);
    controller->start();
}

// Turning a running animation keeps its position: 1200 ms into a forward run, the way back takes
// 1200 ms. One that has already reached its end is stopped and has to be started, and a backward
// start begins at the end value.
void endBusy(QVariantAnimation *controller)
{
    controller->setDirection(QAbstractAnimation::Backward);
    if (controller->state() != QAbstractAnimation::Running) controller->start();
}

QLabel *screenTitle(const char *objectName)
{
    auto *title = new QLabel;
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QLatin1String(objectName));
    title->setFont(appFont(titleSize, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    return title;
}

void maskWithBullets(QLineEdit *field)
{
    field->setEchoMode(QLineEdit::Password);
    // Appended because setStyleSheet replaces the whole sheet and would drop the field's own look;
    // 8226 is the decimal code point of U+2022.
    field->setStyleSheet(field->styleSheet() + QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }"));
}

QToolButton *passwordEye(const char *objectName, QObject *context, std::function<void()> onFlip)
{
    auto *eye = new QToolButton;
    eye->setObjectName(QLatin1String(objectName));
    eye->setAutoRaise(true);
    QObject::connect(eye, &QToolButton::clicked, context, std::move(onFlip));
    return eye;
}

void showPasswordAs(QLineEdit *field, QToolButton *eye, bool clear)
{
    // The echo mode changes what is drawn, not the text held, so flipping loses no input.
    field->setEchoMode(clear ? QLineEdit::Normal : QLineEdit::Password);
    eye->setIcon(IconCatalog::icon(clear ? icon_codes::visibility : icon_codes::visibilityOff, eyeSize, appTheme().textColor));
}

// The strings are taken by value, so they live in the coroutine's frame and not in the caller's
// temporaries.
QCoro::Task<> showFormFailure(QString objectName, QString title, QString message)
{
    PopupOptions options;
    options.header = errorIconLabel();
    options.title = std::move(title);
    options.titleColor = appTheme().colors.error;
    options.message = std::move(message);
    auto *popup = new PopupDialog(options);
    popup->setObjectName(objectName);
    co_await showDialog(popup);
}

QCoro::Task<> showFormSuccess(QString objectName, QString title)
{
    PopupOptions options;
    options.header = IconCatalog::label(icon_codes::checkCircle, successIconSize, appTheme().colors.primary);
    options.title = std::move(title);
    auto *popup = new PopupDialog(options);
    popup->setObjectName(objectName);
    co_await showDialog(popup);
}

} // namespace zatra
