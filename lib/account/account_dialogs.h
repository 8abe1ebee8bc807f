#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

namespace zatra {

struct PopupOptions;

// The server's text of a remote key when it gives a non-empty one, else the
// translation of the same key.
QString remoteOrTranslated(const QString &key);

// How a popup tells a request's end: done, refused in a way the user can
// act on, or failed.
enum class ResultLook { success, warning, error };

// Options with the look's header and title colour: a 60-point check in the
// theme colour, the 60-point info icon in dark yellow, or the red error icon
// in red. The title is given as shown.
PopupOptions resultPopupOptions(ResultLook look, const QString &title);

// The popup that tells a user the device was signed out elsewhere.
QWidget *deviceLoggedOutDialog();

// Shows deviceLoggedOutDialog over the root navigator and completes when it
// closes. While one is open, a second call shows none and waits for that one.
QCoro::Task<> showDeviceLoggedOutOnce();

} // namespace zatra
