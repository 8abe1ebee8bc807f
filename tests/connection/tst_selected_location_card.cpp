/*
 * Puts a SelectedLocationCard on the top page of a running AppRoot and checks what it draws and
 * what it makes the node service do. Most tests first set up the node list, the user, the plan
 * periods or a selection, then build the card, because much of what is checked starts with the
 * card's creation. Labels, spinner, selection and the probe counts of the status nodes are then
 * compared. What should arrive is waited for with the QTRY macros; what should not happen is
 * checked after settleEvents(). Qt Test runs init() and cleanup() around each data row, so the bed
 * and its services are new every time.
 */
#include "account/access_service.h"
#include "account/account_service.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/router.h"
#include "connection/node_service.h"
#include "connection/selected_location_card.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "support/app_root_fixture.h"
#include "support/fake_seams.h"
#include "support/node_test_bed.h"
#include "support/result_probe.h"
#include "support/test_main.h"
#include "ui/app_theme.h"
#include "ui/navigator.h"
#include "ui/progress_ring.h"

#include <QJsonDocument>
#include <QLabel>
#include <QTimer>

using namespace zatra;
using devserver::StatusScript;

namespace {

// Serves both as the type of a node and as the key of its group in the node list.
const QString freeSignup = QStringLiteral("free_signup");

// Gives a task without a result a value, so that a ResultProbe<bool> can hold it. True means only
// that the task ended, not that it selected a node.
QCoro::Task<bool> ended(QCoro::Task<> task)
{
    // The task was taken by value and so lives in this coroutine's frame until it has ended, even
    // when the caller passed a temporary.
    co_await std::move(task);
    co_return true;
}

} // namespace

// The card against the devserver's node list, real TLS status nodes, the
// real keyring and a fake host on the tunnel channel.
class TstSelectedLocationCard : public QObject {
    Q_OBJECT
public:
    // The node test's picker ticks every 1.5 s; a probe may take 2.5 s, which a loaded machine needs.
    TstSelectedLocationCard() { qputenv("ZATRA_TIME_SCALE", "0.5"); }

private:
    // Empty outside init() and cleanup(); the accessors below reach everything through it and are
    // valid only in between.
    std::unique_ptr<test::NodeTestBed> m_bed;
    // Optional because it is made after the bed has started and dropped before the bed goes, while
    // the test object outlives both.
    std::optional<test::FakeKitSeam> m_kit;
    AppRoot *root() const { return m_bed->root(); }

    NodeService &nodes() { return *root()->nodeService(); }
    AccountService &account() { return *root()->accountService(); }
    Navigator *navigator() { return root()->navigator(); }

    // A node whose status server answers with a delay of zero. The provider is set here because
    // the administrator's line is expected to end with it, as in "Node 1 acme".
    Node statusNode(const QString &region, const QString &type = QStringLiteral("free"))
    {
        StatusScript answering;
        answering.delayJson = "0";
        Node node = m_bed->statusNode(region, answering, type);
        node.provider = QStringLiteral("acme");
        return node;
    }
    int probesOf(const Node &node) const { return m_bed->probesOf(node); }

    // The node list the server answers, taken into the node service.
    void serveList(const test::NodeListing &listing)
    {
        m_bed->serveNodeList(listing);
        NodeRefresh refresh;
        refresh.force = true;
        test::await(nodes().refreshNodeList(refresh));
        // The refresh has been awaited, so the script has done its work; clearing it keeps it from
        // answering later requests of the same test.
        m_bed->server().clearScripts();
    }
    // The user's plan periods, in the state given; a second one (a check-in's, an exchange's) ends "new".
    void servePeriods(const QString &state, int count = 1)
    {
        // QString::arg fills all places of the lowest marker left: the state takes %1, then n
        // takes both %2. A count of 2 gives p1 with n1 and p2 with n2, alike in state and dates; a
        // count of 0 gives an empty list.
        QStringList periods;
        for (int n = 1; n <= count; ++n)
            periods.append(
                QStringLiteral(
                    R"({"oid":"p%2","name":"Trial","type":"free","state":"%1","payno":"n%2","paytime":"2026-01-01 00:00:00","end":"2036-01-01 00:00:00"})")
                    .arg(state)
                    .arg(n));
        devserver::ScriptedAnswer answer;
        answer.body = QStringLiteral(R"({"status":"ok","accesses":[%1]})").arg(periods.join(QLatin1Char(','))).toStdString();
        m_bed->server().script("/light/dispatch/v2", answer);
        // The same token as the one the tests give their user. The load is awaited, so the periods
        // are in place when this returns.
        test::await(root()->accessService()->loadAccesses(QStringLiteral("card-token")));
        m_bed->server().clearScripts();
    }
    // Takes the node service's own way of selecting, with an empty region if the node has none. A
    // failed check returns from this helper and marks the test as failed, but the calling test
    // goes on.
    void select(const QString &type, const Node &node)
    {
        QVERIFY(test::await(nodes().selectNode(type, node.region.value_or(QString()), node)));
    }
    // A new user whose first plan period is enabled.
    void newUserWithAPeriod(const QString &state = QStringLiteral("enable"))
    {
        account().setUser(test::planUser(QStringLiteral("card-token"), QStringLiteral("free")));
        servePeriods(state);
        // Set after the periods have been loaded, so that whatever loading them does to the flag
        // is over.
        account().setNewUser(true);
    }

