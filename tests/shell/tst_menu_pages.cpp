/*
 * Builds the side menu and the contact page from configurations made in the tests and checks the
 * tiles, gaps and sizes they show and where a click leads. The rig is new for each test function
 * and data row and begins signed out; a test then calls openOver, which applies its configuration
 * before it pushes the page above home. The lookup helpers search the navigator's top page at the
 * moment of the call, so their results change as soon as a click changes the page stack. Entries
 * are told apart by their "route" property, not by position or label.
 */
#include "account/account_service.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/router.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/menu_links.h"
#include "shell/shell_page_arguments.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "support/url_catcher.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QLabel>

using namespace zatra;
using zatra::test::pageNames;

namespace {

// JSON text written with single quotes, so it reads in a C++ string.
QString js(const char *text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }

// Wraps the key-value pairs in the answer layout that applyServerConfig is given, with the pairs
// under const.kv. An empty object still makes a complete answer with status "ok".
QJsonObject configAnswer(const QJsonObject &kv)
{
    return {{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("const"), QJsonObject{{QStringLiteral("kv"), kv}}}};
}

// Keeps the order of the widgets, so comparing the result checks the order of the entries as well.
// A widget without the property adds an empty string.
QStringList routesOf(const QList<QWidget *> &widgets)
{
    QStringList routes;
    for (const QWidget *widget : widgets) routes.append(widget->property("route").toString());
    return routes;
}

} // namespace

// The side menu and the contact page on a shown app root, with the real
// account service against the demo service.
class TstMenuPages : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PageRig> m_rig;

    // These shortcuts go through m_rig, so they work only between init and cleanup.
    AppRoot *root() const { return m_rig->root(); }
    Navigator *navigator() const { return m_rig->navigator(); }
    QWidget *top() const { return navigator()->topPage(); }
    AccountService &account() { return m_rig->account(); }

    // The configuration applied, start-up over, and the page open above home.
    void openOver(const QString &route, const QJsonObject &kv = {})
    {
        applyServerConfig(configAnswer(kv));
        AppRouter::initCompleter().complete();
        root()->router()->go(QStringLiteral("/"));
        root()->router()->pushNamed(route);
        QTRY_COMPARE(pageNames(navigator()).size(), 2);
        QCoreApplication::processEvents();
    }

    // isVisible is false when the widget or a parent is hidden, so entries that exist but are not
    // shown do not count.
    QList<QWidget *> visible(const QString &name) const
    {
        QList<QWidget *> found;
        for (QWidget *widget : top()->findChildren<QWidget *>(name))
            if (widget->isVisible()) found.append(widget);
        return found;
    }

    // Searches menu tiles and contact cells, so it serves both pages. The first visible match
    // wins, and null means that no visible entry has the route.
    QWidget *tile(const QString &route) const
    {
        for (QWidget *widget : visible(QStringLiteral("menuTile")) + visible(QStringLiteral("contactCell")))
            if (widget->property("route").toString() == route) return widget;
        return nullptr;
    }

    // Null stands for no tile and also for more than one, so a plain non-null check proves that
    // there is exactly one.
    QWidget *accountTile() const
    {
        const QList<QWidget *> tiles = visible(QStringLiteral("accountTile"));
        return tiles.size() == 1 ? tiles.first() : nullptr;
    }

