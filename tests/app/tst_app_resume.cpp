#include "account/account_service.h"
#include "analytics/analytics_recorder.h"
#include "app/app_resume.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/router.h"
#include "connection/connection_page_arguments.h"
#include "connection/home_page_state.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/launch_tasks.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "routes/route_names.h"
#include "shell/notice_keys.h"
#include "support/api_test_server.h"
#include "support/app_root_fixture.h"
#include "support/dialogs_seen.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/navigator.h"

#include <QJsonArray>
#include <QTimer>

using namespace zatra;
using engine::ChannelResult;

Q_DECLARE_METATYPE(QList<Qt::ApplicationState>)
Q_DECLARE_METATYPE(QList<AppLifecycleState>)

namespace {

QStringList appOpens()
{
    QStringList names;
    for (const auto &event : platform::AnalyticsRecorder::instance().events())
        if (event.name == QLatin1String("app_open")) names.append(event.name);
    return names;
}

} // namespace

// Returns to the foreground against the demo service over TLS, with the home
// page on the real router and the tunnel over a fake host channel.
class TstAppResume : public QObject {
    Q_OBJECT
public:
    // The 300 ms notice delay becomes 30 ms, a heartbeat's time-out 6 s and a request's 3 s.
    TstAppResume() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

private:
    std::unique_ptr<test::ServiceRig> m_rig;
    std::shared_ptr<TunnelService> m_tunnel;
    bool m_tunnelUp = false;
    std::unique_ptr<test::DialogsSeen> m_notices;
    QDateTime m_now;

    AppRoot *root() const { return m_rig->root(); }
    HomePageState *home() const { return dynamic_cast<HomePageState *>(root()->navigator()->pages().value(0)); }
    void advance(qint64 seconds)
    {
        m_now = m_now.addSecs(seconds);
        AppClock::setFixedNow(m_now);
    }
    qsizetype dispatches(const std::string &cmd) { return test::dispatches(m_rig->server(), cmd); }
    qsizetype heartbeats() { return qsizetype(m_rig->server().requestsTo("/light/link").size()); }

private Q_SLOTS:
    // One tunnel for every test: polls that a test started without waiting
    // may still run when the next begins.
    void initTestCase() { m_tunnel = std::make_shared<TunnelService>(); }

    void init()
    {
        test::RigOptions options;
        options.hostRoutes.emplace();
        options.settings = test::onlyTheTestServer();
        m_tunnel->setTunneled(false);
        options.tunnel = m_tunnel;
        m_rig = std::make_unique<test::ServiceRig>(options);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // Signing in writes the user; keep it off the keyring other tests read.
        locator().registerSingleton<SecureStorage>(std::make_shared<MemorySecureStorage>(secureStorageAccount(QStringLiteral("zatra"))));
        m_tunnelUp = false;
        m_rig->host().answerWith(QStringLiteral("get_status"),
                                 [this](const engine::MethodCall &) { return ChannelResult::success(m_tunnelUp); });
        m_rig->host().answerWith(QStringLiteral("off"), [this](const engine::MethodCall &) {
            m_tunnelUp = false;
            return ChannelResult::success();
        });
        m_now = QDateTime::currentDateTimeUtc();
        AppClock::setFixedNow(m_now);

        // The demo's configuration, with its home notice, as the returns' refreshes bring it again.
        QVERIFY(test::await(refreshServerConfig()).ok());
        m_notices = std::make_unique<test::DialogsSeen>(root()->navigator(), QStringList{QStringLiteral("HomeNoticeDialog")});
        registerConnectionPages();
        AppRouter::initCompleter().complete();
        root()->router()->go(QStringLiteral("/"));
        QTRY_VERIFY(home());
        // Nobody has plan time yet: the plan tile switches the tunnel off once, before any return.
        QTRY_VERIFY(m_rig->host().methods().contains(QStringLiteral("off")));
        // The home page's first frame offers the demo's notice too, which is
        // closed then; the tests count the notices the returns show.
        QTRY_COMPARE(m_notices->names, QStringList{QStringLiteral("HomeNoticeDialog")});
        QTRY_COMPARE(test::await(secureRead(securekey::homeNotice)), appConfig().remoteConfig.value(notice_keys::homePopup));
        m_notices->names.clear();
    }

