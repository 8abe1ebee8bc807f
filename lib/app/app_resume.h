#pragma once

#include "connection/home_page_state.h"
#include "ui/app_lifecycle.h"

#include <qcoro/qcorotask.h>

#include <chrono>

class QWidget;

namespace zatra {

class HomePageState;

// The minimum intervals of the refreshes on a return.
namespace resume_intervals {
// A user status while the plan has no time left, so that a renewal shows quickly.
inline constexpr std::chrono::seconds statusWithoutTime{15};
inline constexpr std::chrono::seconds status{300};
inline constexpr std::chrono::seconds configuration{60};
inline constexpr int noticeDelayMs = 300;
} // namespace resume_intervals

// The return to the foreground, in its fixed order: the launch time; a silent
// host search when no API host was known at the start; the tunnel state; the
// "app_open" event; then, while the home page is shown, with a host known at
// the start: the switch-off of a connected tunnel without plan time, the
// user status and the server configuration (each within its interval); and,
// still shown: the home notice 300 ms later when home is the current route,
// the hosts' re-check and the host retry timer. Does nothing unless state is
// resumed. Never raises; completes when the waited steps are done.
QCoro::Task<> onAppResumed(HomePageState *home, AppLifecycleState state);

// For as long as home lives: every lifecycle change reaches onAppResumed, and
// every change of the tunnel's connection updates the tray's icon and menu.
void attachHomeHandlers(HomePageState *home);

} // namespace zatra
