#include "account/account_service.h"
#include "app/app_resume.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "app/router.h"
#include "connection/connect_control.h"
#include "connection/home_page.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/config/update_offer.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "shell/ad_service.h"
#include "shell/notice_keys.h"
#include "support/app_root_fixture.h"
#include "support/dialogs_seen.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/app_lifecycle.h"
#include "ui/app_theme.h"
#include "ui/marquee_text.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

using namespace zatra;
using engine::ChannelResult;

namespace {

const QString statusCmd = QStringLiteral("status");
const QColor splitRed(235, 54, 58);

// A node selection of that type in Japan.
NodeSelection selectionOf(const QString &type)
{
    Node node;
    node.type = type;
    node.name = QStringLiteral("jp-1");
    node.host = QStringLiteral("jp-1.example");
    node.region = QStringLiteral("jp");
    return {type, QStringLiteral("jp"), node};
}

// Counts the snack bars shown in a navigator.
class SnackBarCounter : public QObject {
public:
    explicit SnackBarCounter(QObject *navigator) { navigator->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildPolished) {
            const QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->objectName() == QLatin1String("snackBar")) ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// The home page on the app's router and seams, against the demo service over
// TLS and the real keyring (an account of its own), with the tunnel over a
// fake host channel and no core library. Time runs ten times faster, so the
// 60-second status refresh ticks every 6 s (and a request's 30 s limit is 3 s,
// which a busy machine meets).
class TstHomePage : public QObject {
    Q_OBJECT
public:
    TstHomePage() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

private:
    std::unique_ptr<test::ServiceRig> m_rig;
    // One for the run: a stop still polling when a test ends must not outlive it.
    std::shared_ptr<TunnelService> m_tunnel;
    bool m_hostSaysUp = false;
    std::optional<QSignalBlocker> m_quietLifecycle;

    AppRoot *root() const { return m_rig->root(); }
    AccountService &account() { return *root()->accountService(); }
    HomePage *openHome()
    {
        root()->router()->go(QStringLiteral("/"));
        HomePage *home = nullptr;
        test::waitUntil([&] { return (home = qobject_cast<HomePage *>(root()->navigator()->topPage())) != nullptr; });
        return home;
    }
    // The tunnel as the host reports it, taken over and announced.
    void setTunnel(bool tunneled, int connectedCount)
    {
        m_hostSaysUp = tunneled;
        m_tunnel->setTunneled(tunneled);
        m_tunnel->setConnectedCount(connectedCount);
        Q_EMIT m_tunnel->changed();
    }
    static QObject *statusTimer(HomePage *home)
    {
        return home->findChild<QTimer *>(QStringLiteral("statusTimer"), Qt::FindDirectChildrenOnly);
    }
    qsizetype statusFetches()
    {
        qsizetype count = 0;
        for (const auto &request : m_rig->server().requestsTo("/light/dispatch/v2"))
            if (request.params.count("cmd") && request.params.find("cmd")->second == statusCmd.toStdString()) ++count;
        return count;
    }
    void signIn(const QString &token)
    {
        StatusRefresh refresh;
        refresh.token = token;
        test::await(account().refreshUserStatus(refresh));
        QVERIFY(isSignedIn(account()));
    }
    qsizetype tunnelAsks() const { return m_rig->host().methods().count(QStringLiteral("get_status")); }
    // The next tick of the status refresh, seen by its ask of the tunnel (the tick starts the user's refresh first).
    bool waitForTick() const
    {
        const qsizetype asked = tunnelAsks();
        return test::waitUntil([&] { return tunnelAsks() > asked; });
    }
    // A tenth past a tick: a status timer still running would have asked the tunnel in it.
    static void expectNoTick(const char *what) { test::expectNothingFor(HomePage::statusRefreshMs * 11 / 10, what); }

private Q_SLOTS:
    void initTestCase() { m_tunnel = std::make_shared<TunnelService>(); }

