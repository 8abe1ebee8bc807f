/*
 * Opens the settings page over the home page on a fresh app root, with the native core library
 * present, and checks that three cards show and no routing switch exists. Seams, pages and
 * services are set up before the router is sent anywhere.
 */
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "app/router.h"
#include "connection/core_library.h"
#include "connection/tunnel_service.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "routes/route_names.h"
#include "shell/shell_page_arguments.h"
#include "support/app_root_fixture.h"
#include "support/placeholder_page.h"
#include "support/test_main.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"

using namespace zatra;

// The settings page from a bundle that carries the native core library:
// routing is global and offers no choice.
class TstSettingsPageCore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void threeCardsAndNoSwitch()
    {
        QVERIFY(!coreLibraryMissing());
        AppRoot *root = test::freshAppRoot();
        installAppSeamsAndPages();
        // Placeholders first, then the shell pages: the checks below need the real settings page.
        test::usePlaceholderPages();
        registerShellPages();
        test::await(registerServices());
        locator().registerSingleton<TunnelService>(std::make_shared<TunnelService>());
        AppRouter::initCompleter().complete();
        root->router()->go(QStringLiteral("/"));
        root->router()->pushNamed(route_names::setting);
        QTRY_COMPARE(root->navigator()->topPage()->objectName(), QStringLiteral("SettingsPage"));
        QWidget *page = root->navigator()->topPage();
        QStringList cards;
        // The names come in the order of the widget tree, so the comparison checks the order of
        // the cards too. A card inside a hidden parent counts as not visible.
        for (const QWidget *card : page->findChildren<QWidget *>())
            if (card->objectName().endsWith(QLatin1String("Card")) && card->isVisible()) cards.append(card->objectName());
        QCOMPARE(cards, (QStringList{"languageCard", "countryCard", "devicesCard"}));
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("settingSwitch")));
        delete root;
    }
};

ZATRA_TEST_MAIN(TstSettingsPageCore)
#include "tst_settings_page_core.moc"
