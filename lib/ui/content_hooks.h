#pragma once

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

class QWidget;

namespace zatra {

// Where pages reach the app shell's content (ads, menus, notices, updates,
// check-in) before it lands; an empty hook does nothing.
struct ContentHooks {
    // Shows the overlay ad of a placement; nobody waits for it.
    std::function<void(const QString &placement)> showPlacementAd;
    // Whether the configured side-menu groups lead to the top-sites page.
    std::function<bool()> menuHasTopSites;
    // The top-sites page in its after-connect form; none shows nothing.
    std::function<QWidget *()> topSitesAfterConnect;
    // The update check with none of its options set.
    std::function<QCoro::Task<>()> checkForUpdate;
    // The home page's notice after its first frame.
    std::function<QCoro::Task<>(QWidget *home)> showHomePopupNotice;
    // The configured home app-bar entries.
    std::function<QList<QWidget *>(QWidget *context)> homeAppBarActions;
    // The notice bar's tap.
    std::function<void(QWidget *context)> openHomeNoticeBarLink;
    // The daily check-in button of the home page's row; none leaves its part empty.
    std::function<QWidget *(QWidget *parent)> checkInButton;
};

ContentHooks &contentHooks();

} // namespace zatra
