/*
 * Checks TunnelService by the calls it sends to a fake host and by the state it keeps. The fake
 * answers methods as a test tells it to and records the calls; describeCalls() turns them into
 * lines such as "on {}", and comparing whole lists makes an extra, missing or reordered call fail.
 * initTestCase() points the process at a bundle without the core library, so the state has to come
 * from the host. init() then builds root, preferences, analytics, host and service anew for each
 * row, the service last. Tests with several phases clear the record in between, so that each list
 * starts empty.
 */
#include "account/account_service.h"
#include "app/app_root.h"
#include "base/bundle.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/storage/preferences.h"
#include "core_api.h"
#include "support/app_root_fixture.h"
#include "support/channel_calls.h"
#include "support/fake_channel_handler.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace zatra;
using engine::ChannelResult;

namespace {

// Type and region are set because select() reads them unchecked; host, address, port and the IPv6
// flag are what ends up in "set_hive".
Node hiveNode(const QString &ip, const QString &port, const QString &host, bool ipv6Enable)
{
    Node node;
    node.type = QStringLiteral("vip");
    node.id = QStringLiteral("7");
    node.ip = ip;
    node.statusIp = ip;
    node.port = port;
    node.host = host;
    node.region = QStringLiteral("us");
    node.ipv6Enable = ipv6Enable;
    return node;
}

// The name is optional so that a user without a name and one with an empty name can both be made.
User user(const QString &token, const std::optional<QString> &name, const QString &uid)
{
    User user;
    user.token = token;
    user.name = name;
    user.uid = uid;
    return user;
}

// Spells out a run of polls in an expected list; zero times gives an empty list.
QStringList repeated(const QString &line, int times)
{
    QStringList lines;
    for (int i = 0; i < times; ++i) lines.append(line);
    return lines;
}

// Works on its own copy. Used where the order of the other calls matters and the number of polls
// does not.
QStringList withoutStatusReads(QStringList lines)
{
    lines.removeAll(QStringLiteral("get_status"));
    return lines;
}

// What global mode sends, which is also the mode when nothing is stored. In these lines the
// arguments follow the method name as JSON, with their keys in alphabetical order.
const QString forceOn = QStringLiteral("set_force_routing {\"state\":\"on\"}");
// The "on" of a first start when neither the remote config nor the preferences set a mode.
const QString firstOn = QStringLiteral("on {\"dnsMode\":\"hide\",\"tlsMode\":\"0\"}");
// A bare method name, so it serves both as the key for answer() and as the expected line of a call
// without arguments.
const QString status = QStringLiteral("get_status");
const QString propertyRead = QStringLiteral("tunnel_property");

} // namespace

// Lets the data tables below hold these types as columns.
Q_DECLARE_METATYPE(engine::ChannelResult)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<User>)

class TstTunnelService : public QObject {
    Q_OBJECT
public:
    // The status polls run in milliseconds; the scale is read once, before any delay.
    TstTunnelService() { qputenv("ZATRA_TIME_SCALE", "0.01"); }

private:
    // Holds the bundle's Info.json and also the preference files of all rows; it is removed with
    // the test object.
    QTemporaryDir m_bundle;
    // Goes up with each init(), giving prefs-1.json, prefs-2.json and so on, so no row reads what
    // an earlier one stored.
    int m_run = 0;
    // Declared before the service, so that it is also destroyed after it, as cleanup() does
    // explicitly.
    std::unique_ptr<test::FakeChannelHandler> m_host;
    std::unique_ptr<TunnelService> m_tunnel;
    // Owned by hand: init() makes it and cleanup() deletes it. A test may delete it earlier if it
    // sets the pointer to null, since deleting null does nothing.
    AppRoot *m_root = nullptr;

    // The calls since the last clear(), in the order in which they were sent.
    QStringList sent() const { return test::describeCalls(m_host->calls()); }
    std::shared_ptr<Preferences> prefs() const { return locator().get<Preferences>(); }
    QVariant defaultParam(const QString &key) const { return locator().get<AnalyticsService>()->defaultEventParams().value(key); }

