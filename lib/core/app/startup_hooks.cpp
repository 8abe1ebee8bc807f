/*
 * Keeps one set of start-up hooks for the whole process, built on first use, and can list each
 * hook's name with whether it is filled, without calling it.
 */
#include "core/app/startup_hooks.h"

namespace zatra {

StartupHooks &startupHooks()
{
    static StartupHooks hooks;
    return hooks;
}

HookSlots StartupHooks::slots() const
{
    return {{"registerTunnelService", bool(registerTunnelService)},
            {"startTunnel", bool(startTunnel)},
            {"globalMode", bool(globalMode)},
            {"setUpNotifications", bool(setUpNotifications)},
            {"handleLaunchNotification", bool(handleLaunchNotification)},
            {"setUpTray", bool(setUpTray)},
            {"runAppRoot", bool(runAppRoot)}};
}

} // namespace zatra
