#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

namespace zatra {

// The server's text of a remote key when it gives a non-empty one, else the
// translation of the same key.
QString remoteOrTranslated(const QString &key);

// The popup that tells a user the device was signed out elsewhere.
QWidget *deviceLoggedOutDialog();

// Shows deviceLoggedOutDialog over the root navigator and completes when it
// closes. While one is open, a second call shows none and waits for that one.
QCoro::Task<> showDeviceLoggedOutOnce();

} // namespace zatra