    // The node service's selection, as the node test leaves it.
    void select(const std::optional<Node> &node)
    {
        // Sets the selection directly, with no test or storing step asked for here. No node clears
        // it; a given node must have a type and a region.
        std::optional<NodeSelection> selection;
        if (node) selection = NodeSelection{*node->type, *node->region, *node};
        m_root->nodeService()->setSelection(selection);
    }
    // The account service's current user; the stored one it loads first cannot land later.
    void signIn(const std::optional<User> &user)
    {
        AccountService *account = m_root->accountService();
        test::await(account->loadFuture());
        account->setUser(user);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A bundle without the core library: the state comes from "get_status"
        // and both routing modes are open.
        QVERIFY(QFile::copy(test::TestEnvironment::bundleContents() + QStringLiteral("/Info.json"),
                            m_bundle.path() + QStringLiteral("/Info.json")));
        // From here on the bundle is the temporary directory. Only Info.json was copied into it,
        // which is enough for the version to be read.
        platform::setBundleContentsPath(m_bundle.path());
        // Guards the premise of all tests here: with a core library present, the expected
        // "get_status" lines would not have to appear.
        QVERIFY(coreLibraryMissing());
        QVERIFY(!AppConfig::appVersion().isEmpty());
    }

    void init()
    {
        m_root = test::freshAppRoot();
        // Registered ahead of the service under test, so that it works on this row's own file.
        locator().registerSingleton<Preferences>(
            std::make_shared<Preferences>(m_bundle.path() + QStringLiteral("/prefs-%1.json").arg(++m_run)));
        locator().registerSingleton<AnalyticsService>(test::await(AnalyticsService::create()));
        m_host = std::make_unique<test::FakeChannelHandler>();
        // As the host does: it cannot tell the state.
        m_host->answer(status, ChannelResult::notImplemented());
        // Comes last, when the services are registered and the host already has its answer for the
        // state.
        m_tunnel = std::make_unique<TunnelService>();
    }

    void cleanup()
    {
        // The service goes first, while the host and the root it works with are still there.
        m_tunnel.reset();
        m_host.reset();
        delete m_root;
        m_root = nullptr;
    }

    void startCarriesItsModesOnlyOnTheFirstStartAfterAStop_data()
    {
        QTest::addColumn<std::optional<QString>>("tlsMode");
        QTest::addColumn<std::optional<QString>>("dnsMode");
        QTest::addColumn<QString>("firstOn");
        // An empty optional leaves the setting out, and the "on" line then carries "hide" and "0".
        QTest::newRow("defaults") << std::optional<QString>() << std::optional<QString>() << firstOn;
        // The TLS mode comes from the remote config and the DNS mode from the preferences, so this
        // row covers both sources at once.
        QTest::newRow("remote and preference") << std::optional<QString>(QStringLiteral("2"))
                                               << std::optional<QString>(QStringLiteral("smart"))
                                               << QStringLiteral("on {\"dnsMode\":\"smart\",\"tlsMode\":\"2\"}");
    }