private Q_SLOTS:
    void init()
    {
        // The menus' own pages over stand-ins of the rest.
        test::RigOptions options;
        options.channelHost = true;
        m_rig = std::make_unique<test::PageRig>(test::RigPages::shell, options);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // Waiting for the load first keeps its result from arriving after the user has been
        // cleared.
        test::await(account().loadFuture());
        account().setUser(std::nullopt);
    }

    void cleanup() { m_rig.reset(); }

    void accountTileFollowsSignInAndOut()
    {
        openOver(route_names::menu);
        QCOMPARE(top()->objectName(), QStringLiteral("SideMenu"));
        QVERIFY(accountTile());
        QCOMPARE(accountTile()->property("route").toString(), QStringLiteral("login"));

        StatusRefresh refresh;
        refresh.token = QStringLiteral("demo-signed-in");
        test::await(account().refreshUserStatus(refresh));
        QVERIFY(isSignedIn(account()));
        // The tile is looked up anew on every try and tested for null first, so a moment without
        // exactly one tile leads to another try instead of a crash.
        QTRY_VERIFY(accountTile() && accountTile()->property("route").toString() == QLatin1String("logout"));
        QCOMPARE(accountTile()->findChild<QLabel *>(QStringLiteral("menuTileLabel"))->text(), root()->localeService()->translate("logout"));

        test::await(account().signOut());
        QTRY_VERIFY(accountTile() && accountTile()->property("route").toString() == QLatin1String("login"));
    }

    // The regions are JSON text: an outer array of groups, each an array of entries. Gaps stand
    // only between groups, so two groups give one and a single group gives none.
    void groupsAndGaps_data()
    {
        QTest::addColumn<QString>("regions");
        QTest::addColumn<QStringList>("routes");
        QTest::addColumn<int>("gaps");
        QTest::newRow("no groups: only the account tile") << "[]" << QStringList{} << 0;
        QTest::newRow("one group, no gap before it") << js("[[{'route':'faq'},{'route':'about'}]]") << QStringList{"faq", "about"} << 0;
        QTest::newRow("two groups, one gap") << js("[[{'route':'faq'}],[{'route':'about'}]]") << QStringList{"faq", "about"} << 1;
    }

    void groupsAndGaps()
    {
        QFETCH(QString, regions);
        QFETCH(QStringList, routes);
        QFETCH(int, gaps);
        openOver(route_names::menu, {{menu_config::sideMenuRegions, regions}, {menu_config::regionMargin, QStringLiteral("24")}});
        // The account tile has an object name of its own, so it never appears in this list, even
        // with no groups configured.
        QCOMPARE(routesOf(visible(QStringLiteral("menuTile"))), routes);
        const QList<QWidget *> shownGaps = visible(QStringLiteral("menuGroupGap"));
        QCOMPARE(shownGaps.size(), gaps);
        for (const QWidget *gap : shownGaps) QCOMPARE(gap->height(), 24);
        QVERIFY(accountTile());
    }

    // At scale 1 the icon is 24 and the label 20, so 1.5 gives 36 and 30. An entry's own font size
    // is not multiplied: 12 stays 12 at 1.5. Text that is no number counts as scale 1.
    void sizesFollowTheScale_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("fontSize"); // of the faq entry; empty: none
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("label"); // 0: hidden
        QTest::newRow("default") << ""
                                 << "" << 24 << 20;
        QTest::newRow("1.5") << "1.5"
                             << "" << 36 << 30;
        QTest::newRow("an own size stays") << "1.5"
                                           << "12" << 36 << 12;
        QTest::newRow("negative counts as 0") << "-1"
                                              << "" << 0 << 0;
        QTest::newRow("an own size is shown at scale 0") << "-1"
                                                         << "14" << 0 << 14;
        QTest::newRow("not a number") << "big"
                                      << "" << 24 << 20;
    }

    void sizesFollowTheScale()
    {
        QFETCH(QString, scale);
        QFETCH(QString, fontSize);
        QFETCH(int, icon);
        QFETCH(int, label);
        QJsonObject entry{{QStringLiteral("route"), QStringLiteral("faq")}};
        // An empty column leaves the key out altogether, so the default row tests a missing key
        // and not an empty value.
        if (!fontSize.isEmpty()) entry.insert(QStringLiteral("font_size"), fontSize);
        QJsonObject kv{{menu_config::sideMenuRegions, QString::fromUtf8(QJsonDocument(QJsonArray{QJsonArray{entry}}).toJson())}};
        if (!scale.isEmpty()) kv.insert(menu_config::fontScale, scale);
        openOver(route_names::menu, kv);
        QWidget *faq = tile(QStringLiteral("faq"));
        QVERIFY(faq);
        QCOMPARE(faq->findChild<QLabel *>(QStringLiteral("menuTileIcon"))->width(), icon);
        const auto *text = faq->findChild<QLabel *>(QStringLiteral("menuTileLabel"));
        // A hidden label is reported as 0, because a QFont cannot have a pixel size of 0.
        QCOMPARE(text->isVisible() ? text->font().pixelSize() : 0, label);
    }

    void tapsOfEachKind()
    {
        const QString regions =
            js("[[{'route':'faq'},{'route':'https://zatra.example/page','title':'web'},{'route':'repairNetwork'},{'route':'xyz'}]]");
        openOver(route_names::menu, {{menu_config::sideMenuRegions, regions}});

        QVERIFY(!tile(QStringLiteral("xyz"))->isEnabled());
        QTest::mouseClick(tile(QStringLiteral("xyz")), Qt::LeftButton);
        QTest::mouseClick(tile(QStringLiteral("repairNetwork")), Qt::LeftButton);
        QTRY_COMPARE(test::shownDialogs<PopupDialog>(root(), QStringLiteral("repairNetworkDialog")).size(), 1);
        // The dialog is a modal, not a page, so the stack is unchanged. This also shows that the
        // click on the disabled tile pushed nothing.
        QCOMPARE(pageNames(navigator()), (QStringList{"HomePage", "SideMenu"}));
        // Closed here so that it does not lie over the menu during the next click.
        Navigator::closeModalOf(test::shownDialogs<PopupDialog>(root(), QStringLiteral("repairNetworkDialog")).first());

        QTest::mouseClick(tile(QStringLiteral("https://zatra.example/page")), Qt::LeftButton);
        QTRY_COMPARE(m_rig->urls.opened, (QList<QUrl>{QUrl(QStringLiteral("https://zatra.example/page"))}));
        QTRY_COMPARE(pageNames(navigator()), QStringList{"HomePage"});

        // Opening the web link closed the menu, so it has to be pushed again for the last tap.
        root()->router()->pushNamed(route_names::menu);
        QTRY_COMPARE(top()->objectName(), QStringLiteral("SideMenu"));
        QTRY_VERIFY(tile(QStringLiteral("faq")));
        QTest::mouseClick(tile(QStringLiteral("faq")), Qt::LeftButton);
        // The opened page takes the menu's place above home, whereas the contact page stays
        // beneath the page it opens.
        QTRY_COMPARE(pageNames(navigator()), (QStringList{"HomePage", "FaqPage"}));
    }

    void contactGrid()
    {
        openOver(route_names::contact, {{menu_config::contactMenus, js("[{'route':'faq'},{'route':'about'},{'route':'setting'}]")}});
        QCOMPARE(top()->objectName(), QStringLiteral("ContactPage"));
        const QList<QWidget *> cells = visible(QStringLiteral("contactCell"));
        QCOMPARE(routesOf(cells), (QStringList{"faq", "about", "setting"}));
        QCOMPARE(top()->findChildren<QWidget *>(QStringLiteral("contactEmptyCell")).size(), 3);
        for (const QWidget *cell : cells) QCOMPARE(cell->width(), 150);
        QCOMPARE(cells[0]->findChild<QWidget *>(QStringLiteral("contactCellBox"))->size(), QSize(65, 65));
        // 420 wide: two cells a row, spread evenly; rows 30 apart.
        QCOMPARE(cells[0]->y(), cells[1]->y());
        // The space left of the first cell equals the space right of the second: cells at 40 and
        // 230 would give 420 - 230 - 150 = 40.
        QCOMPARE(cells[0]->x(), 420 - cells[1]->x() - 150);
        QCOMPARE(cells[2]->y(), cells[0]->y() + cells[0]->height() + 30);

        QTest::mouseClick(tile(QStringLiteral("faq")), Qt::LeftButton);
        QTRY_COMPARE(pageNames(navigator()), (QStringList{"HomePage", "ContactPage", "FaqPage"}));
    }

    void emptyContactMenuIsABlankGrid()
    {
        openOver(route_names::contact, {{menu_config::contactMenus, QStringLiteral("[]")}});
        QVERIFY(visible(QStringLiteral("contactCell")).isEmpty());
        // The count of empty cells is the same as with three entries, so it does not depend on the
        // configured menu in these two cases.
        QCOMPARE(top()->findChildren<QWidget *>(QStringLiteral("contactEmptyCell")).size(), 3);
    }
};

ZATRA_TEST_MAIN(TstMenuPages)
#include "tst_menu_pages.moc"