    void init()
    {
        test::RigOptions options;
        options.appId = QStringLiteral("zatra-test-home-page");
        options.tunnel = m_tunnel;
        m_rig = std::make_unique<test::ServiceRig>(options);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        m_tunnel->setTunneled(false);
        m_tunnel->setGlobalMode(true);
        installAppSeamsAndPages();
        // Returns to the foreground here come only from the tests.
        m_quietLifecycle.emplace(AppLifecycle::instance());
        m_hostSaysUp = false;
        m_rig->host().answerWith(QStringLiteral("get_status"),
                                 [this](const engine::MethodCall &) { return ChannelResult::success(m_hostSaysUp); });
        m_rig->host().answerWith(QStringLiteral("off"), [this](const engine::MethodCall &) {
            m_hostSaysUp = false;
            return ChannelResult::success();
        });
        AppRouter::initCompleter().complete();
        test::await(account().loadFuture());
    }

    void cleanup()
    {
        m_quietLifecycle.reset();
        if (account().user()) test::await(account().signOutWithoutTokenRevocation());
        AppClock::setFixedNow(std::nullopt);
        // The rig's teardown waits for the refreshes started without waiting:
        // each holds the client while it sends.
        m_rig.reset();
    }

    void statusAndRingFollowTheTunnel_data()
    {
        QTest::addColumn<bool>("global");
        QTest::addColumn<bool>("tunneled");
        QTest::addColumn<int>("connectedCount");
        QTest::addColumn<QString>("status");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<int>("segments");
        QTest::addColumn<bool>("turning");
        QTest::addColumn<bool>("glow");

        // clang-format off
        QTest::newRow("down")                << true  << false << 0 << "Not connected" << 0.5 << 12 << false << false;
        QTest::newRow("up, not yet counted") << true  << true  << 0 << "Connecting…"   << 1.0 << 12 << true  << false;
        QTest::newRow("connected")           << true  << true  << 1 << "Connected"     << 1.0 << 30 << false << true;
        QTest::newRow("split, down")         << false << false << 0 << "Not connected" << 0.5 << 12 << false << false;
        QTest::newRow("split, connected")    << false << true  << 2 << "Connected"     << 1.0 << 30 << false << true;
        // clang-format on
    }

    void statusAndRingFollowTheTunnel()
    {
        QFETCH(bool, global);
        QFETCH(bool, tunneled);
        QFETCH(int, connectedCount);
        QFETCH(QString, status);
        QFETCH(double, opacity);
        QFETCH(int, segments);
        QFETCH(bool, turning);
        QFETCH(bool, glow);
        m_tunnel->setGlobalMode(global);
        HomePage *home = openHome();
        QVERIFY(home);
        const auto *label = home->findChild<QLabel *>(QStringLiteral("homeStatus"));
        const auto *control = home->findChild<ConnectControl *>();
        QTRY_COMPARE(label->text(), QStringLiteral("Not connected"));

        setTunnel(tunneled, connectedCount);
        QTRY_COMPARE(label->text(), status);
        const QColor color = global ? appTheme().colors.primary : splitRed;
        const ConnectButton::Fields fields = control->ring()->fields();
        QCOMPARE(fields.colour.rgb(), color.rgb());
        QVERIFY(qAbs(fields.colour.alphaF() - opacity) < 0.01);
        QCOMPARE(fields.size, 145.0);
        QCOMPARE(fields.strokeWidth, 6.0);
        QCOMPARE(fields.segmentCount, segments);
        QCOMPARE(fields.turning, turning);
        QVERIFY(!fields.reverse);
        QCOMPARE(control->image()->image(), global ? QStringLiteral("assets/images/icons/connection_global.png")
                                                   : QStringLiteral("assets/images/icons/connection.png"));
        QVERIFY(qAbs(control->image()->opacity() - opacity) < 0.01);
        QCOMPARE(control->glow().has_value(), glow);
        if (glow) QCOMPARE(control->glow()->rgba(), color.rgba());
    }

    void globalModeSwitchedWhileShown()
    {
        HomePage *home = openHome();
        const auto *control = home->findChild<ConnectControl *>();
        QCOMPARE(control->image()->image(), QStringLiteral("assets/images/icons/connection_global.png"));

        m_tunnel->setGlobalMode(false);
        QTRY_COMPARE(control->image()->image(), QStringLiteral("assets/images/icons/connection.png"));
        QCOMPARE(control->ring()->fields().colour.rgb(), splitRed.rgb());
        m_tunnel->setGlobalMode(true);
        QTRY_COMPARE(control->image()->image(), QStringLiteral("assets/images/icons/connection_global.png"));
        QCOMPARE(control->ring()->fields().colour.rgb(), appTheme().colors.primary.rgb());
    }