    void startCarriesItsModesOnlyOnTheFirstStartAfterAStop()
    {
        QFETCH(std::optional<QString>, tlsMode);
        QFETCH(std::optional<QString>, dnsMode);
        // Hides the constant of the same name within this test, so the comparisons below use the
        // row's own line.
        QFETCH(QString, firstOn);
        // A null remote value counts as not set.
        appConfig().remoteConfig.insert(QStringLiteral("tls_mode"), tlsMode);
        if (dnsMode) prefs()->setString(QStringLiteral("dnsMode"), *dnsMode);

        test::await(m_tunnel->connect());
        // One "get_status" is enough: the host cannot tell the state, so the service takes the
        // state it asked for and stops polling. The routing goes out before the start and again
        // once the tunnel is up.
        QCOMPARE(sent(), (QStringList{forceOn, firstOn, status, forceOn}));
        QVERIFY(m_tunnel->isConnected());
        QVERIFY(m_tunnel->started());
        QCOMPARE(defaultParam(QStringLiteral("tunneled")).toInt(), 1);
        QCOMPARE(defaultParam(QStringLiteral("connected")).toInt(), 1);

        m_host->clear();
        test::await(m_tunnel->connect());
        // A further start without a stop in between sends an empty "on" and skips the routing
        // ahead of it.
        QCOMPARE(sent(), (QStringList{QStringLiteral("on {}"), status, forceOn}));

        m_host->clear();
        test::await(m_tunnel->disconnect());
        // Here too the unanswered state is taken as the one asked for, now down, after a single
        // read.
        QCOMPARE(sent(), (QStringList{QStringLiteral("off"), status}));
        QVERIFY(!m_tunnel->tunneled());
        QCOMPARE(m_tunnel->connectedCount(), 0);
        QVERIFY(!m_tunnel->started());
        QCOMPARE(defaultParam(QStringLiteral("tunneled")).toInt(), 0);
        QCOMPARE(defaultParam(QStringLiteral("connected")).toInt(), 0);

        m_host->clear();
        test::await(m_tunnel->connect());
        // The stop brings the modes back into the next "on". The routing ahead of "on" belongs to
        // the service's first start and does not return.
        QCOMPARE(sent(), (QStringList{firstOn, status, forceOn}));
    }

    void hostErrorBecomesOnePrintLineAndTheStartGoesOn()
    {
        m_host->answer(QStringLiteral("on"), ChannelResult::error(QStringLiteral("xpc_connection_error"),
                                                                  QStringLiteral("Helper connection error. Unknown error")));
        // A failing "print" makes no further line; a not-implemented answer makes none at all.
        m_host->answer(QStringLiteral("print"), ChannelResult::error(QStringLiteral("print_failed"), QStringLiteral("no output")));
        m_host->answer(QStringLiteral("set_force_routing"), ChannelResult::notImplemented());

        test::await(m_tunnel->connect());
        // The printed message is built as method, code and text, joined by colons. It goes out
        // right after the failed "on" and before the state is read.
        QCOMPARE(sent(),
                 (QStringList{forceOn, firstOn,
                              QStringLiteral("print {\"message\":\"on: xpc_connection_error: Helper connection error. Unknown error\"}"),
                              status, forceOn}));
        // Up in spite of the failed "on", because the state read that follows is not implemented
        // and so takes the state asked for.
        QVERIFY(m_tunnel->isConnected());
    }

    // "expected" is the state the caller asked for, "before" and "after" are the service's own. An
    // answer from the host decides by itself; the state asked for counts only when the host gives
    // none.
    void statusAnswers_data()
    {
        QTest::addColumn<ChannelResult>("answer");
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("after");
        const std::optional<bool> none;
        const ChannelResult error =
            ChannelResult::error(QStringLiteral("xpc_connection_error"), QStringLiteral("Helper connection error. Unknown error"));
        // An empty success is still an answer: it means down, although up was asked for.
        QTest::newRow("nothing counts as down") << ChannelResult::success() << std::optional<bool>(true) << true << false;
        QTest::newRow("a flag") << ChannelResult::success(true) << none << false << true;
        QTest::newRow("a text is no flag") << ChannelResult::success(QStringLiteral("true")) << std::optional<bool>(false) << true << false;
        QTest::newRow("not implemented takes the state asked for")
            << ChannelResult::notImplemented() << std::optional<bool>(true) << false << true;
        QTest::newRow("an error takes the state asked for") << error << std::optional<bool>(true) << false << true;
        // With neither an answer nor a state asked for there is nothing to go by, so the tunnel
        // stays up as it was.
        QTest::newRow("a failure without a state asked for changes nothing") << error << none << true << true;
    }

