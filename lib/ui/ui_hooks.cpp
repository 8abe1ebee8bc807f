/*
 * Holds the process-wide set of hooks, created on first use, and reports by name which are filled.
 */
#include "ui/ui_hooks.h"

namespace zatra {

UiHooks &uiHooks()
{
    static UiHooks hooks;
    return hooks;
}

HookSlots UiHooks::slots() const
{
    // A hook added to UiHooks needs an entry here to be reported.
    return {{"routeStackOf", bool(routeStackOf)},         {"signOut", bool(signOut)},
            {"repairNetwork", bool(repairNetwork)},       {"showNotices", bool(showNotices)},
            {"showBackupDomain", bool(showBackupDomain)}, {"retryHostDiscovery", bool(retryHostDiscovery)},
            {"contactRouteLink", bool(contactRouteLink)}};
}

} // namespace zatra