    void cleanup()
    {
        // The rig's teardown waits for the searches and refreshes started
        // without waiting: each holds the client while it sends.
        m_notices.reset();
        m_rig.reset();
        AppClock::setFixedNow(std::nullopt);
    }

    void resumeRules_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("tunneled"); // and the host says so until "off"
        QTest::addColumn<bool>("covered");
        QTest::addColumn<bool>("noticeOpen");
        QTest::addColumn<int>("secondAfter"); // seconds; -1: one return
        QTest::addColumn<int>("statusFetches");
        QTest::addColumn<int>("configFetches");
        QTest::addColumn<bool>("switchedOff");
        // Home notices shown: an offer after a return shows the text closed
        // before unless it asks only for a new one (the notice was open).
        QTest::addColumn<int>("notices");
        QTest::addColumn<bool>("hostsTested");
        QTest::addColumn<bool>("retryTimer");

        const QString paying = QStringLiteral("demo-signed-in");
        const QString outOfTime = QStringLiteral("demo-out-of-time");
        // clang-format off
        QTest::newRow("time left")                  << true  << true  << paying    << false << false << false << -1  << 1 << 1 << false << 1     << false << false;
        QTest::newRow("time left, 20 s apart")      << true  << true  << paying    << false << false << false << 20  << 1 << 1 << false << 2     << false << false;
        QTest::newRow("time left, 61 s apart")      << true  << true  << paying    << false << false << false << 61  << 1 << 2 << false << 2     << false << false;
        QTest::newRow("hosts re-checked at 2 min")  << true  << true  << paying    << false << false << false << 121 << 1 << 2 << false << 2     << true  << false;
        QTest::newRow("connected without plan time") << true << true  << QString() << true  << false << false << -1  << 0 << 1 << true  << 1     << false << false;
        QTest::newRow("connected, time left")       << true  << true  << paying    << true  << false << false << -1  << 1 << 1 << false << 1     << false << false;
        // The status of a user without time switches the tunnel off by itself; the plan-expired
        // notice then stands over the home page, so no home notice is offered.
        QTest::newRow("time used up, 16 s apart")   << true  << true  << outOfTime << false << false << false << 16  << 2 << 1 << true  << 0     << false << false;
        QTest::newRow("no user")                    << true  << true  << QString() << false << false << false << -1  << 0 << 1 << false << 1     << false << false;
        QTest::newRow("another page on top")        << true  << true  << paying    << false << true  << false << -1  << 1 << 1 << false << 0     << false << false;
        QTest::newRow("notice was open")            << true  << true  << paying    << false << false << true  << -1  << 1 << 1 << false << 0     << false << false;
        QTest::newRow("no host known, one found")   << false << true  << paying    << false << false << false << -1  << 0 << 0 << false << 1     << true  << false;
        QTest::newRow("no host known, none found")  << false << false << paying    << false << false << false << -1  << 0 << 0 << false << 1     << false << true;
        // clang-format on
    }

    void resumeRules()
    {
        QFETCH(bool, known);
        QFETCH(bool, reachable);
        QFETCH(QString, token);
        QFETCH(bool, tunneled);
        QFETCH(bool, covered);
        QFETCH(bool, noticeOpen);
        QFETCH(int, secondAfter);
        QFETCH(int, statusFetches);
        QFETCH(int, configFetches);
        QFETCH(bool, switchedOff);
        QFETCH(int, notices);
        QFETCH(bool, hostsTested);
        QFETCH(bool, retryTimer);
        // The returns here are the test's own: the offscreen desktop's focus changes must not add any.
        const QSignalBlocker quietLifecycle(AppLifecycle::instance());

        if (!token.isEmpty()) {
            StatusRefresh signIn;
            signIn.token = token;
            test::await(root()->accountService()->refreshUserStatus(signIn));
            QVERIFY(isSignedIn(*root()->accountService()));
        }
        // A user without plan time has met the plan-expired notice over home before any return
        // (it follows the sign-in after a short delay, which a fast build outruns).
        if (token == QLatin1String("demo-out-of-time")) QTRY_VERIFY(!home()->homeCurrent());
        // Long after the sign-in's own status; the hosts were searched just now.
        advance(400);
        hostState().lastDiscoveryStart = m_now;
        m_tunnelUp = tunneled;
        m_tunnel->setTunneled(tunneled);
        if (covered) root()->router()->go(QStringLiteral("/faq"));
        home()->homeNotice().showing = noticeOpen;
        hostState().apiHostKnown = known;
        if (!reachable) hostState().chosenHost = hostState().workingHostList.first() = test::closedPortHost();
        m_rig->host().clear();
        const qsizetype statusBefore = dispatches("status");
        const qsizetype configBefore = dispatches("const");
        const qsizetype heartbeatsBefore = heartbeats();

        // Each return's notice offer comes after the notice delay, or not at all.
        const auto returnNow = [this] {
            test::await(onAppResumed(home(), AppLifecycleState::resumed));
            test::await(appDelay(2 * resume_intervals::noticeDelayMs));
        };
        returnNow();
        if (secondAfter >= 0) {
            // The first return's notice, when it shows, is closed before the second:
            // one still open would make the second ask only for a new text.
            if (notices == 2) QTRY_COMPARE(m_notices->names.size(), 1);
            QTRY_VERIFY(!home()->homeNotice().showing);
            advance(secondAfter);
            returnNow();
        }

        QTRY_COMPARE(m_notices->names.size(), notices);
        QCOMPARE(dispatches("status") - statusBefore, statusFetches);
        QCOMPARE(dispatches("const") - configBefore, configFetches);
        QTRY_COMPARE(m_rig->host().methods().contains(QStringLiteral("off")), switchedOff);
        QTRY_COMPARE(heartbeats() > heartbeatsBefore, hostsTested);
        const QObject *owner = home()->hostRetryOwner();
        QCOMPARE(owner->findChildren<QTimer *>(QStringLiteral("hostRetryTimer"), Qt::FindDirectChildrenOnly).size(), retryTimer ? 1 : 0);
    }

    void lifecycleCountsOnlyRealReturns_data()
    {
        QTest::addColumn<Qt::ApplicationState>("initial");
        QTest::addColumn<QList<Qt::ApplicationState>>("changes");
        QTest::addColumn<QList<AppLifecycleState>>("heard");

        using S = AppLifecycleState;
        QTest::newRow("start-up activation") << Qt::ApplicationInactive
                                             << QList{Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationActive}
                                             << QList{S::inactive, S::resumed};
        QTest::newRow("made while active") << Qt::ApplicationActive << QList{Qt::ApplicationInactive, Qt::ApplicationActive}
                                           << QList{S::inactive, S::resumed};
        QTest::newRow("repeats") << Qt::ApplicationActive
                                 << QList{Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationInactive, Qt::ApplicationActive}
                                 << QList{S::inactive, S::resumed};
        QTest::newRow("hidden, suspended") << Qt::ApplicationActive
                                           << QList{Qt::ApplicationHidden, Qt::ApplicationSuspended, Qt::ApplicationActive}
                                           << QList{S::hidden, S::paused, S::resumed};
    }

    void lifecycleCountsOnlyRealReturns()
    {
        QFETCH(Qt::ApplicationState, initial);
        QFETCH(QList<Qt::ApplicationState>, changes);
        QFETCH(QList<AppLifecycleState>, heard);

        AppLifecycle lifecycle(initial);
        QList<AppLifecycleState> states;
        connect(&lifecycle, &AppLifecycle::stateChanged, this, [&](AppLifecycleState state) { states.append(state); });
        for (Qt::ApplicationState change : changes) lifecycle.applyState(change);
        QCOMPARE(states, heard);
    }

    void homePageHearsTheAppsReturn()
    {
        locator().get<Preferences>()->remove(prefkey::appLaunchTime);
        AppLifecycle &lifecycle = AppLifecycle::instance();
        lifecycle.applyState(Qt::ApplicationActive); // whatever the start was, it is over
        lifecycle.applyState(Qt::ApplicationInactive);
        // An "app_open" is sent in the loop's next turns.
        zatra::test::expectNothingFor(2000, "an app_open on leaving the foreground");
        QVERIFY(appOpens().isEmpty());
        QVERIFY(!locator().get<Preferences>()->getString(prefkey::appLaunchTime));

        advance(5);
        lifecycle.applyState(Qt::ApplicationActive);
        QTRY_COMPARE(appOpens().size(), 1);
        const std::optional<QString> stored = locator().get<Preferences>()->getString(prefkey::appLaunchTime);
        QCOMPARE(stored, launchTimeText(m_now));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")).match(*stored).hasMatch(),
                 qPrintable(*stored));
    }
};

ZATRA_TEST_MAIN(TstAppResume)
#include "tst_app_resume.moc"
