#pragma once

#include "core/app/hook_slot.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zatra {

// Where start-up calls into the higher folders (connection, shell). The app
// fills these in before start-up runs; an empty hook does nothing.
struct StartupHooks {
    std::function<void()> registerTunnelService;
    // Starts the tunnel service and refreshes its status once.
    std::function<QCoro::Task<>()> startTunnel;
    // The routing-mode flag for the default analytics parameters.
    std::function<std::optional<bool>()> globalMode;
    std::function<QCoro::Task<>()> setUpNotifications;
    std::function<void()> handleLaunchNotification;
    std::function<QCoro::Task<>()> setUpTray;
    std::function<void()> runAppRoot;

    HookSlots slots() const;
};

StartupHooks &startupHooks();

} // namespace zatra
