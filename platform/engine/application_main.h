#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace engine {

class AppDelegateBase;
class Window;

// The application loop: makes the application, the delegate and the main
// window (as a main interface file would), wakes the window and runs the loop.
// A second launch for the same user does not start a second app: it asks the
// running one to reopen, carrying any link it was given.
int applicationMain(int argc, char **argv, std::function<AppDelegateBase *()> makeDelegate, std::function<Window *()> makeWindow);

// Where a second launch finds the running app: in XDG_RUNTIME_DIR, or without
// one in a folder of this user's own under the temporary folder, made with
// mode 0700. Empty when neither is safe to use (a folder of another owner, or
// not a folder): the app then runs without a reopen server.
QString reopenSocketPath();

// The application's own windows: its main window, not the top-level windows
// Qt makes for itself (an XEmbed tray icon is one, shown all the time).
QList<QWidget *> appWindows();
// Whether one of appWindows is in sight (shown and not minimised).
bool anyWindowVisible();

} // namespace engine
