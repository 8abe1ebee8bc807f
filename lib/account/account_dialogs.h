#pragma once

#include <qcoro/qcorotask.h>

class QWidget;

namespace zatra {

// The popup that tells a user the device was signed out elsewhere.
QWidget *deviceLoggedOutDialog();

// Shows deviceLoggedOutDialog over the root navigator and completes when it
// closes. While one is open, a second call shows none and waits for that one.
QCoro::Task<> showDeviceLoggedOutOnce();

} // namespace zatra
