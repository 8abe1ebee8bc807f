/*
 * Holds the process's one set of launch hooks, made on first use, and reports by name which of
 * them have been filled in.
 */
#include "app/launch_hooks.h"

namespace zatra {

LaunchHooks &launchHooks()
{
    static LaunchHooks hooks;
    return hooks;
}

HookSlots LaunchHooks::slots() const
{
    return {{"initNotifications", bool(initNotifications)},
            {"loadTimeZones", bool(loadTimeZones)},
            {"notificationsAllowed", bool(notificationsAllowed)},
            {"showNotificationPermissionDialog", bool(showNotificationPermissionDialog)},
            {"loadAccesses", bool(loadAccesses)}};
}

} // namespace zatra
