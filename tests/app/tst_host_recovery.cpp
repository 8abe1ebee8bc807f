#include "account/access_service.h"
#include "account/account_service.h"
#include "app/app_resume.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "app/router.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "devserver/demo_service.h"
#include "devserver/demo_service_nodes.h"
#include "devserver/host_service.h"
#include "devserver/status_nodes.h"
#include "support/api_test_server.h"
#include "support/app_root_fixture.h"
#include "support/dialogs_seen.h"
#include "support/fake_channel_handler.h"
#include "support/page_rig.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/app_lifecycle.h"
#include "ui/navigator.h"
#include "ui/page_scaffold.h"
#include "ui/popup_dialog.h"

#include <QJsonArray>
#include <QPushButton>
#include <QToolButton>

using namespace zatra;
using engine::ChannelResult;

namespace {

// A keyring account of these tests' own.
const QString testAppId = QStringLiteral("zatra_recovery_test");
const QString newUserToken = QStringLiteral("demo-new-user");

} // namespace

// A launch while the service is down, then the service back: the whole app
// (the real app seams, router, launch and home page) against the demo service
// over TLS on a port that refuses until it starts, with the demo's free nodes
// answering from local status services and a fake host on the tunnel channel.
// Real time: the node test's probes and picker keep their own times.
class TstHostRecovery : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::ApiTestServer> m_api;
    std::unique_ptr<devserver::StatusNodes> m_nodes;
    std::unique_ptr<test::FakeChannelHandler> m_host;
    AppRoot *m_root = nullptr;
    // Whether a return offers the demo's home notice depends on how soon the
    // load brings it; not what these tests count: it is closed as it comes.
    std::unique_ptr<test::DialogsSeen> m_notices;
    bool m_tunnelUp = false;
    QStringList m_log;

    devserver::Server &server() { return m_api->server(); }
    Navigator *navigator() const { return m_root->navigator(); }
    std::shared_ptr<Preferences> prefs() { return locator().get<Preferences>(); }
    qsizetype dispatches(const std::string &cmd) { return test::dispatches(server(), cmd); }
    QList<PopupDialog *> dialogs(const QString &name) const { return test::shownDialogs<PopupDialog>(m_root, name); }
    // The loads of what the launch could not, as the app logs them.
    qsizetype loads() const { return m_log.filter(QStringLiteral("Load data from the host found")).size(); }
    // The retry's loading dialog closed, its result dialog is the only modal; the user closes it.
    void dismissTheSuccess()
    {
        QTRY_COMPARE(dialogs(QStringLiteral("reloadSucceededDialog")).size(), 1);
        QCOMPARE(navigator()->modalCount(), 1);
        dialogs(QStringLiteral("reloadSucceededDialog")).front()->dismissButton()->click();
        QTRY_COMPARE(navigator()->modalCount(), 0);
    }
    PageScaffold *topScaffold() const { return qobject_cast<PageScaffold *>(navigator()->topPage()); }

    // The service on a port of its own that refuses until start(): started once
    // for its CA and the app's settings, then stopped.
    void prepareServiceDown()
    {
        devserver::ServerOptions options;
        options.httpsPort = test::closedLocalPort();
        m_api = std::make_unique<test::ApiTestServer>(options);
        devserver::addDemoRoutes(server());
        devserver::addHostRoutes(server());
        m_nodes = test::serveDemoFreeNodes(server());
        QVERIFY2(m_nodes, "the status nodes did not start");
        QString error;
        const QJsonObject onlyTheService{
            {QStringLiteral("apiHosts"), QJsonArray{QStringLiteral("https://127.0.0.1:%1").arg(options.httpsPort)}},
            {QStringLiteral("backupPages"), QJsonArray()},
            {QStringLiteral("channelHosts"), QJsonObject()}};
        QVERIFY2(m_api->start(&error, onlyTheService), qPrintable(error));
        server().stop();
    }

    // The demo's new user, stored as a sign-in leaves them, and the app as start-up registers it.
    void launchSignedIn()
    {
        QVERIFY(test::writePreferencesFile({{prefkey::app, testAppId},
                                            {prefkey::privacyPolicyAgreed, true},
                                            {prefkey::isNewUser, true},
                                            {prefkey::userNeverPurchased, true},
                                            // The top-sites sheet the demo's menus offer after a connect is not what these tests count.
                                            {prefkey::showSitesOnConnect, false}}));
        installAppSeamsAndPages();
        test::await(registerServices());
        QCOMPARE(AppContext::appId(), testAppId);
        for (const QString &key :
             {securekey::user, securekey::hostList, securekey::needleList, securekey::serverConfig, securekey::nodes, securekey::node})
            test::await(secureDelete(key));
        User user = test::signedInUser();
        user.token = newUserToken;
        user.endTime = QDateTime::currentDateTimeUtc().addDays(3);
        user.flow = std::nullopt;
        test::await(secureWrite(securekey::user, user.toJson().toJsonText()));
        m_root = new AppRoot;
        m_notices = std::make_unique<test::DialogsSeen>(m_root->navigator(), QStringList{QStringLiteral("HomeNoticeDialog")});
        m_root->resize(420, 720);
        m_root->show();
    }

    // The launch ends on home behind the network prompt, which the user closes.
    void reachHomeWithoutAHost()
    {
        QVERIFY(test::waitUntil([&] { return dialogs(QStringLiteral("networkProblemDialog")).size() == 1; }, 15000));
        PopupDialog *prompt = dialogs(QStringLiteral("networkProblemDialog")).front();
        (prompt->closeButton() ? prompt->closeButton() : prompt->dismissButton())->click();
        QVERIFY(
            test::waitUntil([&] { return test::pageNames(navigator()) == QStringList{"HomePage"} && !navigator()->modalCount(); }, 15000));
        QVERIFY(!hostState().apiHostKnown);
        QVERIFY(!m_root->nodeService()->selection());
    }

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        m_log.clear();
        setAppLogListenerForTests([this](const QString &line) { m_log.append(line); });
        m_host = std::make_unique<test::FakeChannelHandler>();
        m_tunnelUp = false;
        m_host->answerWith(QStringLiteral("on"), [this](const engine::MethodCall &) {
            m_tunnelUp = true;
            return ChannelResult::success();
        });
        m_host->answerWith(QStringLiteral("off"), [this](const engine::MethodCall &) {
            m_tunnelUp = false;
            return ChannelResult::success();
        });
        m_host->answerWith(QStringLiteral("get_status"), [this](const engine::MethodCall &) { return ChannelResult::success(m_tunnelUp); });
        prepareServiceDown();
    }

    void cleanup()
    {
        setAppLogListenerForTests({});
        m_notices.reset();
        delete m_root;
        m_root = nullptr;
        QTRY_VERIFY(!hostState().hostRetryRunning);
        devserver::setDemoStatusPorts({});
        m_host.reset();
        m_nodes.reset();
        m_api.reset();
    }

    // The retry that finds the service (here the return to the foreground's;
    // the timer's and the buttons' end the same way) loads what the launch
    // could not, once: a location is then selected and connect connects.
    void theRetryLoadsWhatTheLaunchCouldNot()
    {
        launchSignedIn();
        reachHomeWithoutAHost();
        QCOMPARE(server().requests().size(), size_t(0));

        std::string error;
        QVERIFY2(server().start(&error), error.c_str());
        // The user comes back to the app: its silent retry, the load and the new user's first location.
        AppLifecycle &lifecycle = AppLifecycle::instance();
        lifecycle.applyState(Qt::ApplicationActive);
        lifecycle.applyState(Qt::ApplicationInactive);
        lifecycle.applyState(Qt::ApplicationActive);
        QTRY_VERIFY_WITH_TIMEOUT(hostState().apiHostKnown && loads() == 1 && !hostState().hostRetryRunning, 20000);
        QVERIFY2(test::waitUntil([&] { return m_root->nodeService()->selection().has_value(); }, 20000),
                 qPrintable(QStringLiteral("new %1 periods %2 free %3 nodev2 %4 accesses %5 testing %6")
                                .arg(m_root->accountService()->isNewUser())
                                .arg(m_root->accessService()->enabledAccesses().size())
                                .arg(m_root->nodeService()->enabledNodes().value("free").keys().join(","))
                                .arg(dispatches("nodev2"))
                                .arg(dispatches("accesses"))
                                .arg(m_root->nodeService()->silentTesting())));
        QCOMPARE(m_root->nodeService()->selection()->region, QStringLiteral("us_1"));
        QCOMPARE(loads(), 1);
        for (const char *cmd : {"const", "status", "nodev2", "accesses"}) QVERIFY2(dispatches(cmd) >= 1, cmd);
        QTRY_COMPARE(server().requestsTo("/api/v2/device/register").size(), size_t(1));
        QCOMPARE(navigator()->modalCount(), 0);

        auto *control = navigator()->topPage()->findChild<QWidget *>(QStringLiteral("connectControl"));
        QVERIFY(control);
        QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
        QTRY_VERIFY(m_host->methods().contains(QStringLiteral("on")));
        QTRY_VERIFY(locator().get<TunnelService>()->tunneled());
        QVERIFY(test::shownDialogs<PopupDialog>(m_root, QStringLiteral("PlanExpiredNotice")).isEmpty());

        // Every retry that finds the host reloads from it.
        test::await(retryHostDiscovery({.hostOnly = true, .silent = true}));
        QTRY_VERIFY(hostState().apiHostKnown && !hostState().hostRetryRunning);
        QCOMPARE(loads(), 2);
        QCOMPARE(navigator()->modalCount(), 0);
    }

    // The scaffold's buttons run the retry with its loading dialog: the failure
    // prompt while the service is down, the load once it answers; the reset
    // button also returns to the default host and app id and ends on home.
    void theHostButtonsRetry()
    {
        launchSignedIn();
        reachHomeWithoutAHost();
        QToolButton *retry = topScaffold()->hostRetryButton();
        QVERIFY(retry);
        retry->click();
        QTRY_COMPARE(test::shownDialogs<PopupDialog>(m_root, QStringLiteral("networkProblemDialog")).size(), 1);
        QVERIFY(!hostState().hostRetryRunning);
        PopupDialog *prompt = dialogs(QStringLiteral("networkProblemDialog")).front();
        (prompt->closeButton() ? prompt->closeButton() : prompt->dismissButton())->click();
        QTRY_COMPARE(navigator()->modalCount(), 0);

        std::string error;
        QVERIFY2(server().start(&error), error.c_str());
        QVERIFY(topScaffold()->hostRetryButton());
        topScaffold()->hostRetryButton()->click();
        QVERIFY(hostState().hostRetryRunning);
        QTRY_VERIFY(hostState().apiHostKnown && !hostState().hostRetryRunning);
        dismissTheSuccess();
        QCOMPARE(loads(), 1);

        // The reset: another page on top, a manual host and another app id.
        prefs()->setString(prefkey::host, QStringLiteral("https://manual.example"));
        prefs()->setBool(prefkey::hideRouteModeTip, true);
        prefs()->setBool(prefkey::hideDNSModeTip, true);
        AppContext::setAppId(QStringLiteral("zatra_elsewhere"));
        hostState().chosenHostListed = false;
        m_root->router()->push(QStringLiteral("/nowhere"));
        QTRY_VERIFY(topScaffold() && topScaffold()->hostResetButton());
        m_host->clear();
        topScaffold()->hostResetButton()->click();
        QVERIFY(hostState().hostRetryRunning);
        QTRY_VERIFY(!hostState().hostRetryRunning);
        QTRY_COMPARE(test::pageNames(navigator()), QStringList{"HomePage"});
        dismissTheSuccess();
        QVERIFY(hostState().apiHostKnown);
        QCOMPARE(AppContext::appId(), QStringLiteral("zatra"));
        QVERIFY(!prefs()->getString(prefkey::host));
        QVERIFY(!prefs()->containsKey(prefkey::hideRouteModeTip));
        QVERIFY(!prefs()->containsKey(prefkey::hideDNSModeTip));
        QVERIFY(m_host->methods().contains(QStringLiteral("off")));
        // The reset loads again, whatever the launch found.
        QCOMPARE(loads(), 2);
    }
};

ZATRA_TEST_MAIN(TstHostRecovery)
#include "tst_host_recovery.moc"
