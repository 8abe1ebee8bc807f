/*
 * Holds the one set of hooks that the app shares and reports which of them are filled. The set is
 * made empty on first use.
 */
#include "ui/content_hooks.h"

namespace zatra {

ContentHooks &contentHooks()
{
    static ContentHooks hooks;
    return hooks;
}

HookSlots ContentHooks::slots() const
{
    // A std::function converts to true once it holds a target, so this tells the state at the
    // moment of the call. The list is kept by hand: a new hook needs its own row here to be
    // reported.
    return {{"preloadAds", bool(preloadAds)},
            {"showPlacementAd", bool(showPlacementAd)},
            {"menuHasTopSites", bool(menuHasTopSites)},
            {"topSitesAfterConnect", bool(topSitesAfterConnect)},
            {"checkForUpdate", bool(checkForUpdate)},
            {"showHomePopupNotice", bool(showHomePopupNotice)},
            {"homeAppBarActions", bool(homeAppBarActions)},
            {"openHomeNoticeBarLink", bool(openHomeNoticeBarLink)},
            {"diagnosticsPanel", bool(diagnosticsPanel)},
            {"checkInButton", bool(checkInButton)},
            {"pickAd", bool(pickAd)},
            {"isAdRegionActive", bool(isAdRegionActive)},
            {"adCard", bool(adCard)},
            {"anchoredAdBanner", bool(anchoredAdBanner)}};
}

} // namespace zatra
