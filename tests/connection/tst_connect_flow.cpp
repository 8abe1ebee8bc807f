/*
 * Taps the connect button of a running app and checks the outcome from several sides: the flow's
 * status key, its recorded events, the modals on screen and the calls the helper logged. One
 * channel serves the whole class, while the app is started and stopped around each test row, so a
 * test sets its own user, node and settings before it taps. The flow can end before the helper has
 * logged its calls, so tests that expect such a call poll for it. tapDecision leaves out the flow
 * and checks just the choice of action for a given user.
 */
#include "account/account_service.h"
#include "app/app_root.h"
#include "connection/connect_flow.h"
#include "connection/connect_flow_rig.h"
#include "connection/core_library.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/storage/preferences.h"
#include "routes/route_names.h"
#include "shell/menu_links.h"
#include "support/app_root_fixture.h"
#include "support/test_main.h"
#include "ui/navigator.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

using namespace zatra;
using test::HelperRoot;

namespace {

// The token most tests sign in with. noSelectionAsksForALocation also depends on this user's type,
// which opens the nodes page as "vip" on tab 2.
const QString paying = QStringLiteral("demo-signed-in");

// The selectors of helper calls, without their arguments.
QStringList selectors(const QStringList &calls)
{
    // A log entry is the selector, then its arguments separated by spaces:
    // "setForce:state:completion: on" gives "setForce:state:completion:". An entry without
    // arguments comes back whole.
    QStringList names;
    for (const QString &call : calls) names.append(call.section(u' ', 0, 0));
    return names;
}

// Position of the first entry that starts with the prefix, or -1. Since -1 is below every real
// index, an order check such as a < b also passes when a is absent, so callers have to establish
// presence first.
qsizetype indexOf(const QStringList &list, const char *prefix)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i).startsWith(QLatin1String(prefix))) return i;
    return -1;
}

// A guest is a user whose name is unset; the rest stays as in the signed-in fixture. The end time
// is counted from the app's clock at the moment of the call, so msLeft shrinks while the test
// runs. An empty bytes leaves the data allowance unset, which is not the same as 0.
User userWith(bool signedIn, qint64 msLeft, std::optional<double> bytes)
{
    User user = test::signedInUser();
    if (!signedIn) user.name.reset();
    user.endTime = AppClock::now().addMSecs(msLeft);
    user.flow = bytes;
    return user;
}

} // namespace

