/*
 * Drives the nodes page through its route and checks its tabs, rows, taps, keyboard handling,
 * loading state, country icon and notice bar. A test usually scripts the node list with serve(),
 * opens the page with open() and looks rows up in the view's model with row(), because rows are
 * not widgets. Taps then go through the real node test, and their outcome is read from the page
 * stack, the stored selection and the recorded analytics events. init() leaves a placeholder home
 * page as the sole page, and cleanup() takes the fakes down before the test bed whose services
 * they use.
 */
#include "account/account_service.h"
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/router.h"
#include "connection/connection_page_arguments.h"
#include "connection/node_service.h"
#include "connection/nodes_page.h"
#include "connection/region_list.h"
#include "connection/region_rows_model.h"
#include "connection/region_rows_view.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "routes/route_names.h"
#include "support/app_root_fixture.h"
#include "support/fake_seams.h"
#include "support/node_test_bed.h"
#include "support/placeholder_page.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "support/url_catcher.h"
#include "ui/confirm_dialog.h"
#include "ui/links.h"
#include "ui/marquee_text.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

#include <variant>

using namespace zatra;
using devserver::StatusScript;

namespace {

const QString freeType = QStringLiteral("free");
const QString freeSignup = QStringLiteral("free_signup");

// Returns the parameter maps in the order the events were recorded. A test that needs only its own
// events takes the count before acting and compares against that count plus one.
QList<QVariantMap> eventsNamed(const QString &name)
{
    QList<QVariantMap> found;
    for (const auto &event : platform::AnalyticsRecorder::instance().events())
        if (event.name == name) found.append(event.parameters);
    return found;
}

} // namespace

// The nodes page against the devserver over TLS, with status nodes on this
// machine, the real keyring and a fake host on the tunnel channel.
class TstNodesPage : public QObject {
    Q_OBJECT
public:
    // The node test's picker ticks every 1.5 s; a probe may take 2.5 s, which a loaded machine needs.
    TstNodesPage() { qputenv("ZATRA_TIME_SCALE", "0.5"); }

private:
    // The accessors below go through this pointer, so they may be used only between its creation
    // in init() and its reset in cleanup().
    std::unique_ptr<test::NodeTestBed> m_bed;
    // Optional so that init() can build it after the bed and cleanup() can destroy it first: it is
    // handed the locale service that belongs to the bed's root.
    std::optional<test::FakeCoreSeam> m_seam;
    std::optional<test::FakeKitSeam> m_kit;
    AppRoot *root() const { return m_bed->root(); }

    NodeService &nodes() { return *root()->nodeService(); }
    AccountService &account() { return *root()->accountService(); }
    Navigator *navigator() { return root()->navigator(); }
    LocaleService &locale() { return *root()->localeService(); }

    // Makes a status node whose server behaves as the mode says, so a test decides per node
    // whether a probe gets an answer or a refusal. The node still has to be passed to serve()
    // before the page can list it.
    Node node(const QString &region, StatusScript::Mode mode = StatusScript::Mode::Answer, const QString &type = freeType)
    {
        StatusScript script;
        script.mode = mode;
        return m_bed->statusNode(region, script, type);
    }
    // The node list answer from now on; the other commands of its path stay with the demo routes.
    void serve(const test::NodeListing &listing, std::chrono::milliseconds delay = {})
    {
        devserver::ScriptedAnswer answer = test::NodeTestBed::nodeListAnswer(listing);
        answer.cmd = "nodev2";
        // Zero by default. A positive delay keeps the fetch in flight long enough for a test to
        // look at the page before the list arrives.
        answer.delay = delay;
        m_bed->server().script("/light/dispatch/v2", answer);
    }
    // Counts what the server has logged since its log was last cleared. Several commands share the
    // path, so each request is also checked for its cmd parameter, and a request without one adds
    // nothing.
    int nodeListRequests() const
    {
        int count = 0;
        for (const auto &request : m_bed->server().requestsTo("/light/dispatch/v2")) {
            const auto cmd = request.params.find("cmd");
            count += cmd != request.params.end() && cmd->second == "nodev2";
        }
        return count;
    }
    // A key missing from the in-flight map reads as false, so this says the same before a fetch
    // has begun as after it has ended. Callers that wait for the end must first know that a
    // request was made.
    static bool fetching() { return locator().get<ApiClient>()->inFlight().value(nodekey::nodeList); }

