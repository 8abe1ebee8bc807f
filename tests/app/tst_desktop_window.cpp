/*
 * Drives a DesktopWindow and its tray from outside, through menu actions, tray activations, a key
 * press and tunnel status answers, and compares the menu's lines, the window state, the icon and
 * the exit codes. init() builds app root, local API server, fake host channel, tunnel and tray
 * anew for each test, and cleanup() takes them down in a fixed order. An exit does not end the
 * process: the callback given to DesktopWindow appends the code to m_exits. Much of the reaction
 * comes asynchronously, so such results are waited for with the QTRY macros.
 */
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/desktop_window.h"
#include "app/router.h"
#include "connection/connection_page_arguments.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "devserver/demo_service.h"
#include "engine/engine.h"
#include "engine/plugin_keys.h"
#include "support/api_test_server.h"
#include "support/app_root_fixture.h"
#include "support/fake_channel_handler.h"
#include "support/fake_seams.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "tray/tray_icon.h"
#include "ui/alias_assets.h"
#include "ui/navigator.h"
#include "windowing/window_manager.h"

#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

using namespace zatra;
using engine::ChannelResult;

namespace {

// The fake host and the silent handler in quitEndsWhenTheHostNeverAnswers() both listen under this
// name, so the second can take the place of the first.
const QString vpnChannel = QStringLiteral("com.pelvano.app/vpn");

// The menu as the tray holds it: "—" a separator, "(…)" a disabled item.
QStringList menuLines(const QMenu *menu)
{
    QStringList lines;
    for (const QAction *action : menu->actions()) {
        // Separators are sorted out first, as their text is normally empty and would come out as a
        // blank line.
        if (action->isSeparator()) lines.append(QStringLiteral("—"));
        else if (!action->isEnabled()) lines.append(QLatin1Char('(') + action->text() + QLatin1Char(')'));
        else lines.append(action->text());
    }
    return lines;
}

// Takes the first item with exactly this text, or null. The tests look an item up anew for each
// click instead of keeping the pointer across a menu rebuild.
QAction *menuAction(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Loads the region names until the server's for the language are known. A load that fails (at this time
// scale a request has 300 ms, which a busy machine can miss) leaves the app's own names in use.
bool loadServerRegionNames(NodeService *nodes, const QString &language)
{
    const auto known = [&] { return !nodes->regionNames().value(language).isEmpty(); };
    return test::waitUntil([&] {
        // Names already loaded cost no request. After a load the names are looked up again, since
        // a finished load may still have failed, and the wait then tries once more.
        if (known()) return true;
        RegionNamesLoad load;
        load.language = language;
        test::await(nodes->loadRegionNames(load));
        return known();
    });
}

QImage imageOfAsset(const QString &asset)
{
    // QImage's comparison takes the pixel format into account, so the tray's icon is converted to
    // this same format. An asset without a file gives a null image, which equals no drawn icon.
    return QImage(assetFilePath(asset).value_or(QString())).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// The window and tray of a running app: the real tray stand-in and window
// manager over the app root, the tunnel over a fake host channel.
class TstDesktopWindow : public QObject {
    Q_OBJECT
public:
    // Status polls of 500 ms become 5 ms; the quit's wait limit 200 ms.
    TstDesktopWindow() { qputenv("ZATRA_TIME_SCALE", "0.01"); }

private:
    // Made afresh by init() and deleted by cleanup(). The tray and the window manager are
    // constructed with it and are not deleted here.
    AppRoot *m_root = nullptr;
    std::unique_ptr<test::ApiTestServer> m_api;
    platform::TrayIcon *m_tray = nullptr;
    std::unique_ptr<DesktopWindow> m_desktop;
    std::unique_ptr<test::FakeChannelHandler> m_host;
    // Shared with the service locator, so the tests and the app's code work on the same tunnel.
    std::shared_ptr<TunnelService> m_tunnel;
    // Exit codes in the order they came: an empty list means no exit, {0} exactly one.
    QList<int> m_exits;

    QMenu *menu() const { return m_tray->menu(); }

    // Reaches the connected state by a status query alone: the fake host says true, one refresh
    // reads it, and no connect call is sent. The answer has to be in place before the refresh asks
    // for it.
    void connectTunnel()
    {
        m_host->answer(QStringLiteral("get_status"), ChannelResult::success(true));
        test::await(m_tunnel->refreshStatus({.expected = std::nullopt, .notify = true, .afterConnect = true}));
        QVERIFY(m_tunnel->isConnected());
    }

private Q_SLOTS:
    void init()
    {
        m_root = test::freshAppRoot();
        QVERIFY(QTest::qWaitForWindowExposed(m_root));
        // Before the API client, which reads the trusted CAs when it is made.
        m_api = std::make_unique<test::ApiTestServer>();
        devserver::addDemoRoutes(m_api->server());
        QString error;
        QVERIFY2(m_api->start(&error), qPrintable(error));
        test::await(registerServices());
        // The fake host is on the channel before the tunnel exists, so whatever the tunnel asks
        // from then on finds an answer.
        m_host = std::make_unique<test::FakeChannelHandler>(vpnChannel);
        m_tunnel = std::make_shared<TunnelService>();
        locator().registerSingleton<TunnelService>(m_tunnel);
        auto &registry = engine::Engine::instance().registry();
        // DesktopWindow is handed neither the window manager nor the tray, so both are published
        // in the registry before it is made and sets up its tray.
        registry.registrarForPlugin(engine::plugin_keys::windowManager)->publish(new platform::WindowManager(m_root, m_root));
        m_tray = new platform::TrayIcon(m_root);
        registry.registrarForPlugin(engine::plugin_keys::tray)->publish(m_tray);
        // The test object lives through all tests of the class, so codes from the previous one
        // would still be listed.
        m_exits.clear();
        m_desktop = std::make_unique<DesktopWindow>([this](int code) { m_exits.append(code); });
        test::await(m_desktop->setUpTray());
    }

    void cleanup()
    {
        // The desktop window goes first, while the root and the tray it works on still exist. The
        // root follows while host, tunnel and API server are still there for whatever its teardown
        // touches.
        m_desktop.reset();
        delete m_root;
        m_host.reset();
        m_tunnel.reset();
        m_api.reset();
    }

    // An empty region stands for no selection. The first menu line is the disabled status; it
    // names the region only when connected, and without a selection the space before the name
    // stays, giving "(Connected )".
    void menuFollowsWindowConnectionAndRegion_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("expected");

        const QStringList tail{QStringLiteral("—"), QStringLiteral("Quit")};
        // The tail is shared by the English rows. "jp" is selected here too, yet the status line
        // leaves it out while the tunnel is off.
        QTest::newRow("hidden, off") << false << false << "jp"
                                     << "en" << QStringList{"(Not connected)", "—", "Show"} + tail;
        QTest::newRow("visible, off") << true << false << "jp"
                                      << "en" << QStringList{"(Not connected)", "—", "Show", "Hide"} + tail;
        QTest::newRow("connected, no selection") << true << true << ""
                                                 << "en" << QStringList{"(Connected )", "—", "Show", "Hide"} + tail;
        // The server's name wins over the app's own translation of the code.
        QTest::newRow("server's name") << false << true << "JP_auto"
                                       << "en" << QStringList{"(Connected Japan)", "—", "Show"} + tail;
        // FR_auto finds the text merged under "fr", so neither the suffix nor the upper case of
        // the code counts in the lookup.
        QTest::newRow("app's name") << false << true << "FR_auto"
                                    << "en" << QStringList{"(Connected France (app))", "—", "Show"} + tail;
        // With no name from the server or the app, the region is shown as it was selected, suffix
        // included.
        QTest::newRow("nobody's name") << false << true << "zz_auto"
                                       << "en" << QStringList{"(Connected zz_auto)", "—", "Show"} + tail;
        QTest::newRow("chinese") << true << true << "jp"
                                 << "zh_hans" << QStringList{"(已连接 日本)", "—", "显示", "隐藏", "—", "退出"};
    }

    void menuFollowsWindowConnectionAndRegion()
    {
        QFETCH(bool, visible);
        QFETCH(bool, connected);
        QFETCH(QString, region);
        QFETCH(QString, language);
        QFETCH(QStringList, expected);

        m_api->useAsChosenHost();
        hostState().apiHostKnown = true;
        NodeService *nodes = m_root->nodeService();
        // The server's names must be in before the menu is built, or "jp" would read "Japan (app)"
        // instead of "Japan".
        QVERIFY(loadServerRegionNames(nodes, appConfig().languageCode));
        nodes->setSelection(region.isEmpty() ? std::nullopt : std::optional(NodeSelection{.region = region}));
        LocaleService *locale = m_root->localeService();
        // The "(app)" ending tells the app's own names from the server's in the expected lines.
        locale->mergeAssetTexts(QStringLiteral("en"), {{QStringLiteral("jp"), QStringLiteral("Japan (app)")},
                                                       {QStringLiteral("fr"), QStringLiteral("France (app)")}});
        if (connected) connectTunnel();
        m_root->setVisible(visible);

        // A language change rebuilds the menu through the core seam.
        struct TraySeam : test::FakeCoreSeam {
            QCoro::Task<> rebuildTrayMenu() override { return zatra::rebuildTrayMenu(); }
        } seam;
        // Only a row in another language goes this way. Its region names are loaded before the
        // switch, and since the rebuild is started by the language change and not awaited here,
        // the menu is polled.
        if (language != locale->currentLanguage()) {
            QVERIFY(loadServerRegionNames(nodes, language));
            locale->setLanguage(language);
            QTRY_COMPARE(menuLines(menu()), expected);
            return;
        }
        // Awaited, so the menu can be compared at once.
        test::await(m_desktop->rebuildTrayMenu());
        QCOMPARE(menuLines(menu()), expected);
    }

    void trayClicksShowHideAndPopUp()
    {
        // Start-up's menu until the first rebuild.
        QCOMPARE(menuLines(menu()), (QStringList{"Hide", "—", "Quit"}));
        QVERIFY(m_tray->hasListeners());

        // Hidden first, so that a right press which wrongly showed the window would be noticed.
        m_root->hide();
        // A right press pops the menu up and leaves the window alone.
        Q_EMIT m_tray->systemIcon()->activated(QSystemTrayIcon::Context);
        QTRY_VERIFY(menu()->isVisible());
        QVERIFY(!m_root->isVisible());
        menu()->hide();

        // A left press shows the window, and the menu offers to hide it again.
        Q_EMIT m_tray->systemIcon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(m_root->isVisible());
        // The item is waited for separately, as the menu may be rebuilt only after the window has
        // appeared.
        QTRY_VERIFY(menuAction(menu(), QStringLiteral("Hide")));
        QVERIFY(!menu()->isVisible());

        menuAction(menu(), QStringLiteral("Hide"))->trigger();
        QTRY_VERIFY(!m_root->isVisible());
        QTRY_COMPARE(menuLines(menu()), (QStringList{"(Not connected)", "—", "Show", "—", "Quit"}));

        // A minimised window comes back in its normal state.
        m_root->showMinimized();
        menuAction(menu(), QStringLiteral("Show"))->trigger();
        // Qt counts a minimised window as visible, so isVisible() alone would prove nothing here.
        QTRY_VERIFY(m_root->isVisible() && !m_root->isMinimized());

        // A click that matches no item of the current menu does nothing.
        m_desktop->listener().onTrayMenuItemClick({QStringLiteral("gone"), QStringLiteral("Quit")});
        QCOMPARE(m_exits, QList<int>{});
    }

    void quitSwitchesTheTunnelOffFirst()
    {
        connectTunnel();
        // The tunnel reports itself down at the third poll after "off".
        bool off = false;
        int pollsAfterOff = 0;
        m_host->answerWith(QStringLiteral("off"), [&](const engine::MethodCall &) {
            off = true;
            return ChannelResult::success();
        });
        // Before "off" the condition stops early, so the counter stays 0 and the answer is true.
        // Afterwards polls 1 and 2 still say true and poll 3 says false.
        m_host->answerWith(QStringLiteral("get_status"),
                           [&](const engine::MethodCall &) { return ChannelResult::success(!(off && ++pollsAfterOff >= 3)); });
        QStringList sentAtExit;
        // This second window's callback also copies the calls sent so far at the moment of exit,
        // which shows that "off" went out before it and not after.
        m_desktop = std::make_unique<DesktopWindow>([&](int code) {
            m_exits.append(code);
            sentAtExit = m_host->methods();
        });
        test::await(m_desktop->setUpTray());
        // Forgets the calls made by the set-up and the connection, so that first() below is the
        // quit's own.
        m_host->clear();

        menuAction(menu(), QStringLiteral("Quit"))->trigger();
        menuAction(menu(), QStringLiteral("Quit"))->trigger(); // a second click while the first runs
        QTRY_COMPARE(m_exits, QList<int>{0});
        QCOMPARE(sentAtExit.first(), QStringLiteral("off"));
        QCOMPARE(sentAtExit.count(QStringLiteral("off")), 1);
        // Exactly three: polling ends with the answer that reports the tunnel down.
        QCOMPARE(pollsAfterOff, 3);
        QVERIFY(!m_tunnel->tunneled());
        QVERIFY(!m_root->isVisible());
        // 5 s of the app's time, past every wait of the quit.
        zatra::test::expectNothingFor(5000, "a second exit from the second click");
        QCOMPARE(m_exits, QList<int>{0});
    }

    void quitEndsWhenTheHostNeverAnswers()
    {
        connectTunnel();
        // The fake leaves the channel before the silent handler takes it. That handler keeps each
        // reply without calling it, so a call stays open.
        m_host.reset();
        QList<engine::MethodReply> unanswered;
        engine::Engine::instance().messenger()->setMethodCallHandler(
            vpnChannel, [&](const engine::MethodCall &, const engine::MethodReply &reply) { unanswered.append(reply); });

        // Comes back although "off" is unanswered, because the quit's wait is limited.
        test::await(m_desktop->quitApp());
        QCOMPARE(m_exits, QList<int>{0});
        QCOMPARE(unanswered.size(), 1); // "off", still waiting

        // The switch-off goes on once the host answers; let it end before the tunnel goes.
        QSignalSpy ended(m_tunnel.get(), &TunnelService::changed);
        // A host is back on the channel before the held reply is dropped, so calls made as the
        // switch-off goes on find an answer. The spy is already listening by then.
        m_host = std::make_unique<test::FakeChannelHandler>(vpnChannel);
        unanswered.clear();
        QTRY_VERIFY(!ended.isEmpty());
    }

    void withoutTrayCloseMinimisesAndCtrlQQuits()
    {
        QVERIFY(!platform::TrayIcon::available()); // offscreen: no tray
        m_root->close();
        QTRY_VERIFY(m_root->isMinimized());
        // Minimised, not hidden: with no tray a hidden window could not be brought back from
        // there.
        QVERIFY(m_root->isVisible());
        QCOMPARE(m_exits, QList<int>{});

        test::await(m_desktop->showWindow());
        m_root->activateWindow();
        // Qt matches shortcuts against the active window, so the key is pressed only once the
        // window has become active.
        QVERIFY(QTest::qWaitForWindowActive(m_root));
        QTest::keyClick(m_root, Qt::Key_Q, Qt::ControlModifier);
        QTRY_COMPARE(m_exits, QList<int>{0});
    }

    void iconAndMenuFollowTheTunnelOnTheHomePage()
    {
        // The router's start-up is marked complete and the pages are registered before go(), which
        // needs a page to show for "/".
        AppRouter::initCompleter().complete();
        registerConnectionPages();
        m_root->router()->go(QStringLiteral("/"));
        QTRY_COMPARE(test::pageNames(m_root->navigator()), QStringList{QStringLiteral("HomePage")});
        // Compares whole images, size included, so the asset has to match what pixmap(64) returns.
        // It is polled because the icon may be set after the page is up.
        QTRY_COMPARE(m_tray->icon().pixmap(64).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     imageOfAsset(QStringLiteral("assets/images/alias/zatra/app_icon.png")));

        connectTunnel();
        QTRY_COMPARE(m_tray->icon().pixmap(64).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     imageOfAsset(QStringLiteral("assets/images/alias/zatra/app_icon_check.png")));
        // No region is selected in this test, so the name after the space is empty.
        QTRY_COMPARE(menuLines(menu()).first(), QStringLiteral("(Connected )"));
    }
};

ZATRA_TEST_MAIN(TstDesktopWindow)
#include "tst_desktop_window.moc"
