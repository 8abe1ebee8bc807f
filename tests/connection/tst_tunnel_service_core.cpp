#include "base/bundle.h"
#include "connection/tunnel_service.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/storage/preferences.h"
#include "core/app/service_locator.h"
#include "support/channel_calls.h"
#include "support/fake_channel_handler.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace zatra;
using engine::ChannelResult;

// With the native core library in the bundle the app takes the tunnel state
// it asked for and routes everything through the tunnel.
class TstTunnelServiceCore : public QObject {
    Q_OBJECT

    QTemporaryDir m_bundle;
    int m_run = 0;
    std::unique_ptr<test::FakeChannelHandler> m_host;
    std::unique_ptr<TunnelService> m_tunnel;

    QStringList sent() const { return test::describeCalls(m_host->calls()); }
    std::shared_ptr<Preferences> prefs() const { return locator().get<Preferences>(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(m_bundle.path() + QStringLiteral("/Frameworks")));
        QFile core(m_bundle.path() + QStringLiteral("/Frameworks/core.dylib"));
        QVERIFY(core.open(QIODevice::WriteOnly));
        core.close();
        platform::setBundleContentsPath(m_bundle.path());
        QVERIFY(!coreLibraryMissing());
    }

    void init()
    {
        test::resetAppState();
        locator().registerSingleton<Preferences>(std::make_shared<Preferences>(m_bundle.path() + QStringLiteral("/prefs-%1.json").arg(++m_run)));
        locator().registerSingleton<AnalyticsService>(test::await(AnalyticsService::create()));
        m_host = std::make_unique<test::FakeChannelHandler>();
        m_tunnel = std::make_unique<TunnelService>();
    }

    void cleanup()
    {
        m_tunnel.reset();
        m_host.reset();
    }

    void statusFollowsWhatWasAskedWithoutAsking()
    {
        QSignalSpy changed(m_tunnel.get(), &TunnelService::changed);
        test::await(m_tunnel->refreshStatus(true));
        QVERIFY(m_tunnel->tunneled());
        test::await(m_tunnel->refreshStatus(std::nullopt, true));
        QVERIFY(m_tunnel->tunneled());
        QCOMPARE(changed.count(), 1);
        QVERIFY(m_host->calls().isEmpty());
    }

    void routingStaysGlobal()
    {
        prefs()->setBool(QStringLiteral("globalMode"), false);
        AppConfig::remoteConfig.insert(QStringLiteral("split_tunnel_rules"), QStringLiteral("rules"));
        QCOMPARE(m_tunnel->storedGlobalMode(), false);

        test::await(m_tunnel->applyForceRouting());
        QCOMPARE(sent(), QStringList{QStringLiteral("set_force_routing {\"state\":\"on\"}")});
        QVERIFY(m_tunnel->globalMode());
        QCOMPARE(prefs()->getBool(QStringLiteral("globalMode")), true);

        m_tunnel->setGlobalMode(false);
        QVERIFY(m_tunnel->globalMode());
        QCOMPARE(locator().get<AnalyticsService>()->defaultEventParams().value(QStringLiteral("global_mode")).toInt(), 1);
        QCOMPARE(m_host->calls().size(), 1);
    }

    void refusedStartStillCountsAsStarted()
    {
        m_host->answer(QStringLiteral("on"), ChannelResult::error(QStringLiteral("xpc_connection_error"), QStringLiteral("Helper connection error. Unknown error")));
        test::await(m_tunnel->connect());
        QCOMPARE(sent(), (QStringList{QStringLiteral("set_force_routing {\"state\":\"on\"}"), QStringLiteral("on {\"dnsMode\":\"hide\",\"tlsMode\":\"0\"}"),
                              QStringLiteral("print {\"message\":\"on: xpc_connection_error: Helper connection error. Unknown error\"}"),
                              QStringLiteral("set_force_routing {\"state\":\"on\"}")}));
        QVERIFY(m_tunnel->isConnected());
    }

    void startUpAsksForAccessWhateverThePolicy()
    {
        test::await(m_tunnel->startTunnelService());
        QCOMPARE(m_host->methods(), (QStringList{QStringLiteral("access"), QStringLiteral("init")}));
    }
};

ZATRA_TEST_MAIN(TstTunnelServiceCore)
#include "tst_tunnel_service_core.moc"
