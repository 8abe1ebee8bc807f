#pragma once

#include <functional>

class QLabel;
class QObject;
class QVariantAnimation;

namespace zatra {

// What the sign-in screens (entry, login) share. Main thread.

// The controller of a screen's LoadingButton: 0 to 1 over 3 s (time-scaled),
// owned by owner; onBack runs each time it has run back to its start.
QVariantAnimation *busyController(QObject *owner, std::function<void()> onBack);
// Runs it forward: work starts.
void startBusyController(QVariantAnimation *controller);
// Runs it back from wherever it stands: work ended.
void endBusyController(QVariantAnimation *controller);

// The screen's title: 26 points, bold, centred, wrapping.
QLabel *screenTitle(const char *objectName);

} // namespace zatra
