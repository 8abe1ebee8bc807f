/*
 * Runs the tunnel service against a fake channel handler and compares the recorded calls, in
 * order, with the state the service then reports. Before each test init() sets up clean app state,
 * a captured log, preferences and analytics, and only then the handler and the service. Tests
 * steer the service through the answer given for a method name, the stored preferences and the
 * remote config. The start-up tests also look into the core library itself, which keeps state for
 * the whole process.
 */
#include "connection/tunnel_service.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/service_locator.h"
#include "core/storage/preferences.h"
#include "core_api.h"
#include "support/channel_calls.h"
#include "support/fake_channel_handler.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <dlfcn.h>

using namespace zatra;
using engine::ChannelResult;

// With the native core library in the bundle (this test runs from one that
// holds the real stand-in) the app binds it, takes the tunnel state it asked
// for and routes everything through the tunnel.
class TstTunnelServiceCore : public QObject {
    Q_OBJECT

    QTemporaryDir m_bundle;
    // Counts up across the tests of one run and is never reset, so the first test uses
    // prefs-1.json, the next prefs-2.json, and no stored value carries over.
    int m_run = 0;
    QStringList m_log;
    std::unique_ptr<test::FakeChannelHandler> m_host;
    std::unique_ptr<TunnelService> m_tunnel;