    void connectedAtCreationRefreshesEveryMinute()
    {
        signIn(QStringLiteral("demo-signed-in"));
        const QDateTime signedInAt = QDateTime::currentDateTimeUtc();
        AppClock::setFixedNow(signedInAt);
        m_hostSaysUp = true;
        m_tunnel->setTunneled(true);
        m_tunnel->setConnectedCount(1);
        const qsizetype fetchesBefore = statusFetches();
        m_rig->host().clear();

        HomePage *home = openHome();
        QCOMPARE(home->findChild<QLabel *>(QStringLiteral("homeStatus"))->text(), QStringLiteral("Connected"));
        QVERIFY(statusTimer(home));
        QVERIFY(home->findChild<QWidget *>(QStringLiteral("signInButton"))->isHidden());
        // Each tick asks the tunnel; the user's status waits for its 300 s.
        QVERIFY(waitForTick());
        QCOMPARE(statusFetches(), fetchesBefore);
        AppClock::setFixedNow(signedInAt.addSecs(301));
        QTRY_COMPARE(statusFetches(), fetchesBefore + 1);
        // The ticks after it find the status fresh again. A fetch a tick sent
        // has met its request limit (3 s) by the next tick, so the server has
        // seen it; one sent before the fetch above would show here as well.
        QVERIFY(waitForTick());
        QVERIFY(waitForTick());
        QCOMPARE(statusFetches(), fetchesBefore + 1);
        QVERIFY(m_tunnel->isConnected());
    }

    void statusTimerRunsOnlyWhileConnected()
    {
        hostState().apiHostKnown = false;
        HomePage *home = openHome();
        QVERIFY(!statusTimer(home));
        QVERIFY(home->findChild<QTimer *>(QStringLiteral("hostRetryTimer")));
        hostState().apiHostKnown = true;

        setTunnel(true, 0);
        QVERIFY(!statusTimer(home));
        setTunnel(true, 1);
        QVERIFY(statusTimer(home));
        setTunnel(false, 0);
        QVERIFY(!statusTimer(home));
        m_rig->host().clear();
        expectNoTick("a status tick while disconnected");
        QCOMPARE(tunnelAsks(), 0);

        // Tear-down: another page takes its place.
        setTunnel(true, 1);
        QVERIFY(statusTimer(home));
        hostState().apiHostKnown = false;
        startHostRetryTimer(home);
        QVERIFY(home->findChild<QTimer *>(QStringLiteral("hostRetryTimer")));
        const QPointer<HomePage> gone(home);
        RouteInfo elsewhere;
        elsewhere.location = elsewhere.matchedPath = elsewhere.pattern = QStringLiteral("/elsewhere");
        root()->navigator()->replaceTop(new QWidget, elsewhere);
        QTRY_VERIFY(!gone || (!statusTimer(gone) && !gone->findChild<QTimer *>(QStringLiteral("hostRetryTimer"))));
        m_rig->host().clear();
        expectNoTick("a status tick of a page that was replaced");
        QCOMPARE(tunnelAsks(), 0);
    }

    void selectionThePlanNoLongerAllows_data()
    {
        QTest::addColumn<QString>("userType"); // empty: no user
        QTest::addColumn<QString>("nodeType");
        QTest::addColumn<bool>("atStartUp");
        QTest::addColumn<bool>("dropped");
        // clang-format off
        QTest::newRow("free user, regular node")       << "free"    << "regular" << false << true;
        QTest::newRow("free user, vip node")           << "free"    << "vip"     << false << true;
        QTest::newRow("free user, free node")          << "free"    << "free"    << false << false;
        QTest::newRow("regular user, vip node")        << "regular" << "vip"     << false << true;
        QTest::newRow("regular user, regular node")    << "regular" << "regular" << false << false;
        QTest::newRow("vip user keeps vip")            << "vip"     << "vip"     << false << false;
        QTest::newRow("vip user keeps regular")        << "vip"     << "regular" << false << false;
        QTest::newRow("no user")                       << ""        << "vip"     << false << false;
        QTest::newRow("free user at start-up")         << "free"    << "regular" << true  << true;
        // clang-format on
    }

