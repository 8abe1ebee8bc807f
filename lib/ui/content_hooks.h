#pragma once

#include "core/app/hook_slot.h"
#include "ui/home_page_state.h"

#include <QJsonObject>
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

    // Ads of a page region, as the server lists them. The next ad of the
    // region; none while one of it is on screen.
    std::function<std::optional<QJsonObject>(const QString &region)> pickAd;
    // Whether an ad of the region is on screen.
    std::function<bool(const QString &region)> isAdRegionActive;
    // The ad in its inline form; onClose runs when the user closes it.
    std::function<QWidget *(const QJsonObject &ad, std::function<void()> onClose)> adCard;
    // For an ad whose "field_behavior" contains "anchor": the ad in a box
    // along the bottom edge; none for any other ad.
    std::function<QWidget *(const QJsonObject &ad, std::function<void()> onClose)> anchoredAdBanner;

    HookSlots slots() const;
};

ContentHooks &contentHooks();

} // namespace zatra