// The connect flow from a bundle that holds the core library, so routing is
// forced global and the tunnel takes the state asked for. The channel is
// served by the host's plugin on the real helper under the launchd stand-in;
// the API is the devserver over TLS, the keyring the real one.
class TstConnectFlow : public test::FlowTestBase {
    Q_OBJECT
public:
    // The host's 5-second answer timer runs in 2.5 s: time for the helper's first start.
    TstConnectFlow() { qputenv("ZATRA_TIME_SCALE", "0.5"); }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the whole class. Without the library the routing could
        // be split, and the expected setForce and setRule calls would no longer hold.
        QVERIFY(!coreLibraryMissing());
        QString error;
        QVERIFY2(startChannel(HelperRoot::Options{}, &error), qPrintable(error));
    }

    void init()
    {
        QString error;
        QVERIFY2(startApp(&error), qPrintable(error));
    }

    void cleanup() { stopApp(); }
    void cleanupTestCase() { stopChannel(); }

    // Follows one connect from the tap to the last helper call, with the in-between state checked
    // as well as the end.
    void signedInUserConnects()
    {
        app().setDemoUser(paying);
        app().selectNode();
        // Sign-in and node choice may have made requests of their own. From here the record holds
        // what follows the tap, which the check for exactly one status request needs.
        app().api().server().clearRequests();

        // Tapped directly because tapAndWait() comes back after the flow has ended, too late to
        // see "connecting".
        flow().onConnectTap();
        QVERIFY(flow().inProgress());
        QCOMPARE(flow().statusKey(), QStringLiteral("connecting"));
        QTRY_VERIFY_WITH_TIMEOUT(!flow().inProgress(), 20000);

        QVERIFY(app().tunnel().isConnected());
        QCOMPARE(flow().statusKey(), QStringLiteral("connected"));
        QTRY_COMPARE(app().ads->shown, QStringList{"connect"});
        QCOMPARE(app().flowEvents(), (QStringList{"connection_click on", "connection_on"}));
        // The demo's side menu offers the top sites, so their sheet follows the connection.
        QCOMPARE(app().shownModals(), QStringList{"TopSitesPage"});

        // The status refresh before the start counts use and names the node.
        const auto statusRequests = app().api().server().requestsTo("/light/dispatch/v2");
        QCOMPARE(statusRequests.size(), size_t(1));
        const auto &params = statusRequests.front().params;
        // An absent parameter reads as "(none)", so the comparison fails with a readable text
        // instead of dereferencing end().
        const auto field = [&](const char *name) {
            const auto found = params.find(name);
            return found == params.end() ? QStringLiteral("(none)") : QString::fromStdString(found->second);
        };
        QCOMPARE(field("used"), QStringLiteral("1"));
        QCOMPARE(field("node"), QStringLiteral("Node 1|free"));

        // "set_token" and "set_force_routing" go out at once, "set_hive" after
        // its lookup, all three before "on"; the start sends the routing again
        // once the tunnel is up. With the core library routing stays global.
        QTRY_VERIFY(selectors(helperCalls()).count(QStringLiteral("setForce:state:completion:")) == 2);
        // One copy, taken after the second setForce has arrived, so the counts and positions below
        // all speak of the same list.
        const QStringList calls = helperCalls();
        const QStringList names = selectors(calls);
        QCOMPARE(names.count(QStringLiteral("setToken:app:uid:token:device:version:completion:")), 1);
        QCOMPARE(names.count(QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:")), 1);
        QCOMPARE(names.count(QStringLiteral("iosOn::completion:")), 1);
        QVERIFY(!names.contains(QStringLiteral("setRule:rules:completion:")));
        const qsizetype token = indexOf(calls, "setToken");
        // The first of the two setForce entries, the one sent before "on". The second is checked
        // as the last call of the list.
        const qsizetype routing = indexOf(calls, "setForce");
        const qsizetype hive = indexOf(calls, "setHive");
        const qsizetype on = indexOf(calls, "iosOn");
        // The order of setHive against setToken and setForce is left open, because its lookup may
        // finish before or after them. The counts above have already ruled out -1 for these
        // positions.
        QVERIFY2(token < routing && routing < on && hive < on, qPrintable(calls.join(u'\n')));
        QCOMPARE(calls.at(routing), QStringLiteral("setForce:state:completion: on"));
        // The helper logs the node's address and host by digest.
        const auto digest = [](const char *text) {
            // Keeps the first 16 of the 64 hex digits, the length that stands in the helper's log.
            return QStringLiteral("sha256:")
                   + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16));
        };
        QCOMPARE(
            calls.at(hive),
            QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion: %1 443 %2 off").arg(digest("127.0.0.1"), digest("n1.nodes.test")));
        QCOMPARE(calls.at(on), QStringLiteral("iosOn::completion: 0"));
        QCOMPARE(calls.last(), QStringLiteral("setForce:state:completion: on"));
    }

    void tapWhileConnectedStops()
    {
        app().setDemoUser(paying);
        app().selectNode();
        QVERIFY(app().tapAndWait());
        QVERIFY(app().tunnel().isConnected());
        // Moved past the connect's calls so that helperCalls() lists the stop alone and can be
        // compared with a one-entry list.
        m_mark = m_channel->helperMark();
        // The event list keeps growing across taps; the connect's events come first and are cut
        // off with mid() below.
        const qsizetype eventsBefore = app().flowEvents().size();

        flow().onConnectTap();
        QCOMPARE(flow().statusKey(), QStringLiteral("disconnecting"));
        QTRY_VERIFY_WITH_TIMEOUT(!flow().inProgress(), 20000);

        QVERIFY(!app().tunnel().tunneled());
        QCOMPARE(flow().statusKey(), QStringLiteral("disconnected"));
        QCOMPARE(app().flowEvents().mid(eventsBefore), (QStringList{"connection_click off", "connection_off"}));
        QTRY_COMPARE(selectors(helperCalls()), QStringList{"iosOff:completion:"});
        // A stop shows no ad.
        QTRY_COMPARE(app().ads->shown, QStringList{"connect"});
    }

    // The first and third rows use the same user and differ in hostKnown alone: the plan is
    // refused when the API host is known, and the connection goes ahead when it is not.
    void planUsedUp_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("hostKnown");
        QTest::addColumn<bool>("refused");
        QTest::newRow("time used up") << "demo-out-of-time" << true << true;
        QTest::newRow("data used up") << "demo-out-of-data" << true << true;
        QTest::newRow("time used up, no API host known") << "demo-out-of-time" << false << false;
    }

    void planUsedUp()
    {
        QFETCH(QString, token);
        QFETCH(bool, hostKnown);
        QFETCH(bool, refused);
        app().setDemoUser(token);
        app().selectNode();
        // Has to be set before the tap, since the flow's decision about the plan depends on it.
        hostState().apiHostKnown = hostKnown;

        QVERIFY(app().tapAndWait());

        const QStringList names = selectors(helperCalls());
        if (refused) {
            QCOMPARE(app().shownModals(), QStringList{"PlanExpiredNotice"});
            QCOMPARE(app().flowEvents(), (QStringList{"connection_click on", "connection_cancel plan expired"}));
            QCOMPARE(flow().statusKey(), QStringLiteral("disconnected"));
            // The status of a user without time stops the tunnel by itself; nothing else goes out.
            for (const char *selector : {"setToken", "setHive", "iosOn"})
                QVERIFY2(indexOf(names, selector) < 0, qPrintable(names.join(u'\n')));
        } else {
            // Read afresh rather than from names, which was copied right after the flow ended and
            // may lack calls still on their way to the helper.
            QTRY_VERIFY(selectors(helperCalls()).contains(QStringLiteral("iosOn::completion:")));
            QVERIFY(!app().shownModals().contains(QStringLiteral("PlanExpiredNotice")));
            QCOMPARE(app().flowEvents(), (QStringList{"connection_click on", "connection_on"}));
            QVERIFY(app().tunnel().isConnected());
        }
    }

    // Without a selected node the flow ends in a dialog before the token is sent, and the cancel
    // is recorded as an invalid node.
    void noSelectionAsksForALocation()
    {
        app().setDemoUser(paying);
        QVERIFY(app().tapAndWait());

        QCOMPARE(app().shownModals(), QStringList{"NoLocationDialog"});
        QCOMPARE(app().flowEvents(), (QStringList{"connection_click on", "connection_cancel invalid node"}));
        QCOMPARE(flow().statusKey(), QStringLiteral("disconnected"));
        QVERIFY(!selectors(helperCalls()).contains(QStringLiteral("setToken:app:uid:token:device:version:completion:")));

        // Its button opens the nodes page on the tab of the user's type.
        Navigator *navigator = Navigator::of(app().home());
        // The newest modal is the last in the list. The button is found by object name, so
        // renaming it in the dialog breaks this test.
        auto *button = navigator->modalContents().last()->findChild<QPushButton *>(QStringLiteral("noLocationButton"));
        QVERIFY(button);
        button->click();
        QTRY_COMPARE(test::pageNames(navigator), (QStringList{"HomePage", "NodesPage"}));
        QCOMPARE(test::argumentsOfTop(navigator), (QVariantMap{{"type", "vip"}, {"tab", 2}}));
        QVERIFY(app().shownModals().isEmpty());
    }

    void noLocationDismissStaysHome()
    {
        app().setDemoUser(paying);
        QVERIFY(app().tapAndWait());
        Navigator *navigator = Navigator::of(app().home());
        // Closed without its button's answer.
        QVERIFY(Navigator::closeModalOf(navigator->modalContents().last()));
        QTRY_VERIFY(app().shownModals().isEmpty());
        // Runs events still queued after the close, so a page pushed by mistake would show up in
        // the list checked next.
        QCoreApplication::processEvents();
        QCOMPARE(test::pageNames(navigator), QStringList{"HomePage"});
    }

    // tapAt names the channel method during which the second tap falls. sentOn tells whether the
    // helper should have been switched on by then, which decides if the events include a
    // connection_on.
    void cancel_data()
    {
        QTest::addColumn<QString>("tapAt");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("sentOn");
        // The start gives way after the sends, before "on".
        QTest::newRow("during the sends") << "set_token"
                                          << QStringList{"connection_click on", "connection_click cancel", "connection_cancel user action"}
                                          << false;
        // "on" is under way: the start ends, then stops the tunnel again.
        QTest::newRow("during connect") << "on"
                                        << QStringList{"connection_click on", "connection_click cancel", "connection_cancel user action",
                                                       "connection_on", "connection_off cancel"}
                                        << true;
    }

    void cancel()
    {
        QFETCH(QString, tapAt);
        QFETCH(QStringList, events);
        QFETCH(bool, sentOn);
        app().setDemoUser(paying);
        app().selectNode();
        bool tapped = false;
        // Tapping from inside the channel call fixes the moment of the cancel exactly, where a
        // timer could miss it. The flag limits it to the first matching call.
        m_channel->onCall = [&](const engine::MethodCall &call) {
            if (call.method != tapAt || tapped) return;
            tapped = true;
            flow().onConnectTap();
            // A failed check returns from this handler only. The test function runs on, but Qt
            // Test still counts it as failed.
            QVERIFY(flow().cancelRequested());
            QCOMPARE(flow().statusKey(), QStringLiteral("disconnecting"));
        };

        QVERIFY(app().tapAndWait());

        // Proves that the named method was called and the checks in the handler were reached.
        QVERIFY(tapped);
        QCOMPARE(app().flowEvents(), events);
        QVERIFY(!app().tunnel().tunneled());
        QCOMPARE(flow().statusKey(), QStringLiteral("disconnected"));
        QVERIFY(app().shownModals().isEmpty());
        // Both rows end with an "off" at the helper, even the one that never sent "on".
        QTRY_VERIFY(selectors(helperCalls()).contains(QStringLiteral("iosOff:completion:")));
        const QStringList names = selectors(helperCalls());
        // In the row without "on", lastIndexOf() below gives -1 for it, so the "off" at index 0 or
        // later still counts as the last switch.
        QCOMPARE(names.contains(QStringLiteral("iosOn::completion:")), sentOn);
        // The tunnel ends off: the last switch the helper got is "off".
        QVERIFY(names.lastIndexOf(QStringLiteral("iosOff:completion:")) > names.lastIndexOf(QStringLiteral("iosOn::completion:")));
    }

    void secondCancelTapIsIgnored()
    {
        app().setDemoUser(paying);
        app().selectNode();
        // Both taps fall within one set_token call: the first requests the cancel, and the second
        // finds it already requested and must add no event.
        m_channel->onCall = [&](const engine::MethodCall &call) {
            if (call.method != QLatin1String("set_token")) return;
            flow().onConnectTap();
            flow().onConnectTap();
        };
        QVERIFY(app().tapAndWait());
        QCOMPARE(app().flowEvents().count(QStringLiteral("connection_click cancel")), 1);
    }

    void tapDecision_data()
    {
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<qint64>("msLeft");
        QTest::addColumn<double>("bytes");
        QTest::addColumn<int>("action");
        // The actions travel as int because the data column is declared as int.
        const int toggle = int(ConnectTapAction::toggle);
        const int guest = int(ConnectTapAction::guestOffer);
        const int required = int(ConnectTapAction::accountRequired);
        QTest::newRow("no user") << false << false << qint64(0) << 0.0 << guest;
        // A signed-in user gets toggle even with nothing left. The refusal of a used-up plan comes
        // later, inside the flow, as planUsedUp shows.
        QTest::newRow("signed in, nothing left") << true << true << qint64(0) << 0.0 << toggle;
        QTest::newRow("guest with time and data") << true << false << qint64(60000) << 1e9 << toggle;
        // 900 ms counts as no time left, so the guest gets the offer although 1e9 bytes remain.
        // With time but no data, as in the next row, an account is required instead.
        QTest::newRow("guest under a second") << true << false << qint64(900) << 1e9 << guest;
        QTest::newRow("guest with time, no data") << true << false << qint64(60000) << 0.0 << required;
    }

    void tapDecision()
    {
        QFETCH(bool, hasUser);
        QFETCH(bool, signedIn);
        QFETCH(qint64, msLeft);
        QFETCH(double, bytes);
        QFETCH(int, action);
        // With hasUser false the account stays as the app start left it, without a user.
        if (hasUser) app().account().setUser(userWith(signedIn, msLeft, bytes));
        QCOMPARE(int(connectTapAction(&app().account())), action);
    }

    void visitorGetsNoFlow()
    {
        // The precondition of the test: the app starts with nobody signed in.
        QVERIFY(!app().account().user());
        QVERIFY(app().tapAndWait());
        QVERIFY(!flow().inProgress());
        QVERIFY(app().flowEvents().isEmpty());
        QVERIFY(app().ads->shown.isEmpty());
        // A helper call would be sent in the loop's next turns.
        zatra::test::expectNothingFor(200, "a helper call for a visitor's tap");
        QVERIFY(helperCalls().isEmpty());
    }

    void topSitesAfterConnecting_data()
    {
        QTest::addColumn<bool>("menuOffers");
        // A QVariant, so that an invalid value can stand for a preference never written. The sheet
        // is expected when the menus offer it and the preference is not false.
        QTest::addColumn<QVariant>("preference");
        QTest::addColumn<bool>("shown");
        QTest::newRow("offered, preference unset") << true << QVariant() << true;
        QTest::newRow("offered, preference true") << true << QVariant(true) << true;
        QTest::newRow("offered, preference false") << true << QVariant(false) << false;
        QTest::newRow("not in the menus") << false << QVariant() << false;
    }

    void topSitesAfterConnecting()
    {
        QFETCH(bool, menuOffers);
        QFETCH(QVariant, preference);
        QFETCH(bool, shown);
        // A side menu without the top sites, put back to the configured one after the row.
        const auto menus = qScopeGuard([] {
            // The guard also runs when a failed check returns early. Removing the key does not
            // change menus already loaded, so they are loaded again.
            appConfig().remoteConfig.remove(menu_config::sideMenuRegions);
            loadMenusFromConfig();
        });
        if (!menuOffers) {
            appConfig().remoteConfig.insert(menu_config::sideMenuRegions, QStringLiteral("[[{\"route\": \"faq\"}]]"));
            loadMenusFromConfig();
        }
        // Written before the tap, and left untouched for an invalid value so that the default
        // applies.
        if (preference.isValid()) locator().get<Preferences>()->setBool(QStringLiteral("showSitesOnConnect"), preference.toBool());
        app().setDemoUser(paying);
        app().selectNode();

        QVERIFY(app().tapAndWait());

        QVERIFY(app().tunnel().isConnected());
        QCOMPARE(app().shownModals(), shown ? QStringList{page_names::topSitesPage} : QStringList{});
        // Without the sheet there is no barrier to measure.
        if (!shown) return;
        // Over a barrier of black at 87 %: the page shows through at 13 %.
        const QColor page = app().home()->grab().toImage().pixelColor(2, 2);
        // Grabbing the home page alone paints it without the barrier; grabbing the navigator
        // includes what lies above it. The same corner pixel is read from both.
        const QColor seen = Navigator::of(app().home())->grab().toImage().pixelColor(2, 2);
        // 33 of 255 is the 13 % that shows through. A page red of 200 gives 200 * 33 / 255 = 25,
        // so 22 to 28 passes; the margin of 3 absorbs rounding.
        QVERIFY2(qAbs(seen.red() - page.red() * 33 / 255) <= 3, qPrintable(QStringLiteral("%1 over %2").arg(seen.name(), page.name())));
    }
};

ZATRA_TEST_MAIN(TstConnectFlow)
#include "tst_connect_flow.moc"
