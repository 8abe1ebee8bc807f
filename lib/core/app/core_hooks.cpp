/*
 * Keeps one shared set of hooks, built empty on first use, and lists which of them have been
 * filled.
 */
#include "core/app/core_hooks.h"

namespace zatra {

CoreHooks &coreHooks()
{
    static CoreHooks hooks;
    return hooks;
}

HookSlots CoreHooks::slots() const
{
    // The names are paired with their members by hand, so a hook added to the struct needs a row
    // here too, or its being empty goes unnoticed.
    return {{"rootLocaleService", bool(rootLocaleService)},     {"rootUserTypeName", bool(rootUserTypeName)},
            {"rootUserSignedIn", bool(rootUserSignedIn)},       {"rootUserIdentity", bool(rootUserIdentity)},
            {"showDeviceLoggedOut", bool(showDeviceLoggedOut)}, {"signOutKeepingToken", bool(signOutKeepingToken)},
            {"loadMenusFromConfig", bool(loadMenusFromConfig)}, {"loadAds", bool(loadAds)},
            {"loadRegionNames", bool(loadRegionNames)},         {"scheduleConfiguredNotifications", bool(scheduleConfiguredNotifications)},
            {"sortHostsByResults", bool(sortHostsByResults)},   {"appActive", bool(appActive)},
            {"rebuildTrayMenu", bool(rebuildTrayMenu)}};
}

} // namespace zatra