    // The page on top becomes the parent and deletes the card with itself, so tests keep a plain
    // pointer. A child added to a page already shown stays hidden until show().
    SelectedLocationCard *makeCard()
    {
        auto *card = new SelectedLocationCard(navigator()->topPage());
        card->resize(380, 120);
        card->show();
        return card;
    }
    // Null when no label has that object name. The callers use the result unchecked, so the names
    // passed in must match those the card sets.
    static QLabel *label(const QWidget *card, const char *name) { return card->findChild<QLabel *>(QLatin1String(name)); }
    // Asks whether the label would be seen if the card were, so the answer does not depend on the
    // window being on screen.
    static bool shows(const QWidget *card, const char *name) { return label(card, name)->isVisibleTo(card); }
    static bool spins(const QWidget *card) { return card->findChild<ProgressRing *>()->isVisibleTo(card); }
    // Expected texts come from the same locale service as the running app, so the tests pin the
    // key and not its wording.
    static QString translated(const QString &key) { return localeServiceOf().translate(key); }

private Q_SLOTS:
    void init()
    {
        m_bed = std::make_unique<test::NodeTestBed>(QStringLiteral("zatralocationcard"));
        QString error;
        QVERIFY2(m_bed->start(&error), qPrintable(error));
        m_kit.emplace();
        // The account's own loading must be over before a test sets a user, or its result could
        // land on top of it.
        test::await(account().loadFuture());
        AppRouter::initCompleter().complete();
        root()->router()->go(QStringLiteral("/"));
        // makeCard() needs a top page, so no test starts before the home page is there.
        QTRY_COMPARE(test::pageNames(navigator()), QStringList{"HomePage"});
    }

    void cleanup()
    {
        // Queued behind any write of the selection still on its way.
        test::await(secureRead(securekey::node));
        // Reached through the bed, so it has to come before the reset; the two resets then run in
        // the opposite order to init().
        account().setNewUser(false);
        m_kit.reset();
        m_bed.reset();
    }

    void aNewUserGetsTheFirstListedRegionTestedSilently()
    {
        // The list names "us" before "jp"; the periods' state comes in any case.
        const Node us = statusNode(QStringLiteral("us"), freeSignup);
        const Node jp = statusNode(QStringLiteral("jp"), freeSignup);
        const Node de = statusNode(QStringLiteral("de"));
        serveList({{freeSignup, {us, jp}}, {QStringLiteral("free"), {de}}});
        newUserWithAPeriod(QStringLiteral("Enable"));

        auto *card = makeCard();
        // No event has run since the card was made, so the silent test must have started while the
        // card was being built or shown.
        QVERIFY(nodes().silentTesting());
        QVERIFY(spins(card));
        QVERIFY(shows(card, "searching"));
        QVERIFY(!shows(card, "notSelected"));
        QCOMPARE(Navigator::root()->modalCount(), 0); // silent: no testing dialog

        QTRY_VERIFY(nodes().selection().has_value());
        QCOMPARE(nodes().selection()->type, freeSignup);
        QCOMPARE(nodes().selection()->region, QStringLiteral("us"));
        // The selection can be there before the card has been redrawn, so the ring's end and the
        // region's name are waited for together.
        QTRY_VERIFY(!spins(card) && shows(card, "regionName"));
        QCOMPARE(probesOf(jp), 0);
        QCOMPARE(probesOf(de), 0);

        // Once per card: with nothing selected again, once the test has wound down, no second one starts.
        test::await(nodes().clearSelection());
        QTRY_VERIFY(shows(card, "notSelected"));
        // Gives a second test time to start, so that the checks below can tell that none did. One
        // probe of "us" in total means the first run was also the last.
        test::settleEvents();
        QVERIFY(!nodes().silentTesting());
        QCOMPARE(probesOf(us), 1);
        QVERIFY(shows(card, "notSelected"));
    }