    void selectionThePlanNoLongerAllows()
    {
        QFETCH(QString, userType);
        QFETCH(QString, nodeType);
        QFETCH(bool, atStartUp);
        QFETCH(bool, dropped);
        NodeService &nodes = *root()->nodeService();
        const auto setUser = [&] {
            if (userType.isEmpty()) return;
            User user = test::signedInUser();
            user.type = userType;
            user.endTime = QDateTime::currentDateTime().addDays(30);
            account().setUser(user);
            Q_EMIT account().changed();
        };
        nodes.setSelection(selectionOf(nodeType));
        if (atStartUp) setUser();
        HomePage *home = openHome();
        QVERIFY(home);
        if (!atStartUp) setUser();

        if (dropped) {
            QTRY_VERIFY(!nodes.selection());
        } else {
            // A drop runs after a zero timer, in one of the first turns of the event loop.
            test::expectNothingFor(1000, "a dropped selection");
            QCOMPARE(nodes.selection(), std::optional<NodeSelection>(selectionOf(nodeType)));
        }
        nodes.setSelection(std::nullopt);
        account().setUser(std::nullopt);
    }

    void noticeBar_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("shown");
        QTest::newRow("unset") << false << QString() << false;
        QTest::newRow("empty") << true << QString() << false;
        QTest::newRow("text") << true << QStringLiteral("Maintenance tonight") << true;
    }

    void noticeBar()
    {
        QFETCH(bool, set);
        QFETCH(QString, setting);
        QFETCH(bool, shown);
        if (set) appConfig().remoteConfig.insert(QStringLiteral("home_notice_bar"), setting);
        HomePage *home = openHome();
        auto *bar = home->findChild<QWidget *>(QStringLiteral("noticeBar"));
        auto *marquee = bar->findChild<MarqueeText *>();
        QTRY_COMPARE(home->isVisible(), true);
        QCOMPARE(bar->isVisible(), shown);
        QCOMPARE(marquee->scrolling(), shown);
        if (!shown) return;
        QCOMPARE(marquee->text(), setting);
        QCOMPARE(bar->height(), 42);

        // It moves only while it can be seen: not under another page, not in a hidden window.
        root()->router()->go(QStringLiteral("/faq"));
        QTRY_VERIFY(!marquee->scrolling());
        root()->navigator()->pop();
        QTRY_VERIFY(marquee->scrolling());
        root()->hide();
        QVERIFY(!marquee->scrolling());
        root()->show();
        QTRY_VERIFY(marquee->scrolling());
    }

    void anchoredFooterAd()
    {
        auto anchored = std::make_shared<Ad>();
        anchored->title = QStringLiteral("A");
        anchored->body = QStringLiteral("<p>Anchored</p>");
        anchored->type = QStringLiteral("text");
        anchored->behaviors = {QStringLiteral("anchor")};
        anchored->targets = {userTypeName(account())};
        // Long enough to stay through the test.
        anchored->displayTime = 5;
        QList<AdPtr> &footer = AdService::adsByLanguage[appConfig().languageCode][QStringLiteral("home_footer")];
        footer = {anchored};
        const auto cleared = qScopeGuard([] { AdService::adsByLanguage.clear(); });
        HomePage *home = openHome();
        QPointer<QWidget> banner;
        QTRY_VERIFY((banner = home->findChild<QWidget *>(QStringLiteral("footerAdBanner"))) && banner->isVisible());
        // Placed once it has its size.
        QTRY_VERIFY(banner->height() > 0);
        QTRY_COMPARE(banner->geometry().bottom(), home->height() - 1);
        QCOMPARE(banner->width(), home->width());
        auto *space = home->findChild<QWidget *>(QStringLiteral("footerAdSpace"));
        QVERIFY(space);
        QTRY_COMPARE(space->height(), banner->height());

        // A rebuild keeps the banner that stands (its region is active, so nothing new is picked).
        home->requestRebuild();
        // The rebuild runs in the loop's next turn, well inside this.
        test::expectNothingFor(200, "the banner replaced by a rebuild");
        QCOMPARE(home->findChildren<QWidget *>(QStringLiteral("footerAdBanner")), QList<QWidget *>{banner.data()});
        QCOMPARE(space->height(), banner->height());

        // Gone, with the region empty now: the page rebuilds without it.
        footer.clear();
        delete banner.data();
        home->requestRebuild();
        QTRY_VERIFY(!home->findChild<QWidget *>(QStringLiteral("footerAdSpace")));
    }