    void statusAnswers()
    {
        QFETCH(ChannelResult, answer);
        QFETCH(std::optional<bool>, expected);
        QFETCH(bool, before);
        QFETCH(bool, after);
        m_host->answer(status, answer);
        // Set before the spy exists, so a signal raised by this call is not counted below.
        m_tunnel->setTunneled(before);

        QSignalSpy changed(m_tunnel.get(), &TunnelService::changed);
        test::await(m_tunnel->refreshStatus({.expected = expected, .notify = true, .afterConnect = true}));
        QCOMPARE(m_tunnel->tunneled(), after);
        QCOMPARE(m_tunnel->connectedCount(), after ? 1 : 0);
        // With afterConnect set, an up state raises the signal twice and counts one connection,
        // even in the row that was up before. A down state raises it once and counts none.
        QCOMPARE(changed.count(), after ? 2 : 1);
        // "get_status" failures go to the caller, never to the host's output.
        QCOMPARE(sent(), QStringList{status});
    }

    // A state reported while a "get_status" answer travels is newer than the
    // answer, which then changes nothing; a later answer counts again.
    void aStateReportedWhileTheStatusAnswerTravelsStands()
    {
        m_tunnel->setTunneled(false);
        int asked = 0;
        // The handler runs while the answer is being fetched, so on the first call the state turns
        // up after the question and before the answer "down". That answer is stale and is dropped.
        // The second call changes nothing on the way, so the same answer now takes effect.
        m_host->answerWith(status, [&](const engine::MethodCall &) {
            if (++asked == 1) m_tunnel->setTunneled(true);
            return ChannelResult::success(false);
        });
        test::await(m_tunnel->refreshStatus({.expected = std::nullopt, .notify = true}));
        QVERIFY(m_tunnel->tunneled());
        test::await(m_tunnel->refreshStatus({.expected = std::nullopt, .notify = true}));
        QVERIFY(!m_tunnel->tunneled());
    }

    void startThatNeverComesUpIsSwitchedOffAfterThirtyPolls()
    {
        // An empty success counts as down, so each poll says that the tunnel has not come up.
        m_host->answer(status, ChannelResult::success());
        QSignalSpy changed(m_tunnel.get(), &TunnelService::changed);

        test::await(m_tunnel->connect(true));
        // The 31 reads are the one right after "on" plus thirty polls. The "off" then needs a
        // single read, as the host already says down. No routing follows, because that is sent
        // once the tunnel is up.
        QCOMPARE(sent(), (QStringList{forceOn, firstOn} + repeated(status, 31) + QStringList{QStringLiteral("off"), status}));
        QVERIFY(!m_tunnel->isConnected());
        QVERIFY(!m_tunnel->started());
        // The failed attempt is reported once as a whole, not once per poll.
        QCOMPARE(changed.count(), 1);
    }

    void stopThatIsNeverConfirmedEndsAfterThirtyPolls()
    {
        m_host->answer(status, ChannelResult::success(true));
        m_tunnel->setTunneled(true);

        test::await(m_tunnel->disconnect());
        // Again one read plus thirty polls, here waiting for a "down" that does not come. The
        // service then gives up without a second "off".
        QCOMPARE(sent(), (QStringList{QStringLiteral("off")} + repeated(status, 31)));
        // The host's word stands: as long as it says up, a stop that was asked for does not make
        // the state down.
        QVERIFY(m_tunnel->tunneled());
    }

