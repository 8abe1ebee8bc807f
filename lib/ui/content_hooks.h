#pragma once

#include "core/app/hook_slot.h"
#include "ui/ad_pick.h"
#include "ui/home_page_state.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace zatra {

// Where pages and the account service reach the app shell's content (ads,
// menus, notices, updates, check-in) before it lands; an empty hook does nothing.
struct ContentHooks {
    // Loads the ads of the user's type ahead of their placements.
    std::function<void()> preloadAds;
    // Shows the overlay ad of a placement; nobody waits for it.
    std::function<void(const QString &placement)> showPlacementAd;
    // Whether the configured side-menu groups lead to the top-sites page.
    std::function<bool()> menuHasTopSites;
    // The top-sites page in its after-connect form; none shows nothing.
    std::function<QWidget *()> topSitesAfterConnect;
    // The update check with none of its options set.
    std::function<QCoro::Task<>()> checkForUpdate;
    // The home notice: after the home page's first frame without options,
    // and again on a return to the foreground.
    std::function<QCoro::Task<>(QWidget *home, HomeNoticeOffer offer)> showHomePopupNotice;
    // The configured home app-bar entries.
    std::function<QList<QWidget *>(QWidget *context)> homeAppBarActions;
    // The notice bar's tap.
    std::function<void(QWidget *context)> openHomeNoticeBarLink;
    // The administrators' diagnostics panel for the about page; none shows nothing.
    std::function<QWidget *(QWidget *parent)> diagnosticsPanel;
    // The daily check-in button of the home page's row; none leaves its part empty.
    std::function<QWidget *(QWidget *parent)> checkInButton;

    // The next ad of a page region; none while a card of the region is on
    // screen or when the region has no ad for the user.
    std::function<std::optional<AdPick>(const QString &region)> pickAd;
    // Whether a card of the region is on screen.
    std::function<bool(const QString &region)> isAdRegionActive;
    // The pick as an inline card; onHidden runs when the card hides itself.
    std::function<AdView *(const AdPick &pick, std::function<void()> onHidden)> adCard;
    // For a pick whose "field_behavior" holds "anchor": the card in a box of
    // bounded height for a page's edge; none for any other pick.
    std::function<AdView *(const AdPick &pick, std::function<void()> onHidden)> anchoredAdBanner;

    HookSlots slots() const;
};

ContentHooks &contentHooks();

} // namespace zatra
