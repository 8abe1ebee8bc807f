#include "app/app_hooks.h"

#include "app/app_notifications.h"

#include "account/access_service.h"
#include "account/account_dialogs.h"
#include "account/account_page_arguments.h"
#include "account/account_service.h"
#include "account/check_in_button.h"
#include "app/app_root.h"
#include "app/app_seams.h"
#include "app/desktop_window.h"
#include "app/diagnostics_panel.h"
#include "app/host_recovery.h"
#include "app/launch_hooks.h"
#include "app/launch_steps.h"
#include "app/network_repair.h"
#include "app/router.h"
#include "connection/connection_page_arguments.h"
#include "connection/country_detection.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/hosts/host_discovery.h"
#include "core/l10n/locale_service.h"
#include "notifications/desktop_notifications.h"
#include "shell/ad_card.h"
#include "shell/ad_placements.h"
#include "shell/ad_service.h"
#include "shell/backup_domain.h"
#include "shell/menu_links.h"
#include "shell/notices.h"
#include "shell/notification_service.h"
#include "shell/shell_page_arguments.h"
#include "shell/top_sites_page.h"
#include "shell/update_check.h"
#include "ui/alias_assets.h"
#include "ui/app_lifecycle.h"
#include "ui/content_hooks.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/view_services.h"

#include <QApplication>
#include <QGuiApplication>

namespace zatra {
namespace {

// Every hook slot installAppHooks() leaves empty on purpose, one a line with
// why. The change that fills a slot takes its line off; tst_app_hooks fails
// on an empty slot missing here and on a filled one still here. Unaligned,
// so that taking a line off touches no other.
// clang-format off
const char *const emptyOnPurpose[] = {
    "LaunchHooks::loadTimeZones", // for good: Qt reads the system's time zone itself
};
// clang-format on

void installAdHooks()
{
    ContentHooks &content = contentHooks();
    content.preloadAds = &preloadAds;
    content.showPlacementAd = [](const QString &placement) { detach(showPlacementAd(placement)); };
    content.pickAd = [](const QString &region) { return pickAd(region); };
    content.isAdRegionActive = &isAdRegionActive;
    content.adCard = [](const AdPick &pick, std::function<void()> onHidden) -> AdView * {
        return new AdCard(pick, std::nullopt, std::move(onHidden));
    };
    content.anchoredAdBanner = [](const AdPick &pick, std::function<void()> onHidden) {
        return anchoredAdBanner(pick, std::move(onHidden));
    };
}

void installNotificationHooks()
{
    LaunchHooks &launch = launchHooks();
    launch.initNotifications = &initNotifications;
    launch.notificationsAllowed = []() -> QCoro::Task<std::optional<bool>> {
        std::optional<bool> allowed;
        if (const QPointer<NotificationService> service = appNotifications()) allowed = service->permission();
        co_return allowed;
    };
    launch.showNotificationPermissionDialog = &showNotificationPermissionDialog;
}

} // namespace

QStringList hookSlotsEmptyOnPurpose()
{
    QStringList names;
    for (const char *name : emptyOnPurpose) names.append(QLatin1String(name));
    return names;
}

void installAppHooks()
{
    setCoreSeam(&appSeams());
    setKitSeam(&appSeams());
    // From the first moment, so the activation that ends start-up is known as such.
    AppLifecycle::instance();
    launchHooks().loadAccesses = [](QString token) -> QCoro::Task<> {
        if (auto *accesses = viewService<AccessService>(rootContext())) co_await accesses->loadAccesses(token);
    };
    installNotificationHooks();
    installAdHooks();
    contentHooks().showHomePopupNotice = &showHomePopupNotice;
    contentHooks().openHomeNoticeBarLink = &openHomeNoticeBarLink;
    contentHooks().homeAppBarActions = &homeAppBarActions;
    contentHooks().menuHasTopSites = &sideMenuOffersTopSites;
    contentHooks().diagnosticsPanel = [](QWidget *parent) -> QWidget * { return new DiagnosticsPanel(parent); };
    contentHooks().checkInButton = [](QWidget *parent) -> QWidget * { return new CheckInButton(parent); };
    contentHooks().topSitesAfterConnect = []() -> QWidget * { return new TopSitesPage(TopSitesForm::afterConnect); };
    // The home page's quiet check: the mode "force", the configuration as held, no dialog but an offer.
    contentHooks().checkForUpdate = [] {
        return checkForUpdate(UpdateCheckOptions{.useRemoteMode = false, .refreshConfig = false, .interactive = false});
    };
    registerAccountPages();
    registerConnectionPages();
    registerShellPages();
}

} // namespace zatra
