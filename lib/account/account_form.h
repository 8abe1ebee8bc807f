#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QLineEdit;
class QObject;
class QToolButton;
class QVariantAnimation;

namespace zatra {

// What the account forms (code request, login, registration) share. Main thread.

// How long a form's button takes to shrink to its ring.
inline constexpr int formBusyMs = 3000;

// The controller of a form's LoadingButton: 0 to 1 over ms (time-scaled);
// onBack runs once it has run back to its start, when the busy state ends.
QVariantAnimation *busyController(QObject *owner, int ms, std::function<void()> onBack);
// Runs the controller forward (busy) or back (done), from where it stands.
void startBusy(QVariantAnimation *controller);
void endBusy(QVariantAnimation *controller);

// The form's title: 26 points, bold, centred, wrapping.
QLabel *screenTitle(const char *objectName);

// Masks a password field with the bullet "•" whatever the style's own
// character; call after the field's own style sheet is set.
void maskWithBullets(QLineEdit *field);

// The eye beside a password field, clicked or pressed with Space from the
// keyboard to flip between the field masked and in clear; onFlip flips what
// the page keeps, which showPasswordAs then draws.
QToolButton *passwordEye(const char *objectName, QObject *context, std::function<void()> onFlip);
// The field in clear or masked, and the eye's icon to say which.
void showPasswordAs(QLineEdit *field, QToolButton *eye, bool clear);

// The failure popup of the forms: the red error icon, the title in red and
// the message; completes when it closes.
QCoro::Task<> showFormFailure(QString objectName, QString title, QString message);

// The success popup of the account pages: the check icon in the theme colour
// over the title, with the popup's dismiss button; completes when it closes.
QCoro::Task<> showFormSuccess(QString objectName, QString title);

} // namespace zatra
