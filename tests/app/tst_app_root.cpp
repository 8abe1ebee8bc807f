/*
 * Checks the application's root window, then the brand palette and the icon font that the views
 * draw with. The root tests build an AppRoot on the stack and compare three ways to its services:
 * its own getters, the static lookups and the kit's viewService. Services are found as QObject
 * children of the root, so one that no getter has asked for yet is simply absent. The palette and
 * icon tests build no root and run on rows of data.
 */
#include "account/access_service.h"
#include "account/account_service.h"
#include "account/plan_service.h"
#include "app/app_constants.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "applinks/app_links.h"
#include "connection/node_service.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/navigator.h"
#include "ui/ui_constants.h"
#include "ui/view_services.h"

#include <QLabel>
#include <QTextLayout>

using namespace zatra;

class TstAppRoot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before each data row too, not only once per test function.
    void init() { test::resetAppState(); }

    void servicesAreMadeOnFirstRead()
    {
        AppRoot root;
        // The frame reads the locale at once; the others wait for their first reader.
        QCOMPARE(root.findChildren<LocaleService *>().size(), 1);
        // findChildren searches the whole tree below the root. These checks have to stay above the
        // getters, since the first call of a getter makes its service.
        QVERIFY(root.findChildren<AccountService *>().isEmpty());
        QVERIFY(root.findChildren<NodeService *>().isEmpty());
        QVERIFY(root.findChildren<PlanService *>().isEmpty());
        QVERIFY(root.findChildren<AccessService *>().isEmpty());

        AccountService *account = root.accountService();
        QCOMPARE(root.accountService(), account);
        QCOMPARE(root.nodeService(), root.nodeService());
        QCOMPARE(root.planService(), root.planService());
        QCOMPARE(root.accessService(), root.accessService());
        QCOMPARE(root.findChildren<AccountService *>().size(), 1);

        // Code outside the view tree finds the same services through the root.
        QCOMPARE(AppRoot::instance(), &root);
        QCOMPARE(AppRoot::of(root.navigator()), &root);
        QCOMPARE(&AppRoot::locale(), root.localeService());
        // Pages in any layer reach the same services through the kit.
        QCOMPARE(viewService<AccountService>(root.navigator()), root.accountService());
        QCOMPARE(viewService<LocaleService>(), root.localeService());
        // The services are all QObjects, yet asking for the base class finds none: a lookup needs
        // the service's own type.
        QCOMPARE(viewService<QObject>(root.navigator()), nullptr);
        QCOMPARE(root.objectName(), QStringLiteral("AppRoot"));
        QCOMPARE(root.windowTitle(), QStringLiteral("Zatra"));
    }

    void rootReadsTheLaunchLink()
    {
        // Set before the root exists, because the link is read by the time the constructor
        // returns; no event loop turn follows.
        platform::AppLinks::shared().setInitialLink(QUrl(QStringLiteral("https://zatra.example/open/faq?title=Help")));
        {
            AppRoot root;
            // The link is only kept for later: the first page is still /init, not the linked one.
            QCOMPARE(root.navigator()->currentRoute()->pattern, QStringLiteral("/init"));
            QCOMPARE(AppRouter::initialAppLink(), QUrl(QStringLiteral("https://zatra.example/open/faq?title=Help")));
        }
        QCOMPARE(AppRoot::instance(), nullptr);
    }

    void brandSwatchHasTenShades_data()
    {
        QTest::addColumn<int>("shade");
        QTest::addColumn<QString>("colour");
        // Shade 500 is the base. Lighter shades mix in 45, 40, 30, 20 and 10 percent white, darker
        // ones 10 to 40 percent black: red 248 gives 248 + 0.3 * 7 = 250 (fa) at 200, and 248 *
        // 0.8 = 198 (c6) at 700.
        QTest::newRow("50") << 50 << "#fbd673";
        QTest::newRow("100") << 100 << "#fbd366";
        QTest::newRow("200") << 200 << "#facb4d";
        QTest::newRow("300") << 300 << "#f9c433";
        QTest::newRow("400") << 400 << "#f9bc1a";
        QTest::newRow("500") << 500 << "#f8b500";
        QTest::newRow("600") << 600 << "#dfa300";
        QTest::newRow("700") << 700 << "#c69100";
        QTest::newRow("800") << 800 << "#ae7f00";
        QTest::newRow("900") << 900 << "#956d00";
    }

    void brandSwatchHasTenShades()
    {
        QFETCH(int, shade);
        QFETCH(QString, colour);
        const QMap<int, QColor> swatch = brandSwatch();
        QCOMPARE(swatch.size(), 10);
        QCOMPARE(swatch.value(shade).name(), colour);
        // name() leaves the alpha out, so it needs a check of its own.
        QCOMPARE(swatch.value(shade).alpha(), 255);
        QCOMPARE(appTheme().colors.primary, QColor(0xF8, 0xB5, 0x00));
        QCOMPARE(appTheme().colors.onPrimary, QColor(Qt::black));
    }

    void iconsDrawAsOneGlyphOfTheIconFont_data()
    {
        QTest::addColumn<uint>("codePoint");
        QTest::newRow("back") << icon_codes::back;
        QTest::newRow("close") << icon_codes::close;
        QTest::newRow("host retry") << icon_codes::hostRetry;
        QTest::newRow("host reset") << icon_codes::hostReset;
        QTest::newRow("location locked") << icon_codes::locationLocked;
        QTest::newRow("more above") << icon_codes::moreAbove;
        QTest::newRow("more below") << icon_codes::moreBelow;
        QTest::newRow("password shown") << icon_codes::visibility;
        QTest::newRow("password hidden") << icon_codes::visibilityOff;
    }

    void iconsDrawAsOneGlyphOfTheIconFont()
    {
        QFETCH(uint, codePoint);
        // Comes first, since Qt would quietly substitute another font and the glyph checks below
        // would fail for a misleading reason.
        QVERIFY2(IconCatalog::fontInstalled(), "the Material Icons font is not installed");
        const auto ligature = IconCatalog::ligatureOf(codePoint);
        QVERIFY(ligature);
        // The ligature name shapes into a single glyph of the icon font, not into letters.
        QTextLayout layout(*ligature, IconCatalog::font(24));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().glyphIndexes().size(), 1);
        // The run's raw font is the one really used for shaping, so a fallback to another family
        // shows here.
        QCOMPARE(runs.first().rawFont().familyName(), IconCatalog::fontFamily());
        QVERIFY(!IconCatalog::pixmap(codePoint, 24, Qt::black).isNull());
    }

    void unknownCodePointsShowNoIcon()
    {
        QCOMPARE(IconCatalog::ligatureOf(0xE000), std::nullopt);
        QVERIFY(IconCatalog::pixmap(0xE000, 24, Qt::black).isNull());
        QVERIFY(IconCatalog::icon(0xE000, 24, Qt::black).isNull());
        // Even without an icon a label is made, and it has no parent here, so the test deletes it.
        QScopedPointer<QLabel> label(IconCatalog::label(0xE000, 24, Qt::black));
        QVERIFY(label->pixmap().isNull());
        QVERIFY(label->text().isEmpty());
    }
};

ZATRA_TEST_MAIN(TstAppRoot)
#include "tst_app_root.moc"