    // Each row takes away one of the conditions under which the test above starts a silent test
    // and leaves the others in place. The texts are compared literally in the test body.
    void noAutoSelection_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("no new user") << "not new";
        QTest::newRow("first period not enabled") << "disabled period";
        QTest::newRow("a location is selected") << "selected";
        QTest::newRow("the user's own test runs") << "user test";
    }

    void noAutoSelection()
    {
        QFETCH(QString, situation);
        // This is the node an automatic selection would take, so its probe count has to stay at
        // zero in all rows. The other node serves the rows with a selection or a test of the
        // user's own.
        const Node signup = statusNode(QStringLiteral("us"), freeSignup);
        const Node free = statusNode(QStringLiteral("jp"));
        serveList({{freeSignup, {signup}}, {QStringLiteral("free"), {free}}});
        newUserWithAPeriod(situation == QLatin1String("disabled period") ? QStringLiteral("disable") : QStringLiteral("enable"));
        if (situation == QLatin1String("not new")) account().setNewUser(false);
        if (situation == QLatin1String("selected")) select(QStringLiteral("free"), free);
        std::optional<test::ResultProbe<bool>> userTest;
        // Started before the card exists, so the card meets a test already running. It is given
        // only the "jp" node, which keeps the count of the signup node meaningful.
        if (situation == QLatin1String("user test"))
            userTest.emplace(ended(nodes().testAndSelectNode(QStringLiteral("free"), QStringLiteral("jp"), {free}, rootContext())));

        auto *card = makeCard();
        test::settleEvents();
        QVERIFY(!nodes().silentTesting());
        if (userTest) {
            // The user's test shows its progress on the card too, then its pick.
            QVERIFY(spins(card) && shows(card, "searching"));
            QVERIFY(userTest->wait(10000));
            QCOMPARE(nodes().selection()->region, QStringLiteral("jp"));
        }
        // Settles again after the user's test has ended, since its end is another moment at which
        // an automatic one could start.
        test::settleEvents();
        QCOMPARE(probesOf(signup), 0);
        QVERIFY(!spins(card));
    }

    // Reverses the usual order: the card comes first and the list second. The same card must then
    // start its test on the arrival of the list, with nothing else prompting it.
    void anAutoSelectionWaitsForTheList()
    {
        newUserWithAPeriod();
        auto *card = makeCard();
        test::settleEvents();
        // Nothing to test yet: the card asks the user, it does not spin.
        QVERIFY(!nodes().silentTesting());
        QVERIFY(shows(card, "notSelected") && !spins(card));

        const Node us = statusNode(QStringLiteral("us"), freeSignup);
        serveList({{freeSignup, {us}}});
        QTRY_VERIFY(nodes().selection().has_value());
        QCOMPARE(nodes().selection()->region, QStringLiteral("us"));
    }

    // The flag is false in every row but "still new", so the rows for an administrator and for no
    // user show that a false flag alone does not drop the selection.
    void aFreeSignupSelectionIsDroppedOnceTheUserIsNoLongerNew_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("kept");
        QTest::newRow("no longer new") << "old" << false;
        QTest::newRow("an administrator") << "admin" << true;
        QTest::newRow("still new") << "new" << true;
        QTest::newRow("no user") << "none" << true;
    }

    void aFreeSignupSelectionIsDroppedOnceTheUserIsNoLongerNew()
    {
        QFETCH(QString, user);
        QFETCH(bool, kept);
        const Node node = statusNode(QStringLiteral("us"), freeSignup);
        serveList({{freeSignup, {node}}});
        // Without this call no user is set at all. The other rows differ in the role passed here
        // and in the flag set below.
        if (user != QLatin1String("none"))
            account().setUser(test::planUser(QStringLiteral("card-token"), QStringLiteral("free"),
                                             user == QLatin1String("admin") ? QStringLiteral("admin") : QStringLiteral("user")));
        account().setNewUser(user == QLatin1String("new"));
        select(freeSignup, node);

        auto *card = makeCard();
        // Drawn with it first, dropped right after.
        QVERIFY(shows(card, "regionName"));
        QVERIFY(nodes().selection().has_value());
        test::settleEvents();
        QCOMPARE(nodes().selection().has_value(), kept);
        // The selection goes first and the card's redraw may follow later, hence the wait.
        if (!kept) QTRY_VERIFY(shows(card, "notSelected"));
    }

    // The two ways in which the new-user flag ends while the tunnel is up; the outcome expected is
    // the same.
    void aRunningConnectionKeepsItsLocationWhenThePlansChange_data()
    {
        QTest::addColumn<bool>("exchange");
        QTest::newRow("check-in") << false;
        QTest::newRow("points exchange") << true;
    }

    void aRunningConnectionKeepsItsLocationWhenThePlansChange()
    {
        QFETCH(bool, exchange);
        const Node node = statusNode(QStringLiteral("us"), freeSignup);
        serveList({{freeSignup, {node}}});
        newUserWithAPeriod();
        select(freeSignup, node);
        const std::shared_ptr<TunnelService> tunnel = locator().getIfReady<TunnelService>();
        // No tunnel is started: the state is set by hand and the signal raised by hand, so that
        // listeners look at it again.
        tunnel->setTunneled(true);
        Q_EMIT tunnel->changed();
        auto *card = makeCard();

        // The check-in clears the flag itself; an exchange's second period does.
        if (exchange) servePeriods(QStringLiteral("enable"), 2);
        else account().setNewUser(false);
        QVERIFY(!account().isNewUser());
        // The same settling is enough for the drop in the test above, so a selection still there
        // afterwards was kept because of the tunnel.
        test::settleEvents();
        QVERIFY(tunnel->tunneled());
        QCOMPARE(nodes().selection()->region, QStringLiteral("us"));
        QVERIFY(shows(card, "regionName"));

        // Dropped once the user is disconnected.
        tunnel->setTunneled(false);
        Q_EMIT tunnel->changed();
        QTRY_VERIFY(!nodes().selection());
        QTRY_VERIFY(shows(card, "notSelected"));
    }

    // The label keys sit one step away from the type names: "vip" is labelled node_svip and
    // "regular" node_vip. A free_signup node carries the label of a free one.
    void aSelectionShowsItsRegionAndTypeLabel_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("labelKey");
        QTest::newRow("vip") << "vip"
                             << "node_svip";
        QTest::newRow("regular") << "regular"
                                 << "node_vip";
        QTest::newRow("free") << "free"
                              << "node_free";
        QTest::newRow("free_signup") << "free_signup"
                                     << "node_free";
    }

    void aSelectionShowsItsRegionAndTypeLabel()
    {
        QFETCH(QString, type);
        QFETCH(QString, labelKey);
        // Loaded before the card is made, because its text is compared at once and without
        // waiting.
        test::await(nodes().loadRegionNames());
        select(type, statusNode(QStringLiteral("jp_2"), type));
        auto *card = makeCard();
        QCOMPARE(label(card, "regionName")->text(), QStringLiteral("Japan"));
        QCOMPARE(label(card, "nodeType")->text(), translated(labelKey));
        QVERIFY(!label(card, "chevron")->pixmap().isNull());
        QVERIFY(!shows(card, "adminLine")); // for administrators only
    }

    // The rows follow the order of the lookup: server's region, server's country, translated
    // region, translated country, then the key itself. For "jp_3" a translation "Tokyo" exists,
    // yet the server's "Japan" for the country wins.
    void regionNames_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("name");
        QTest::newRow("the server's name of the region") << "us_1"
                                                         << "United States";
        QTest::newRow("the server's name of its country, before translations") << "jp_3"
                                                                               << "Japan";
        QTest::newRow("the translation of the region") << "fr_1"
                                                       << "Paris";
        QTest::newRow("the translation of its country") << "fr_2"
                                                        << "France";
        QTest::newRow("else the region key") << "it_1"
                                             << "it_1";
    }

    void regionNames()
    {
        QFETCH(QString, region);
        QFETCH(QString, name);
        test::await(nodes().loadRegionNames());
        LocaleService &locale = *root()->localeService();
        // Leaves out "us_1" and "it_1": the first must get its name from the server, the second
        // must fall through to its key.
        locale.mergeAssetTexts(QStringLiteral("en"), {{"fr_1", "Paris"}, {"fr", "France"}, {"jp_3", "Tokyo"}});
        QCOMPARE(regionDisplayName(nodes(), locale, region), name);
    }

    void administratorsSeeTheNodeAndItsState_data()
    {
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<QString>("line");
        QTest::newRow("enabled") << false << "Node 1 acme";
        QTest::newRow("disabled, in red") << true << "Node 1 disabled acme";
    }

    void administratorsSeeTheNodeAndItsState()
    {
        QFETCH(bool, disabled);
        QFETCH(QString, line);
        account().setUser(test::planUser(QStringLiteral("card-token"), QStringLiteral("vip"), QStringLiteral("admin")));
        Node node = statusNode(QStringLiteral("jp"));
        node.disabled = disabled;
        select(QStringLiteral("free"), node);
        auto *card = makeCard();
        QLabel *admin = label(card, "adminLine");
        QVERIFY(admin->isVisibleTo(card));
        QCOMPARE(admin->text(), line);
        // Compares two truths, so the error colour is required for a disabled node and ruled out
        // for an enabled one.
        QCOMPARE(admin->palette().color(QPalette::WindowText) == appTheme().colors.error, disabled);
    }

    void aMissingFlagShowsTheBrandFlag()
    {
        // A stored selection of a region the list has not checked yet; its flag is not among the assets.
        select(QStringLiteral("free"), statusNode(QStringLiteral("xk_1")));
        auto *card = makeCard();
        QVERIFY(shows(card, "flag"));
        // The missing flag is noted under the country part, "xk" for "xk_1". Only after that does
        // a picture on the label show that the fallback was drawn.
        QTRY_VERIFY(nodes().noFlagCodes().contains(QStringLiteral("xk")));
        QTRY_VERIFY(!label(card, "flag")->pixmap().isNull());
    }

    // A selection's type wins over the plan type: with plan "vip" and a "regular" selection the
    // tab is 1, not 2. Without either, the tab is 0 and no type is passed.
    void aTapOpensTheNodesPageOnTheTabOfTheType_data()
    {
        QTest::addColumn<QString>("userType"); // empty: no user
        QTest::addColumn<QString>("selected"); // empty: nothing
        QTest::addColumn<QVariantMap>("arguments");
        QTest::newRow("nothing selected: the user's plan type") << "vip"
                                                                << "" << QVariantMap{{"type", "vip"}, {"tab", 2}};
        QTest::newRow("the selection's type") << "vip"
                                              << "regular" << QVariantMap{{"type", "regular"}, {"tab", 1}};
        QTest::newRow("no user, nothing selected") << ""
                                                   << "" << QVariantMap{{"tab", 0}};
    }

    void aTapOpensTheNodesPageOnTheTabOfTheType()
    {
        QFETCH(QString, userType);
        QFETCH(QString, selected);
        QFETCH(QVariantMap, arguments);
        if (!userType.isEmpty()) account().setUser(test::planUser(QStringLiteral("card-token"), userType));
        if (!selected.isEmpty()) select(selected, statusNode(QStringLiteral("jp"), selected));
        auto *card = makeCard();
        if (selected.isEmpty()) {
            QVERIFY(shows(card, "notSelected") && shows(card, "routeIcon"));
            QCOMPARE(label(card, "notSelected")->text(), translated(QStringLiteral("not_selected")));
            QVERIFY(label(card, "chevron")->pixmap().isNull());
        }
        // The click goes to the inner widget of that name, not to the card itself.
        QTest::mouseClick(card->findChild<QWidget *>(QStringLiteral("locationCard")), Qt::LeftButton);
        QTRY_COMPARE(test::pageNames(navigator()), (QStringList{"HomePage", "NodesPage"}));
        // The whole map is compared, so a "type" entry, even an empty one, would fail the row
        // without a user.
        QCOMPARE(test::argumentsOfTop(navigator()), arguments);
    }
};

// The moc include that follows is needed because a class with Q_OBJECT is declared in a .cpp file.
ZATRA_TEST_MAIN(TstSelectedLocationCard)
#include "tst_selected_location_card.moc"