    // One text per recorded call: the method name, a space and the arguments as JSON. Comparing
    // the whole list therefore checks order and absence of further calls as well as content.
    QStringList sent() const { return test::describeCalls(m_host->calls()); }
    std::shared_ptr<Preferences> prefs() const { return locator().get<Preferences>(); }

private Q_SLOTS:
    void initTestCase()
    {
        // Canonical paths resolve the ".." and any symbolic links, so two spellings of the same
        // file compare equal. For a file that does not exist the result is empty, so this
        // comparison alone does not prove that the library is there.
        QCOMPARE(QFileInfo(coreLibraryPath()).canonicalFilePath(),
                 QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../Frameworks/core.dylib")).canonicalFilePath());
        QVERIFY(!coreLibraryMissing());
    }

    void init()
    {
        test::resetAppState();
        m_log.clear();
        setAppLogListenerForTests([this](const QString &line) { m_log.append(line); });
        // Registered after the reset and before the service is built, so the service and prefs()
        // find this test's instance in the locator.
        locator().registerSingleton<Preferences>(
            std::make_shared<Preferences>(m_bundle.path() + QStringLiteral("/prefs-%1.json").arg(++m_run)));
        locator().registerSingleton<AnalyticsService>(test::await(AnalyticsService::create()));
        m_host = std::make_unique<test::FakeChannelHandler>();
        m_tunnel = std::make_unique<TunnelService>();
    }

    void cleanup()
    {
        // The service goes first, so that the channel handler still exists while the service is
        // being destroyed.
        m_tunnel.reset();
        m_host.reset();
    }

    void statusFollowsWhatWasAskedWithoutAsking()
    {
        QSignalSpy changed(m_tunnel.get(), &TunnelService::changed);
        // The expected state is taken over as it is: true makes the service report a tunnel
        // although no channel call was made.
        test::await(m_tunnel->refreshStatus({.expected = true}));
        QVERIFY(m_tunnel->tunneled());
        test::await(m_tunnel->refreshStatus({.expected = std::nullopt, .notify = true}));
        QVERIFY(m_tunnel->tunneled());
        // The count covers both refreshes. The second one has no expected state, so it keeps the
        // tunnel reported as up and adds no signal of its own beyond the single one allowed here.
        QCOMPARE(changed.count(), 1);
        QVERIFY(m_host->calls().isEmpty());
    }

    void routingStaysGlobal()
    {
        // Both settings that speak for split routing are put in place first: a stored false and a
        // set of rules. What follows shows that neither wins.
        prefs()->setBool(QStringLiteral("globalMode"), false);
        appConfig().remoteConfig.insert(QStringLiteral("split_tunnel_rules"), QStringLiteral("rules"));
        QCOMPARE(m_tunnel->storedGlobalMode(), false);

        test::await(m_tunnel->applyForceRouting());
        QCOMPARE(sent(), QStringList{QStringLiteral("set_force_routing {\"state\":\"on\"}")});
        QVERIFY(m_tunnel->globalMode());
        // Forcing the routing also overwrites the stored preference, which was false a moment ago.
        QCOMPARE(prefs()->getBool(QStringLiteral("globalMode")), true);

        // Asking for split routing has no effect: the mode stays global, analytics keeps reporting
        // 1, and the call count stays at the one made above.
        m_tunnel->setGlobalMode(false);
        QVERIFY(m_tunnel->globalMode());
        QCOMPARE(locator().get<AnalyticsService>()->defaultEventParams().value(QStringLiteral("global_mode")).toInt(), 1);
        QCOMPARE(m_host->calls().size(), 1);
    }

    void refusedStartStillCountsAsStarted()
    {
        // Any text works as the message, but the code matters: this one is treated as a start that
        // went through, while "tunnel_owned" in the next test is not.
        m_host->answer(QStringLiteral("on"), ChannelResult::error(QStringLiteral("xpc_connection_error"),
                                                                  QStringLiteral("Helper connection error. Unknown error")));
        test::await(m_tunnel->connect());
        // The refusal is reported through "print" as method, code and message joined by colons.
        // The routing call is then sent a second time, which happens here only because the start
        // counts as done.
        QCOMPARE(sent(),
                 (QStringList{QStringLiteral("set_force_routing {\"state\":\"on\"}"),
                              QStringLiteral("on {\"dnsMode\":\"hide\",\"tlsMode\":\"0\"}"),
                              QStringLiteral("print {\"message\":\"on: xpc_connection_error: Helper connection error. Unknown error\"}"),
                              QStringLiteral("set_force_routing {\"state\":\"on\"}")}));
        QVERIFY(m_tunnel->isConnected());
    }

    void startRefusedForAnotherUsersTunnelIsNoStart()
    {
        m_host->answer(QStringLiteral("on"), ChannelResult::error(QStringLiteral("tunnel_owned"), QStringLiteral("in use")));
        QSignalSpy changed(m_tunnel.get(), &TunnelService::changed);
        test::await(m_tunnel->connect());
        // Nothing to poll for and nothing to switch off: the other user's tunnel is not this app's.
        QCOMPARE(sent(), (QStringList{QStringLiteral("set_force_routing {\"state\":\"on\"}"),
                                      QStringLiteral("on {\"dnsMode\":\"hide\",\"tlsMode\":\"0\"}"),
                                      QStringLiteral("print {\"message\":\"on: tunnel_owned: in use\"}")}));
        QVERIFY(!m_tunnel->tunneled());
        QVERIFY(!m_tunnel->isConnected());
        // Only a lower bound, as the number of signals during a refused start is not part of the
        // rule; listeners just have to hear of it at least once.
        QVERIFY(changed.count() >= 1);
        // The next start is a first start again.
        m_host->answer(QStringLiteral("on"), ChannelResult::success());
        test::await(m_tunnel->connect());
        // The call record was not cleared in between, so the two are the refused start and this
        // one. A service that still believed itself started would leave the count at 1.
        QCOMPARE(sent().count(QStringLiteral("on {\"dnsMode\":\"hide\",\"tlsMode\":\"0\"}")), 2);
        QVERIFY(m_tunnel->isConnected());
    }

    void startUpBindsTheLibraryAndHandsItTheDevice()
    {
        appContext().deviceName = QStringLiteral("Ann's MacBook");
        appContext().deviceModel = QStringLiteral("MacBookPro18,3");
        prefs()->setBool(QStringLiteral("privacyPolicyAgreed"), false);
        test::await(m_tunnel->startTunnelService());

        // "access" whatever the policy says, then "init" in lower case.
        QCOMPARE(m_host->methods(), (QStringList{QStringLiteral("access"), QStringLiteral("init")}));
        // Index 1 is certain to be "init", since the method list was compared just before.
        const QVariantMap init = m_host->calls().at(1).arguments.toMap();
        QCOMPARE(init.value(QStringLiteral("device_name")).toString(), QStringLiteral("ann's macbook"));
        QCOMPARE(init.value(QStringLiteral("device_model")).toString(), QStringLiteral("macbookpro18,3"));
        QVERIFY2(m_log.filter(QStringLiteral("[native]")).isEmpty(), qPrintable(m_log.join(u'\n')));

        // The properties come from the library, the signature from the texts TunnelInit got.
        QTRY_VERIFY(!m_tunnel->sign().isEmpty());
        // Opening a library that is already loaded yields the same image, not a second copy. The
        // calls below therefore read and change the very state that the service's binding uses.
        void *core = ::dlopen(QFile::encodeName(coreLibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY(core);
        // decltype takes the function type from the header without using the symbol, so the test
        // needs no link to the library and a changed signature shows up when it is compiled.
        const auto tunnelInit = reinterpret_cast<decltype(&TunnelInit)>(::dlsym(core, "TunnelInit"));
        const auto tunnelProperty = reinterpret_cast<decltype(&TunnelProperty)>(::dlsym(core, "TunnelProperty"));
        QCOMPARE(m_tunnel->securityVersion(), QString::fromUtf8(tunnelProperty(TUNNEL_PROPERTY_SECURITY_VERSION)));
        QList<QByteArray> texts;
        // The order must match the parameters of TunnelInit, because the texts are passed by
        // index. The list owns the bytes that the raw pointers refer to and has to outlive both
        // calls.
        for (const char *key : {"app", "device_name", "device_brand", "device_model", "device_os_version"})
            texts.append(init.value(QLatin1String(key)).toString().toUtf8());
        // Counter-check: the same texts except for the model, which keeps its capitals. The
        // signature must differ, which shows that it depends on the case of the text and that the
        // service holds the value it obtained earlier.
        tunnelInit(texts[0].constData(), texts[1].constData(), texts[2].constData(), "MacBookPro18,3", texts[4].constData());
        QVERIFY(m_tunnel->sign() != QString::fromUtf8(tunnelProperty(TUNNEL_PROPERTY_SIGN)));
        // With the lower-case model back in place the library gives the service's signature again,
        // so the library and the channel were handed the same texts.
        tunnelInit(texts[0].constData(), texts[1].constData(), texts[2].constData(), texts[3].constData(), texts[4].constData());
        QCOMPARE(m_tunnel->sign(), QString::fromUtf8(tunnelProperty(TUNNEL_PROPERTY_SIGN)));
        ::dlclose(core);
    }

    void bindingTwiceIsLoggedAndStartUpGoesOn()
    {
        test::await(m_tunnel->startTunnelService());
        // Drops the calls of the first start, so that the comparison below sees the second one
        // alone. The log is kept.
        m_host->clear();
        test::await(m_tunnel->startTunnelService());
        // Exactly one line for both starts: the first binding logs nothing, and the second is
        // refused with this reason.
        QCOMPARE(m_log.filter(QStringLiteral("[native]")), QStringList{QStringLiteral("[native] init error ") + coreLibraryPath()
                                                                       + QStringLiteral(" -> the core library is already bound")});
        QCOMPARE(m_host->methods(), (QStringList{QStringLiteral("access"), QStringLiteral("init")}));
        // The first binding stays usable after the refused one, so the library's properties can
        // still be read.
        QVERIFY(!m_tunnel->securityVersion().isEmpty());
    }
};

ZATRA_TEST_MAIN(TstTunnelServiceCore)
#include "tst_tunnel_service_core.moc"