    void hiveSendsTheGivenNodeThenTheSelectedOneResolved()
    {
        // A literal written out in full resolves to its short form: the lookup ran, with no DNS server involved.
        select(hiveNode(QStringLiteral("0:0:0:0:0:0:0:1"), QStringLiteral("443"), QStringLiteral("v6.node.example"), true));
        // The address of this node cannot be looked up, so it is expected to be passed on
        // unchanged.
        const Node probed =
            hiveNode(QStringLiteral("not a host name"), QStringLiteral("8443"), QStringLiteral("probe.node.example"), false);

        // The tunnel is down, so there is no "off" before the two settings and no "on" after them.
        // The selected node comes last and is what the host is left with.
        test::await(m_tunnel->sendHiveSettings(probed));
        const QString selected =
            QStringLiteral("set_hive {\"hive\":\"v6.node.example\",\"ip\":\"::1\",\"ipv6Enable\":\"on\",\"port\":\"443\"}");
        QCOMPARE(sent(),
                 (QStringList{
                     QStringLiteral(
                         "set_hive {\"hive\":\"probe.node.example\",\"ip\":\"not a host name\",\"ipv6Enable\":\"off\",\"port\":\"8443\"}"),
                     selected}));
        QCOMPARE(m_host->calls().last().arguments.toMap().value(QStringLiteral("ip")).toString(), QStringLiteral("::1"));

        m_host->clear();
        select(std::nullopt);
        // With no node given and none selected, one call still goes out, with empty texts and
        // "off".
        test::await(m_tunnel->sendHiveSettings());
        QCOMPARE(sent(), QStringList{QStringLiteral("set_hive {\"hive\":\"\",\"ip\":\"\",\"ipv6Enable\":\"off\",\"port\":\"\"}")});
    }