    // Tab walks home's controls round: every stop is shown, in the window,
    // and a control of its own, never a container holding other stops,
    // which shows nothing when it has the focus.
    void tabStopsAreTheControls()
    {
        root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root()));
        HomePage *home = openHome();
        QVERIFY(home);
        QTRY_VERIFY(home->findChild<QWidget *>(QStringLiteral("menuButton"))->isVisible());
        QList<QWidget *> stops;
        for (int press = 0; press < 40; ++press) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : root(), Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            if (stops.contains(focused)) break;
            stops.append(focused);
        }
        QVERIFY(stops.size() > 2);
        const QRect window = root()->rect();
        for (QWidget *stop : std::as_const(stops)) {
            const QString name = QLatin1String(stop->metaObject()->className()) + QLatin1Char(' ') + stop->objectName();
            QVERIFY2(stop->isVisible() && !stop->size().isEmpty(), qPrintable(name));
            QVERIFY2(window.intersects(QRect(stop->mapTo(root(), QPoint()), stop->size())), qPrintable(name));
            for (const QWidget *inner : stop->findChildren<QWidget *>())
                QVERIFY2(!(inner->isVisible() && (inner->focusPolicy() & Qt::TabFocus)), qPrintable(name + QStringLiteral(" holds stops")));
        }
    }

    void tapsOpenTheirRoutes_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("page");
        QTest::newRow("menu") << "menuButton"
                              << "SideMenu";
        QTest::newRow("share") << "shareButton"
                               << "ReferralPage";
    }

    void tapsOpenTheirRoutes()
    {
        QFETCH(QString, control);
        QFETCH(QString, page);
        HomePage *home = openHome();
        auto *widget = home->findChild<QWidget *>(control);
        QTRY_VERIFY(widget->isVisible());
        QTest::mouseClick(widget, Qt::LeftButton);
        QTRY_COMPARE(test::pageNames(root()->navigator()), (QStringList{QStringLiteral("HomePage"), page}));
    }

    void postFrameStepsOnce()
    {
        // The snack bar shows for 1 s at this scale: count it as it appears.
        SnackBarCounter snackBars(root()->navigator());
        test::DialogsSeen dialogs(root()->navigator(), {QStringLiteral("updateDialog"), QStringLiteral("HomeNoticeDialog")});
        // An update to offer, and a notice closed before: only an offer that
        // asks whatever was closed shows it (the flag is off).
        appConfig().updateInfo = {{update_keys::version, QStringLiteral("9.0.0")},
                                  {update_keys::forceVersion, QStringLiteral("0")},
                                  {update_keys::url, QStringLiteral("https://dl.example/manifest.json")}};
        appConfig().remoteConfig.insert(notice_keys::homePopup, QStringLiteral("Welcome"));
        test::await(secureWrite(securekey::homeNotice, QStringLiteral("Welcome")));
        User user = test::signedInUser();
        user.type = QStringLiteral("vip");
        user.endTime = QDateTime::currentDateTime().addDays(3).addSecs(60);
        account().setUser(user);
        HomePage *home = openHome();
        QTRY_COMPARE(snackBars.count, 1);
        QTRY_COMPARE(dialogs.names.count(QStringLiteral("updateDialog")), 1);
        QTRY_COMPARE(dialogs.names.count(QStringLiteral("HomeNoticeDialog")), 1);

        // Later frames and changes run none of them again.
        setTunnel(true, 1);
        home->resize(home->width(), home->height() - 10);
        home->repaint();
        Q_EMIT account().changed();
        // The steps would run in a call queued by the frame, which repaint() has just drawn.
        test::expectNothingFor(1000, "the post-frame steps once more");
        QCOMPARE(dialogs.names.size(), 2);
        QCOMPARE(snackBars.count, 1);
        setTunnel(false, 0);
    }
};

ZATRA_TEST_MAIN(TstHomePage)
#include "tst_home_page.moc"