    // The page of the route, once its opening fetches have ended.
    NodesPage *open(const QVariant &type = {})
    {
        NavigateOptions options;
        // Without a type the extra stays unset altogether, so the route gets no arguments at all
        // instead of a map with an invalid value in it.
        if (type.isValid()) options.extra = QVariantMap{{QStringLiteral("type"), type}};
        navigateTo(route_names::nodes, navigator()->topPage(), options);
        // Navigation finishes later, in the event loop. Waiting for the whole stack makes sure
        // that topPage() below is the nodes page and not still the home page.
        if (!test::waitUntil([&] { return test::pageNames(navigator()) == QStringList{"HomePage", "NodesPage"}; })) return nullptr;
        auto *page = qobject_cast<NodesPage *>(navigator()->topPage());
        // Both halves are needed: fetching() is also false before the first fetch starts, so at
        // least one logged request has to prove that it did. A null result means a wait ran out,
        // which is why callers verify the pointer first.
        if (!test::waitUntil([&] { return nodeListRequests() > 0 && !fetching(); }, 10000)) return nullptr;
        return page;
    }
    static QTabBar *tabs(const NodesPage *page) { return page->findChild<QTabBar *>(QStringLiteral("nodesTabs")); }
    static RegionList *currentList(const NodesPage *page)
    {
        // Each tab has its own list in the stack, so the helpers built on this look at the
        // selected tab alone, and their answers change when a test switches tabs.
        return qobject_cast<RegionList *>(page->findChild<QStackedWidget *>()->currentWidget());
    }
    static QStringList tabLabels(const NodesPage *page)
    {
        QStringList labels;
        for (int i = 0; i < tabs(page)->count(); ++i) labels.append(tabs(page)->tabText(i));
        return labels;
    }
    static RegionRowsView *rowsView(const NodesPage *page)
    {
        return currentList(page)->findChild<RegionRowsView *>(QStringLiteral("regionRows"));
    }
    // The shown row of that kind and region in the current tab; invalid while there is none.
    static QModelIndex row(const NodesPage *page, const QString &kind, const QString &region)
    {
        RegionRowsView *view = rowsView(page);
        // A hidden view counts as having no rows, whatever its model still holds.
        if (!view->isVisibleTo(currentList(page))) return {};
        const QAbstractItemModel *model = view->model();
        // One region can turn up several times, for example as a region row and again further down
        // among the administrator's rows. The -1 asks for all hits and the recursive flag takes in
        // children, while the two string flags together demand an exact, case-sensitive match.
        const QModelIndexList found = model->match(model->index(0, 0), RegionRowsModel::RegionRole, region, -1,
                                                   Qt::MatchFixedString | Qt::MatchCaseSensitive | Qt::MatchRecursive);
        for (const QModelIndex &index : found) {
            bool shown = index.data(RegionRowsModel::KindNameRole) == kind;
            // Children of a closed group stay in the model, so a hit counts only if all its
            // ancestors are expanded. With "us" closed, "us_la" is found by the match, but its
            // parent is not expanded and the row is passed over.
            for (QModelIndex above = index.parent(); shown && above.isValid(); above = above.parent()) shown = view->isExpanded(above);
            if (shown) return index;
        }
        return {};
    }
    // Clicks the middle of the row's tile.
    static void click(const NodesPage *page, const QModelIndex &index)
    {
        RegionRowsView *view = rowsView(page);
        // Scrolling has to come first: visualRect() is in viewport coordinates, and the rectangle
        // of a row out of sight would put the click outside the viewport.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RegionRowDelegate::tileRect(view->visualRect(index)).center());
    }
    // Taps the region's row once it shows; false when it never does.
    static bool tapRegion(const NodesPage *page, const QString &region)
    {
        // The waiting condition stores the index it finds, so the click goes to the very row that
        // ended the wait, without a second lookup.
        QModelIndex target;
        if (!test::waitUntil([&] { return (target = row(page, QStringLiteral("regionRow"), region)).isValid(); })) return false;
        click(page, target);
        return true;
    }
    static bool emptyLineShown(const NodesPage *page)
    {
        const auto *line = currentList(page)->findChild<QLabel *>(QStringLiteral("regionListEmpty"));
        // A missing label counts as not shown. isVisibleTo() asks about visibility relative to the
        // page, so the answer does not depend on the window itself being on screen.
        return line && line->isVisibleTo(page);
    }
    static QString titleOf(const QModelIndex &row) { return row.data().toString(); }
    static bool countryIconShown(const NodesPage *page)
    {
        return page->findChild<QToolButton *>(QStringLiteral("countryButton"))->isVisibleTo(page);
    }
    // Changing the configuration and notifying are two steps: the locale service's notification is
    // what makes the open page read the new value. The country code stays as it was, so no list
    // refresh comes with it.
    void rebuildWith(const QString &key, const QString &value)
    {
        appConfig().remoteConfig.insert(key, value);
        locale().notifyListeners();
    }

private Q_SLOTS:
    void init()
    {
        m_bed = std::make_unique<test::NodeTestBed>(QStringLiteral("zatranodespage"));
        QString error;
        // The start's error text is passed on as the failure message. Nothing after this may run
        // without a started bed, since the services are reached through its root.
        QVERIFY2(m_bed->start(&error), qPrintable(error));
        // No country known at first; a test that sets one leaves it stored.
        QVERIFY(AppContext::preferences());
        AppContext::preferences()->remove(prefkey::countryCode);
        m_kit.emplace();
        // emplace() returns the new object, so its locale is set in the same statement and the
        // seam is not left without one.
        m_seam.emplace().locale = root()->localeService();
        // The stored account is loaded before any test calls setUser() or setNewUser(), so the
        // load cannot finish later and replace what the test has set.
        test::await(account().loadFuture());
        registerConnectionPages();
        // The home page stays a placeholder: its own start-up is not what these tests look at.
        test::usePlaceholderPage(page_names::homePage);
        AppRouter::initCompleter().complete();
        root()->router()->go(QStringLiteral("/"));
        // Tests rely on starting from this one-page stack: a later stack of just "HomePage" then
        // proves that the nodes page has closed.
        QTRY_COMPARE(test::pageNames(navigator()), QStringList{"HomePage"});
    }