    // Work started without waiting may outlive the service (a page's status
    // read when a test's reset drops the service): it ends touching nothing.
    void serviceGoneWhileItsCallWaits_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("status") << QStringLiteral("status");
        QTest::newRow("start") << QStringLiteral("start");
        QTest::newRow("stop") << QStringLiteral("stop");
        QTest::newRow("hive") << QStringLiteral("hive");
    }

    void serviceGoneWhileItsCallWaits()
    {
        QFETCH(QString, work);
        // Had the service stayed, this answer would have let the start succeed and kept the stop
        // polling.
        m_host->answer(status, ChannelResult::success(true));
        select(hiveNode(QStringLiteral("::1"), QStringLiteral("443"), QStringLiteral("selected.example"), false));
        // Up only for "hive", which then begins with a stop and so has more steps left when the
        // service disappears.
        m_tunnel->setTunneled(work == QLatin1String("hive"));
        // The test holds the task, not the service, so the task outlives the reset below.
        std::optional<QCoro::Task<>> running;
        // A QCoro task runs at once up to its first wait, so the work is already under way when
        // emplace() returns.
        if (work == QLatin1String("status"))
            running.emplace(m_tunnel->refreshStatus({.expected = std::nullopt, .notify = true, .afterConnect = true}));
        if (work == QLatin1String("start")) running.emplace(m_tunnel->connect(true));
        if (work == QLatin1String("stop")) running.emplace(m_tunnel->disconnect());
        if (work == QLatin1String("hive")) running.emplace(m_tunnel->sendHiveSettings());
        m_tunnel.reset();
        // The task must still come to its end. Running events until it is ready also fails the
        // test if it hangs.
        QVERIFY(test::waitUntil([&] { return running->isReady(); }));
        // Shows that the work had reached the host, without which the row would prove nothing.
        QVERIFY(!m_host->calls().isEmpty());
    }

    void hiveWhileUpRestartsAfterItsStop()
    {
        select(hiveNode(QStringLiteral("::1"), QStringLiteral("443"), QStringLiteral("selected.example"), false));
        test::await(m_tunnel->connect());
        m_host->clear();

        test::await(
            m_tunnel->sendHiveSettings(hiveNode(QStringLiteral("::1"), QStringLiteral("80"), QStringLiteral("given.example"), true)));
        // The stop comes first because the tunnel was up, then the given node, then the selected
        // one. The restart counts as a first start after a stop, so its "on" carries the modes
        // again. The number of status reads is beside the point and left out.
        QCOMPARE(
            withoutStatusReads(sent()),
            (QStringList{QStringLiteral("off"),
                         QStringLiteral("set_hive {\"hive\":\"given.example\",\"ip\":\"::1\",\"ipv6Enable\":\"on\",\"port\":\"80\"}"),
                         QStringLiteral("set_hive {\"hive\":\"selected.example\",\"ip\":\"::1\",\"ipv6Enable\":\"off\",\"port\":\"443\"}"),
                         firstOn, forceOn}));
        QVERIFY(m_tunnel->isConnected());
    }

    // The "uid" sent is the user's name if there is one. With a missing or an empty name it falls
    // back to the user's own uid, here 1001.
    void tokenCarriesTheUserAndDevice_data()
    {
        QTest::addColumn<std::optional<User>>("user");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("uid");
        QTest::newRow("named user") << std::optional<User>(user("t0k", QStringLiteral("ann@example.com"), "1001")) << "t0k"
                                    << "ann@example.com";
        QTest::newRow("user without a name") << std::optional<User>(user("t0k", std::nullopt, "1001")) << "t0k"
                                             << "1001";
        QTest::newRow("user with an empty name") << std::optional<User>(user("t0k", QString(), "1001")) << "t0k"
                                                 << "1001";
        // Signed out, the call is still made, with an empty token and an empty uid.
        QTest::newRow("no user") << std::optional<User>() << QString() << QString();
    }

    void tokenCarriesTheUserAndDevice()
    {
        QFETCH(std::optional<User>, user);
        QFETCH(QString, token);
        QFETCH(QString, uid);
        signIn(user);
        // Set before the call, since the token's arguments carry it as "device".
        appContext().deviceId = QStringLiteral("dev-1");

        test::await(m_tunnel->sendTunnelToken());
        QCOMPARE(m_host->methods(), QStringList{QStringLiteral("set_token")});
        const QVariantMap expected{{QStringLiteral("app"), QStringLiteral("zatra")},
                                   {QStringLiteral("token"), token},
                                   {QStringLiteral("uid"), uid},
                                   {QStringLiteral("device"), QStringLiteral("dev-1")},
                                   {QStringLiteral("version"), AppConfig::appVersion()}};
        // Compares the whole map, so an additional or missing argument fails. The version is known
        // not to be empty from initTestCase().
        QCOMPARE(m_host->calls().first().arguments.toMap(), expected);
    }

    void withoutRootContextTheLastArgumentsRepeat()
    {
        // No navigator yet (before the first page), so nothing has been built.
        delete m_root;
        m_root = nullptr;
        test::await(m_tunnel->sendTunnelToken());
        test::await(m_tunnel->sendHiveSettings());
        // No earlier arguments exist to repeat, so both calls go out with none.
        QCOMPARE(sent(), (QStringList{QStringLiteral("set_token {}"), QStringLiteral("set_hive {}")}));

        // The service is still the one from init(); only the root is new, so what it remembers now
        // comes from this user and this selection.
        m_root = new AppRoot;
        signIn(user("t0k", QStringLiteral("ann"), QString()));
        select(hiveNode(QStringLiteral("::1"), QStringLiteral("443"), QStringLiteral("a.example"), false));
        test::await(m_tunnel->sendTunnelToken());
        test::await(m_tunnel->sendHiveSettings());

        // The user and the selection go with the root.
        delete m_root;
        m_root = nullptr;
        // Cleared so that index 0 and index 1 below are the two repeated calls and not the earlier
        // ones.
        m_host->clear();
        test::await(m_tunnel->sendTunnelToken());
        test::await(m_tunnel->sendHiveSettings());
        QCOMPARE(m_host->calls().at(0).arguments.toMap().value(QStringLiteral("token")).toString(), QStringLiteral("t0k"));
        QCOMPARE(m_host->calls().at(1).arguments.toMap().value(QStringLiteral("hive")).toString(), QStringLiteral("a.example"));
    }

    void splitRoutingSendsTheRemoteRules_data()
    {
        QTest::addColumn<std::optional<QString>>("rules");
        QTest::addColumn<QString>("sentRules");
        QTest::newRow("remote rules") << std::optional<QString>(QStringLiteral("domain:example.com,direct"))
                                      << QStringLiteral("domain:example.com,direct");
        // Here the config has no entry for the rules at all, and an empty text is sent in their
        // place.
        QTest::newRow("no remote rules") << std::optional<QString>() << QString();
    }

    void splitRoutingSendsTheRemoteRules()
    {
        QFETCH(std::optional<QString>, rules);
        QFETCH(QString, sentRules);
        if (rules) appConfig().remoteConfig.insert(QStringLiteral("split_tunnel_rules"), rules);
        // Nothing stored is kept apart from a stored choice: the first is a null optional, yet the
        // mode in effect is global.
        QCOMPARE(m_tunnel->storedGlobalMode(), std::nullopt);
        QVERIFY(m_tunnel->globalMode());

        QSignalSpy changed(m_tunnel.get(), &TunnelService::changed);
        m_tunnel->setGlobalMode(false);
        // The second call sets what is already set and must not raise the signal again.
        m_tunnel->setGlobalMode(false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(prefs()->getBool(QStringLiteral("globalMode")), false);
        QCOMPARE(defaultParam(QStringLiteral("global_mode")).toInt(), 0);
        // Setting the mode stores it and tells listeners and analytics, but sends nothing; the
        // host hears of it through applyForceRouting().
        QVERIFY(m_host->calls().isEmpty());

        test::await(m_tunnel->applyForceRouting());
        const QString setRules = QStringLiteral("set_rules {\"rules\":\"%1\"}").arg(sentRules);
        // The rules follow the switch to "off" and are sent even when they are empty.
        QCOMPARE(sent(), (QStringList{QStringLiteral("set_force_routing {\"state\":\"off\"}"), setRules}));

        m_host->clear();
        m_tunnel->setGlobalMode(true);
        test::await(m_tunnel->applyForceRouting());
        // Back in global mode the routing goes out alone, with no rules after it.
        QCOMPARE(sent(), QStringList{forceOn});
    }

    void storedSplitModeSendsRulesAfterEachRouting()
    {
        // Written to the preferences behind the service's back, as a choice from an earlier run
        // would be; the service made in init() must still see it.
        prefs()->setBool(QStringLiteral("globalMode"), false);
        QCOMPARE(m_tunnel->storedGlobalMode(), false);
        QVERIFY(!m_tunnel->globalMode());

        test::await(m_tunnel->connect());
        const QString forceOff = QStringLiteral("set_force_routing {\"state\":\"off\"}");
        const QString noRules = QStringLiteral("set_rules {\"rules\":\"\"}");
        // The routing is sent before and after the start, and both times the rules go with it.
        QCOMPARE(sent(), (QStringList{forceOff, noRules, firstOn, status, forceOff, noRules}));
    }

    void startUpSendsInitAndAccessOnlyWhenAgreed()
    {
        appContext().deviceName = QStringLiteral("Ann's MacBook");
        // Nothing about the privacy policy is stored yet, which counts as not agreed, so no
        // "access" is sent.
        test::await(m_tunnel->startTunnelService());
        // The core properties are asked of the host after "init", without waiting.
        QTRY_COMPARE(m_host->methods(), (QStringList{QStringLiteral("init"), propertyRead, propertyRead}));
        // The device name goes out in lower case.
        QCOMPARE(m_host->calls().first().arguments.toMap().value(QStringLiteral("device_name")).toString(),
                 QStringLiteral("ann's macbook"));

        m_host->clear();
        prefs()->setBool(QStringLiteral("privacyPolicyAgreed"), true);
        test::await(m_tunnel->startTunnelService());
        // With the agreement stored, "access" comes ahead of "init"; the two property reads still
        // follow.
        QTRY_COMPARE(m_host->methods(), (QStringList{QStringLiteral("access"), QStringLiteral("init"), propertyRead, propertyRead}));
    }

    void corePropertiesAreAskedOfTheHostUntilFilled()
    {
        QString signAnswer;
        // The handler holds signAnswer by reference, so the test can fill it in later without
        // setting a new handler.
        m_host->answerWith(propertyRead, [&](const engine::MethodCall &call) {
            const QString key = call.arguments.toMap().value(QStringLiteral("key")).toString();
            if (key == QLatin1String(TUNNEL_PROPERTY_SECURITY_VERSION)) return ChannelResult::success(QStringLiteral("7"));
            // While the text is empty the host answers with no value, which leaves the property
            // unfilled and open to another read.
            return signAnswer.isEmpty() ? ChannelResult::success() : ChannelResult::success(signAnswer);
        });
        test::await(m_tunnel->fetchCoreProperties());
        // The key macros are string literals that the compiler joins with the text around them, so
        // the expected lines follow the keys if those change.
        QCOMPARE(sent(), (QStringList{QStringLiteral("tunnel_property {\"key\":\"" TUNNEL_PROPERTY_SECURITY_VERSION "\"}"),
                                      QStringLiteral("tunnel_property {\"key\":\"" TUNNEL_PROPERTY_SIGN "\"}")}));
        QCOMPARE(m_tunnel->securityVersion(), QStringLiteral("7"));
        QCOMPARE(m_tunnel->sign(), QString());

        // Only the one still empty is read again; once both are there, nothing is.
        m_host->clear();
        signAnswer = QStringLiteral("s1");
        test::await(m_tunnel->fetchCoreProperties());
        QCOMPARE(sent(), QStringList{QStringLiteral("tunnel_property {\"key\":\"" TUNNEL_PROPERTY_SIGN "\"}")});
        QCOMPARE(m_tunnel->sign(), QStringLiteral("s1"));
        m_host->clear();
        test::await(m_tunnel->fetchCoreProperties());
        QVERIFY(m_host->calls().isEmpty());
    }

    // Only a text gives a version. A null, a number and a missing method give none and print
    // nothing; an error gives none as well but adds a "print" line.
    void tunnelVersionIsTheHostsText_data()
    {
        QTest::addColumn<ChannelResult>("answer");
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<QStringList>("printed");
        QTest::newRow("text") << ChannelResult::success(QStringLiteral("2.4.1")) << std::optional<QString>(QStringLiteral("2.4.1"))
                              << QStringList();
        QTest::newRow("null") << ChannelResult::success() << std::optional<QString>() << QStringList();
        QTest::newRow("no text") << ChannelResult::success(QVariant(3)) << std::optional<QString>() << QStringList();
        QTest::newRow("helper unreachable")
            << ChannelResult::error(QStringLiteral("xpc_connection_error"), QStringLiteral("Helper connection error. Unknown error"))
            << std::optional<QString>()
            << QStringList{QStringLiteral(
                   "print {\"message\":\"get_tunnel_version: xpc_connection_error: Helper connection error. Unknown error\"}")};
        QTest::newRow("not implemented") << ChannelResult::notImplemented() << std::optional<QString>() << QStringList();
    }

    void tunnelVersionIsTheHostsText()
    {
        QFETCH(ChannelResult, answer);
        QFETCH(std::optional<QString>, version);
        QFETCH(QStringList, printed);
        m_host->answer(QStringLiteral("get_tunnel_version"), answer);
        QCOMPARE(test::await(m_tunnel->queryTunnelVersion()), version);
        // The printed line, where there is one, comes after the query it reports on.
        QCOMPARE(sent(), QStringList{QStringLiteral("get_tunnel_version")} + printed);
    }
};

ZATRA_TEST_MAIN(TstTunnelService)
#include "tst_tunnel_service.moc"
