#include "connection/connect_flow.h"
#include "connection/connect_flow_rig.h"
#include "connection/core_library.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "support/test_main.h"

using namespace zatra;
using engine::ChannelResult;
using test::HelperRoot;

// The connect flow from a bundle without the core library (and a helper
// bundle without one): routing may be split, and the tunnel state is asked
// of the host, which cannot tell, so the state asked for stands unless the
// host is made to answer.
class TstConnectFlowSplit : public test::FlowTestBase {
    Q_OBJECT
public:
    // The host's 5-second answer timer runs in 2.5 s; the start's 30 status reads take 7.5 s.
    TstConnectFlowSplit() { qputenv("ZATRA_TIME_SCALE", "0.5"); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(coreLibraryMissing());
        HelperRoot::Options options;
        options.withCoreLibrary = false;
        QString error;
        QVERIFY2(startChannel(options, &error), qPrintable(error));
    }

    void init()
    {
        QString error;
        QVERIFY2(startApp(&error), qPrintable(error));
        app().setDemoUser(QStringLiteral("demo-signed-in"));
        app().selectNode();
    }

    void cleanup() { stopApp(); }
    void cleanupTestCase() { stopChannel(); }

    void splitRulesFollowTheAnsweredRouting()
    {
        appConfig().remoteConfig.insert(QStringLiteral("split_tunnel_rules"), QStringLiteral("10.0.0.0/8"));
        app().tunnel().setGlobalMode(false);
        const qsizetype from = m_channel->traffic().size();

        QVERIFY(app().tapAndWait());

        QVERIFY(app().tunnel().isConnected());
        QCOMPARE(flow().statusKey(), QStringLiteral("connected"));
        const QStringList traffic = m_channel->traffic().mid(from);
        const QString message = traffic.join(u'\n');
        // "set_rules" waits for the answer of "set_force_routing"; "on" for all four sends.
        const auto at = [&](const char *entry) { return traffic.indexOf(QLatin1String(entry)); };
        for (const char *entry : {"> set_token", "< set_token", "> set_hive", "< set_hive", "> set_force_routing", "< set_force_routing",
                                  "> set_rules", "< set_rules", "> on"})
            QVERIFY2(at(entry) >= 0, qPrintable(QLatin1String(entry) + QStringLiteral(" missing in\n") + message));
        QVERIFY2(at("> set_token") < at("> set_force_routing"), qPrintable(message));
        QVERIFY2(at("< set_force_routing") < at("> set_rules"), qPrintable(message));
        for (const char *answer : {"< set_token", "< set_hive", "< set_force_routing", "< set_rules"})
            QVERIFY2(at(answer) < at("> on"), qPrintable(message));

        QTRY_VERIFY(helperCalls().contains(QStringLiteral("iosOn::completion: 0")));
        const QStringList calls = helperCalls();
        QVERIFY2(calls.first().startsWith(QLatin1String("setToken:")), qPrintable(calls.join(u'\n')));
        QVERIFY(calls.contains(QStringLiteral("setForce:state:completion: off")));
        QVERIFY(calls.contains(QStringLiteral("setRule:rules:completion: 10.0.0.0/8")));
        QVERIFY(calls.indexOf(QStringLiteral("setRule:rules:completion: 10.0.0.0/8"))
                < calls.indexOf(QStringLiteral("iosOn::completion: 0")));
    }

    void tunnelThatNeverComesUpFails()
    {
        // The host reports the tunnel down on every read.
        m_channel->intercept = [](const engine::MethodCall &call) -> std::optional<ChannelResult> {
            if (call.method == QLatin1String("get_status")) return ChannelResult::success(false);
            return std::nullopt;
        };

        const qsizetype from = m_channel->traffic().size();
        QVERIFY(app().tapAndWait(30000));

        QCOMPARE(app().shownModals(), QStringList{"ConnectionFailedDialog"});
        QCOMPARE(app().flowEvents(), (QStringList{"connection_click on", "connection_on"}));
        QVERIFY(!app().tunnel().tunneled());
        QCOMPARE(flow().statusKey(), QStringLiteral("disconnected"));
        // The 30 reads after the first, then the start was switched off again.
        QCOMPARE(m_channel->traffic().mid(from).count(QStringLiteral("> get_status")), 1 + 30 + 1);
        QTRY_VERIFY(helperCalls().contains(QStringLiteral("iosOff:completion:")));
        const QStringList calls = helperCalls();
        QVERIFY(calls.indexOf(QStringLiteral("iosOff:completion:")) > calls.indexOf(QStringLiteral("iosOn::completion: 0")));
    }
};

ZATRA_TEST_MAIN(TstConnectFlowSplit)
#include "tst_connect_flow_split.moc"
