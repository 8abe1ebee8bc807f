#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

class QObject;
class QVariantAnimation;

namespace zatra {

// What the account forms (code request, registration) share. Main thread.

// The controller of a form's LoadingButton: 0 to 1 over ms (time-scaled);
// onBack runs once it has run back to its start, when the busy state ends.
QVariantAnimation *busyController(QObject *owner, int ms, std::function<void()> onBack);
// Runs the controller forward (busy) or back (done), from where it stands.
void startBusy(QVariantAnimation *controller);
void endBusy(QVariantAnimation *controller);

// The failure popup of the forms: the red error icon, the title in red and
// the message; completes when it closes.
QCoro::Task<> showFormFailure(QString objectName, QString title, QString message);

} // namespace zatra