    void cleanup()
    {
        // Queued behind any write of the selection still on its way.
        test::await(secureRead(securekey::node));
        // Must come before the bed is reset, because account() reaches the service through the
        // bed. A test that made the user new would otherwise leave that flag behind.
        account().setNewUser(false);
        test::usePlaceholderPages();
        // The reverse of the order in init(): seam, kit, then the bed, so the seam's locale
        // pointer is gone before the services behind it.
        m_seam.reset();
        m_kit.reset();
        m_bed.reset();
    }

    void opensOnTheTabOfTheRouteType_data()
    {
        QTest::addColumn<QVariant>("type");
        QTest::addColumn<int>("tab");
        QTest::newRow("vip") << QVariant(QStringLiteral("vip")) << 2;
        QTest::newRow("regular") << QVariant(QStringLiteral("regular")) << 1;
        // Types are matched with their case: "VIP" is not "vip", so the page falls back to the
        // first tab just as it does with no type.
        QTest::newRow("another type") << QVariant(QStringLiteral("VIP")) << 0;
        QTest::newRow("no type") << QVariant() << 0;
    }

    void opensOnTheTabOfTheRouteType()
    {
        QFETCH(QVariant, type);
        QFETCH(int, tab);
        // Free and vip get one region each and regular gets none, which leaves the middle tab,
        // index 1, as the one that has to show the empty line.
        serve({{freeType, {node(QStringLiteral("jp"))}}, {QStringLiteral("vip"), {node(QStringLiteral("sg"), {}, QStringLiteral("vip"))}}});
        NodesPage *page = open(type);
        QVERIFY(page);
        QCOMPARE(tabLabels(page), (QStringList{translated("node_free"), translated("node_vip"), translated("node_svip")}));
        QCOMPARE(tabs(page)->currentIndex(), tab);
        // The tab index picks the expected type from the list, so index 2 expects "vip". This ties
        // the tab bar and the stack together: a tab may not be selected over another type's list.
        QCOMPARE(currentList(page)->type(), (QStringList{"free", "regular", "vip"}[tab]));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("scaffoldTitle"))->text(), translated("nodes_title"));
        if (tab == 2) QTRY_VERIFY(row(page, "regionRow", "sg").isValid());
        if (tab == 0) QTRY_VERIFY(row(page, "regionRow", "jp").isValid());
        // The tab with no location of its type says so.
        QTRY_COMPARE(emptyLineShown(page), tab == 1);
    }

    void aNewAdministratorSeesSignupFirstAndFreeWithDisabledNodesFourth()
    {
        // The plan type is free, and the administrator role comes from the "admin,user" argument.
        // Together with the new-user flag below, it gives the four tabs expected here.
        account().setUser(test::planUser(QStringLiteral("nodes-token"), freeType, QStringLiteral("admin,user")));
        account().setNewUser(true);
        Node off = node(QStringLiteral("de"));
        // Disabled and given a provider so that its row title has to carry both suffixes. As the
        // sole node of "de", it also leaves that region without an enabled node.
        off.disabled = true;
        off.provider = QStringLiteral("acme");
        serve({{freeSignup, {node(QStringLiteral("us"), {}, freeSignup)}}, {freeType, {node(QStringLiteral("jp")), off}}});
        NodesPage *page = open();
        QVERIFY(page);
        QTRY_COMPARE(tabLabels(page), (QStringList{translated("node_free_signup"), translated("node_vip"), translated("node_svip"),
                                                   translated("node_admin_free")}));
        QTRY_VERIFY(row(page, "regionRow", "us").isValid());
        tabs(page)->setCurrentIndex(3);
        QCOMPARE(currentList(page)->type(), freeType);
        // Checked without waiting: the single list answer held both types, and the first tab has
        // already shown its row from it.
        QVERIFY(row(page, "regionRow", "jp").isValid());
        // A user would not see "de"; the administrator finds its node under its country.
        QVERIFY(!row(page, "regionRow", "de").isValid());
        const QModelIndex country = row(page, "adminGroupRow", "de");
        QVERIFY(country.isValid());
        // The node row is already a child in the model but its country is closed, so row() must
        // not report it until the click below opens the group.
        QVERIFY(!row(page, "nodeRow", "de").isValid());
        click(page, country);
        const QModelIndex offRow = row(page, "nodeRow", "de");
        QVERIFY(offRow.isValid());
        // The provider comes before the disabled mark. The country has one region, so its node
        // rows sit directly below it with no region level between.
        QCOMPARE(titleOf(offRow), *off.name + QStringLiteral(" (acme) (disabled)"));
    }

    void aLongListHoldsOnlyTheRowsInSight()
    {
        account().setUser(test::planUser(QStringLiteral("nodes-token"), freeType, QStringLiteral("admin,user")));
        // Nodes nobody probes here: only the list's rows matter.
        QList<Node> many;
        for (int i = 0; i < 800; ++i) {
            Node plain;
            plain.type = freeType;
            plain.id = QString::number(100000 + i);
            plain.name = QStringLiteral("Plain %1").arg(i);
            plain.host = QStringLiteral("p%1.nodes.test").arg(i);
            plain.ip = QStringLiteral("127.0.0.1");
            plain.port = QStringLiteral("9");
            // Gives 40 countries and 200 regions: five regions per country and four nodes per
            // region. Since 10 divides 40, the disabled nodes, those with i ending in 9, all fall
            // into countries 9, 19, 29 and 39. These have no enabled node, which leaves 36
            // countries for the upper part.
            plain.region = QStringLiteral("c%1_%2").arg(i % 40).arg(i % 200);
            plain.disabled = i % 10 == 9;
            many.append(plain);
        }
        serve({{freeType, many}});
        NodesPage *page = open();
        QVERIFY(page);
        // The model is a tree, and rowCount() without a parent counts its top level only. A closed
        // group therefore adds one row, however many regions and nodes it holds.
        RegionRowsView *view = rowsView(page);
        // The 36 countries with enabled nodes, the divider, all 40 for the administrator.
        QTRY_COMPARE(view->model()->rowCount(), 77);
        // A few widgets whatever the number of rows (a widget a row made thousands).
        QVERIFY2(currentList(page)->findChildren<QWidget *>().size() < 40,
                 qPrintable(QString::number(currentList(page)->findChildren<QWidget *>().size())));
        // The last row is reached and drawn like the first.
        const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
        // The last row is an administrator's country group, so a click that lands on it shows as
        // an expansion. A click that missed would leave it closed.
        click(page, last);
        QTRY_VERIFY(view->isExpanded(last));
        QVERIFY(view->viewport()->rect().intersects(view->visualRect(last)));
    }

    void theKeyboardWalksTheRowsAndTapsOne()
    {
        // Two regions of one country make a group, and "jp" alone stays a plain row. Fully opened,
        // the list reads jp, the us group, us_la, us_ny, and the key presses below are counted
        // against that order.
        serve({{freeType, {node(QStringLiteral("us_ny")), node(QStringLiteral("us_la")), node(QStringLiteral("jp"))}}});
        NodesPage *page = open();
        QVERIFY(page);
        QTRY_VERIFY(row(page, "groupRow", "").isValid());
        RegionRowsView *view = rowsView(page);
        // Reads the region of the view's current row at the moment of the call, so it can be
        // compared again after each key press.
        const auto current = [&] { return view->currentIndex().data(RegionRowsModel::RegionRole).toString(); };
        // Clicks (open, close) take no focus, and Tab from outside still comes to the first row.
        click(page, row(page, "groupRow", ""));
        QTRY_VERIFY(row(page, "regionRow", "us_la").isValid());
        click(page, row(page, "groupRow", ""));
        QTRY_VERIFY(!row(page, "regionRow", "us_la").isValid());
        QVERIFY(!view->hasFocus());
        // The focus reason decides where the walk begins: arriving by Tab makes the first row
        // current, arriving by Backtab, further down, the last.
        view->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(view->hasFocus());
        QCOMPARE(current(), QStringLiteral("jp"));
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(view->currentIndex(), row(page, "groupRow", ""));
        // Moving onto a group does not open it. Only the Space press that follows does, and after
        // it Tab goes to the group's first child, not past the group.
        QVERIFY(!row(page, "regionRow", "us_la").isValid());
        QTest::keyClick(view, Qt::Key_Space);
        QVERIFY(row(page, "regionRow", "us_la").isValid());
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(current(), QStringLiteral("us_la"));
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(current(), QStringLiteral("us_ny"));
        // Past the last row Tab leaves the list.
        QTest::keyClick(view, Qt::Key_Tab);
        QTRY_VERIFY(!view->hasFocus());
        // Backtab comes back to the last row.
        view->setFocus(Qt::BacktabFocusReason);
        QTRY_VERIFY(view->hasFocus());
        QCOMPARE(current(), QStringLiteral("us_ny"));
        // Three steps up from us_ny: to us_la, to the group row, then to jp. The group stays open,
        // so its children count as steps.
        QTest::keyClick(view, Qt::Key_Up);
        QTest::keyClick(view, Qt::Key_Up);
        QTest::keyClick(view, Qt::Key_Up);
        QCOMPARE(current(), QStringLiteral("jp"));
        // Return acts like a tap on the current row: it runs the node test, stores the selection
        // and closes the page.
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_COMPARE(test::pageNames(navigator()), QStringList{"HomePage"});
        QCOMPARE(nodes().selection()->region, QStringLiteral("jp"));
        // The tap's event follows the page's close once its node test has wound down: left running, it
        // would be logged in the next test.
        QTRY_COMPARE(eventsNamed(QStringLiteral("node_select")).size(), 1);
    }

    void aRegionThatAnswersIsSelectedAndThePageCloses()
    {
        const Node jp = node(QStringLiteral("jp"));
        // The refusing node belongs to another region. The tap on "jp" has to succeed regardless
        // of it, because a region's tap tests that region's own nodes.
        serve({{freeType, {node(QStringLiteral("us"), StatusScript::Mode::Refuse), jp}}});
        NodesPage *page = open();
        QVERIFY(page);
        const qsizetype eventsBefore = eventsNamed(QStringLiteral("node_select")).size();
        QVERIFY(tapRegion(page, QStringLiteral("jp")));
        QTRY_COMPARE(test::pageNames(navigator()), QStringList{"HomePage"});
        QVERIFY(nodes().selection());
        QCOMPARE(nodes().selection()->region, QStringLiteral("jp"));
        // The region alone would not show which node was taken, so the id is compared with the
        // node that answered.
        QCOMPARE(nodes().selection()->selected.id, jp.id);
        // Logged once the node test has wound down, after the page closed.
        QTRY_COMPARE(eventsNamed(QStringLiteral("node_select")).size(), eventsBefore + 1);
        const QList<QVariantMap> events = eventsNamed(QStringLiteral("node_select"));
        QCOMPARE(events.last().value(QStringLiteral("type")).toString(), freeType);
        QCOMPARE(events.last().value(QStringLiteral("region")).toString(), QStringLiteral("jp"));
    }

    void aRegionWithoutAnswersLeavesThePageUnderTheNoServerDialog()
    {
        const Node before = node(QStringLiteral("us"));
        // Stores a selection in advance. The check further down that none is left then proves that
        // the failed tap cleared it, not that there never was one.
        QVERIFY(test::await(nodes().selectNode(freeType, QStringLiteral("us"), before)));
        serve({{freeType, {before, node(QStringLiteral("jp"), StatusScript::Mode::Refuse)}}});
        NodesPage *page = open();
        QVERIFY(page);
        const qsizetype eventsBefore = eventsNamed(QStringLiteral("node_select")).size();
        QVERIFY(tapRegion(page, QStringLiteral("jp")));
        // The emptiness test guards last(), which must not be called on an empty list. The longer
        // limit leaves the node test time to give up.
        QTRY_VERIFY_WITH_TIMEOUT(!navigator()->modalContents().isEmpty()
                                     && navigator()->modalContents().last()->objectName() == QStringLiteral("NoServerDialog"),
                                 10000);
        QCOMPARE(test::pageNames(navigator()), (QStringList{"HomePage", "NodesPage"}));
        // The earlier choice is dropped even though its own node still answers: a failed tap
        // leaves nothing selected. The event is logged all the same, with the region that was
        // tapped.
        QTRY_VERIFY(!nodes().selection());
        QTRY_COMPARE(eventsNamed(QStringLiteral("node_select")).size(), eventsBefore + 1);
        QCOMPARE(eventsNamed(QStringLiteral("node_select")).last().value(QStringLiteral("region")).toString(), QStringLiteral("jp"));
    }

    void aCountryChangeRefreshesTheListOnce()
    {
        serve({{freeType, {node(QStringLiteral("jp"))}}});
        NodesPage *page = open();
        QVERIFY(page);
        QCOMPARE(nodeListRequests(), 1);
        // Drops the opening request from the log, so the next count of 1 can only come from the
        // country change.
        m_bed->server().clearRequests();
        locale().setCountryCode(QStringLiteral("JP"));
        QTRY_COMPARE(nodeListRequests(), 1);
        // The refresh has to be over before the second notification. Otherwise the check that
        // nothing is being fetched would see this fetch and fail.
        QTRY_VERIFY(!fetching());
        // A rebuild with the same code starts nothing (a refresh marks its fetch at once).
        locale().notifyListeners();
        test::settleEvents();
        QVERIFY(!fetching());
        QCOMPARE(nodeListRequests(), 1);
    }

    void theLoadingBarShowsWhileTheListIsHeldBack()
    {
        serve({{freeType, {node(QStringLiteral("jp"))}}}, std::chrono::milliseconds(1500));
        // Navigates directly instead of through open(), which waits for the fetch to end and would
        // return only after the state tested here has passed.
        navigateTo(route_names::nodes, navigator()->topPage());
        QTRY_COMPARE(test::pageNames(navigator()), (QStringList{"HomePage", "NodesPage"}));
        auto *page = qobject_cast<NodesPage *>(navigator()->topPage());
        auto *bar = currentList(page)->findChild<QProgressBar *>(QStringLiteral("loadingBar"));
        QTRY_VERIFY(bar->isVisibleTo(page));
        // This and the next check have to run while the answer is still held back by its 1500 ms.
        // They prove that the loading state is told apart from a loaded list without locations.
        QVERIFY(!row(page, "regionRow", "jp").isValid());
        // An empty list still loading is no empty list.
        QVERIFY(!emptyLineShown(page));
        QTRY_VERIFY(row(page, "regionRow", "jp").isValid());
        QTRY_VERIFY(!bar->isVisibleTo(page));
    }

    void theCountryIconTellsWhereTheLocationsAreFor()
    {
        serve({{freeType, {node(QStringLiteral("jp"))}}});
        NodesPage *page = open();
        QVERIFY(page);
        // init() removed the stored code. The first two icon states depend on there being none:
        // hidden without a setting, shown once a setting exists.
        QVERIFY(locale().currentCountryCode().isEmpty());
        QVERIFY(!countryIconShown(page)); // no setting hides it while no code is known
        rebuildWith(QStringLiteral("country_icon_hidden"), QStringLiteral("us|de"));
        QTRY_VERIFY(countryIconShown(page));

        // Without a code the dialog says so.
        detach(showLocationDialog());
        // The dialog was started detached because its result comes only after a button press, and
        // that press is made by this test below.
        auto *dialog = test::waitForTopModal<ConfirmDialog>(navigator());
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("locationDialog"));
        auto *message = dialog->findChild<QLabel *>(QStringLiteral("locationMessage"));
        QTRY_VERIFY(message);
        // The message is HTML, so the translated text is escaped before the search. Its first 20
        // characters are enough to tell that the line about a missing country is there.
        QVERIFY(message->text().contains(translated("country_location_empty_msg").left(20).toHtmlEscaped()));
        dialog->cancelButton()->click();
        // The first dialog must be gone before the icon opens another, or the next wait for a top
        // modal could return the old one.
        QTRY_COMPARE(navigator()->modalCount(), 0);

        // The setting is "us|de": "US" is on it whatever the case, so the icon hides, and "JP" is
        // not, so it comes back.
        locale().setCountryCode(QStringLiteral("US"));
        QTRY_VERIFY(!countryIconShown(page));
        locale().setCountryCode(QStringLiteral("JP"));
        QTRY_VERIFY(countryIconShown(page));
        page->findChild<QToolButton *>(QStringLiteral("countryButton"))->click();
        dialog = test::waitForTopModal<ConfirmDialog>(navigator());
        QVERIFY(dialog);
        message = dialog->findChild<QLabel *>(QStringLiteral("locationMessage"));
        QTRY_VERIFY(message);
        QVERIFY2(message->text().contains(QStringLiteral("<b>") + locale().locationCountryName() + QStringLiteral("</b>")),
                 qPrintable(message->text()));
        QCOMPARE(dialog->confirmButton()->text(), translated("country_settings"));
        dialog->confirmButton()->click();
        // Confirming adds the country page on top of the nodes page instead of replacing it.
        QTRY_COMPARE(test::pageNames(navigator()), (QStringList{"HomePage", "NodesPage", "CountryPage"}));
    }

    void theNoticeBarScrollsAndOpensItsLink()
    {
        serve({{freeType, {node(QStringLiteral("jp"))}}});
        NodesPage *page = open();
        QVERIFY(page);
        QWidget *bar = page->findChild<QWidget *>(QStringLiteral("noticeBar"));
        // A notice without text hides the bar. This gives a known hidden state first, so its later
        // appearance comes from the text set below.
        rebuildWith(QStringLiteral("nodes_notice_bar"), QString());
        QTRY_VERIFY(!bar->isVisibleTo(page));
        test::UrlCatcher urls;
        // Sends https links to the catcher's open slot instead of the desktop's browser. The
        // handler is process-wide and the catcher a local object, so it is unset below before the
        // object goes out of scope.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
        // The link is set before the text, so by the time the bar appears its target is already in
        // place for the click.
        rebuildWith(QStringLiteral("nodes_notice_bar_link"), QStringLiteral("https://news.zatra.example/nodes"));
        rebuildWith(QStringLiteral("nodes_notice_bar"), QStringLiteral("Tokyo is back"));
        QTRY_VERIFY(bar->isVisibleTo(page));
        QCOMPARE(bar->height(), 42);
        auto *marquee = bar->findChild<MarqueeText *>();
        QCOMPARE(marquee->text(), QStringLiteral("Tokyo is back"));
        QTRY_VERIFY(marquee->scrolling());
        QTest::mouseClick(marquee, Qt::LeftButton);
        QTRY_COMPARE(urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://news.zatra.example/nodes"))});
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // One click gives exactly one event, and the event's name ends in the configuration key of
        // the notice.
        QCOMPARE(eventsNamed(QStringLiteral("launch_url_nodes_notice_bar")).size(), 1);
    }
};

// The generated moc code is included after this because the class with Q_OBJECT is defined in this
// source file and not in a header.
ZATRA_TEST_MAIN(TstNodesPage)
#include "tst_nodes_page.moc"
