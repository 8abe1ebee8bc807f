/*
 * Runs the app's startup with a fake window manager and a fake channel handler, then checks what
 * it leaves behind: log lines, channel calls, analytics events, the window's size and the root
 * view. init() rebuilds this setting before each test, so most tests only set the clipboard, a
 * preference or a failure switch and then call runStartup(). The failure tests tell apart an
 * exception that stops startup, one that is logged and passed over, and one in detached work.
 */
#include "analytics/analytics_recorder.h"
#include "app/app_seams.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/storage/preferences.h"
#include "engine/engine.h"
#include "engine/plugin_keys.h"
#include "support/fake_channel_handler.h"
#include "support/fake_seams.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "windowing/window_manager.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace zatra;

namespace {

// A window manager with two failure switches. With both off, setBounds still reaches the real
// class, so the tests can check the size the window really gets.
class FakeWindowManager : public platform::WindowManager {
public:
    using platform::WindowManager::WindowManager;
    bool failInit = false;
    bool failBounds = false;

    QCoro::Task<> ensureInitialized() override
    {
        if (failInit) throw std::runtime_error("window manager unavailable");
        co_return;
    }
    QCoro::Task<> setBounds(QSize size, qreal ratio) override
    {
        if (failBounds) throw std::runtime_error("cannot set the window bounds");
        co_await platform::WindowManager::setBounds(size, ratio);
    }
};

QStringList eventNames()
{
    QStringList names;
    for (const auto &event : platform::AnalyticsRecorder::instance().events()) names.append(event.name);
    return names;
}

// Takes the first event of that name. The result is empty both when no such event exists and when
// it has no reason, so callers compare it with a non-empty text.
QString reasonOf(const QString &eventName)
{
    for (const auto &event : platform::AnalyticsRecorder::instance().events())
        if (event.name == eventName) return event.parameters.value(QStringLiteral("reason")).toString();
    return {};
}

const QStringList startupLines{QStringLiteral("Service set up"), QStringLiteral("App context init"), QStringLiteral("Tunnel Init"),
                               QStringLiteral("Window set up")};

} // namespace

class TstStartup : public QObject {
    Q_OBJECT

    QWidget *m_window = nullptr;
    // Belongs to m_window and is destroyed with it, so cleanup() does not delete it.
    FakeWindowManager *m_windowManager = nullptr;
    QStringList m_log;
    std::unique_ptr<test::FakeChannelHandler> m_host;

    void runStartup()
    {
        // On a timeout QVERIFY leaves only this helper, so the calling test continues with its own
        // checks.
        bool done = false;
        startupBody().then([&] { done = true; });
        QVERIFY(test::waitUntil([&] { return done; }));
    }

    // Keeps order and repeats, so comparing with startupLines also catches a step that ran twice
    // or too early.
    QStringList startupLinesLogged() const
    {
        QStringList lines;
        for (const QString &line : m_log)
            if (startupLines.contains(line)) lines.append(line);
        return lines;
    }

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        installAppSeamsAndPages();
        m_log.clear();
        setAppLogListenerForTests([this](const QString &line) { m_log.append(line); });
        m_window = new QWidget;
        m_window->resize(800, 600);
        m_windowManager = new FakeWindowManager(m_window, m_window);
        // Startup finds its window manager through this registry key, so the fake has to be
        // published before runStartup().
        engine::Engine::instance().registry().registrarForPlugin(engine::plugin_keys::windowManager)->publish(m_windowManager);
        engine::Engine::instance().setRootView(nullptr);
        m_host = std::make_unique<test::FakeChannelHandler>();
        // The clipboard is shared by all tests in the process; a source word left by one would
        // change the next startup.
        QGuiApplication::clipboard()->clear();
    }

    void cleanup()
    {
        m_host.reset();
        delete m_window;
        delete engine::Engine::instance().rootView();
    }

    void runsEveryStepInOrder()
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("source="));
        runStartup();

        QCOMPARE(startupLinesLogged(), startupLines);
        // Without the core library its two properties are asked over the channel too.
        QCOMPARE(m_host->methods(), (QStringList{QStringLiteral("init"), QStringLiteral("tunnel_property"),
                                                 QStringLiteral("tunnel_property"), QStringLiteral("get_status")}));
        const QVariantMap init = m_host->calls().first().arguments.toMap();
        QCOMPARE(init.value(QStringLiteral("app")).toString(), QStringLiteral("zatra"));
        QCOMPARE(init.value(QStringLiteral("device_brand")).toString(), QStringLiteral("apple"));
        QCOMPARE(init.value(QStringLiteral("device_model")).toString(), appContext().deviceModel.toLower());

        // init() made the window 800 by 600, so these sizes come from startup; equal minimum and
        // maximum fix it at 420 by 720.
        QCOMPARE(m_window->size(), QSize(420, 720));
        QCOMPARE(m_window->minimumSize(), QSize(420, 720));
        QCOMPARE(m_window->maximumSize(), QSize(420, 720));
        QVERIFY(engine::Engine::instance().rootView());
        QCOMPARE(engine::Engine::instance().rootView()->objectName(), QStringLiteral("AppRoot"));

        // "source=" on the clipboard: an empty source word, reported as such; "source" stays ours.
        QCOMPARE(appContext().sourceWord, QString());
        const QVariantMap params = platform::AnalyticsRecorder::instance().defaultEventParameters();
        QVERIFY(params.contains(QStringLiteral("clipboard_source")));
        QCOMPARE(params.value(QStringLiteral("clipboard_source")).toString(), QString());
        QCOMPARE(params.value(QStringLiteral("source")).toString(), QStringLiteral("zatra"));
        QCOMPARE(params.value(QStringLiteral("global_mode")).toBool(), true);
        QVERIFY(!eventNames().contains(QStringLiteral("error_app_init")));
    }

    void agreedPrivacyPolicySendsAccessFirst()
    {
        // The preference has to be stored before startup reads it, and it is reached through the
        // locator, so the services are registered here first.
        test::await(registerServices());
        locator().get<Preferences>()->setBool(QStringLiteral("privacyPolicyAgreed"), true);
        runStartup();
        QCOMPARE(m_host->methods(), (QStringList{QStringLiteral("access"), QStringLiteral("init"), QStringLiteral("tunnel_property"),
                                                 QStringLiteral("tunnel_property"), QStringLiteral("get_status")}));
    }

    void sourceWordFromClipboard_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("sourceWord");
        QTest::addColumn<bool>("reported");
        // Rows one and three end with the same word; the partner row shows that the value stops at
        // the ampersand: source=partner&x=1 gives partner.
        QTest::newRow("own source is not reported") << QStringLiteral("source=zatra") << QStringLiteral("zatra") << false;
        QTest::newRow("partner source") << QStringLiteral("https://x.example/?source=partner&x=1") << QStringLiteral("partner") << true;
        QTest::newRow("no source keeps the default") << QStringLiteral("x=1") << QStringLiteral("zatra") << false;
    }

    void sourceWordFromClipboard()
    {
        QFETCH(QString, clipboard);
        QFETCH(QString, sourceWord);
        QFETCH(bool, reported);
        QGuiApplication::clipboard()->setText(clipboard);
        runStartup();
        QCOMPARE(appContext().sourceWord, sourceWord);
        // Asks for the key, not its value, because an empty source word is reported as well.
        QCOMPARE(platform::AnalyticsRecorder::instance().defaultEventParameters().contains(QStringLiteral("clipboard_source")), reported);
    }

    void failureBeforeTrayStopsStartup()
    {
        m_windowManager->failInit = true;
        runStartup();

        QVERIFY(eventNames().contains(QStringLiteral("error_app_init")));
        QCOMPARE(reasonOf(QStringLiteral("error_app_init")), QStringLiteral("window manager unavailable"));
        QVERIFY(m_log.contains(QStringLiteral("window manager unavailable")));
        // No startup line, root view or channel call may appear: the window manager is awaited
        // ahead of all of them.
        QVERIFY(startupLinesLogged().isEmpty());
        QVERIFY(!engine::Engine::instance().rootView());
        QVERIFY(m_host->calls().isEmpty());
    }

    void windowSizeFailureStillStarts()
    {
        m_windowManager->failBounds = true;
        runStartup();

        QCOMPARE(startupLinesLogged(), startupLines);
        const qsizetype failure = m_log.indexOf(QStringLiteral("cannot set the window bounds"));
        // indexOf gives -1 for a missing line, which would pass the order check below, so presence
        // is checked first.
        QVERIFY(failure >= 0);
        QVERIFY(failure < m_log.indexOf(QStringLiteral("Window set up")));
        QVERIFY(!eventNames().contains(QStringLiteral("error_app_init")));
        QVERIFY(engine::Engine::instance().rootView());
    }

    void detachedFailureIsReportedAndAppGoesOn()
    {
        struct FailingNotifications : AppSeams {
            QCoro::Task<> setUpNotifications() override
            {
                // The unreachable co_return after this makes the method a coroutine, so the
                // exception lands in the task instead of leaving the call.
                throw std::runtime_error("notification service is down");
                co_return;
            }
        } seams;
        const test::UseCoreSeam failing(seams);
        // The entry function is called instead of startupBody(), so the test polls for the two
        // effects separately: the error event, then the root view.
        zatra::main();
        QVERIFY(test::waitUntil([] { return eventNames().contains(QStringLiteral("error_app_async")); }));
        QCOMPARE(reasonOf(QStringLiteral("error_app_async")), QStringLiteral("notification service is down"));
        QVERIFY(test::waitUntil([] { return engine::Engine::instance().rootView() != nullptr; }));
    }
};

ZATRA_TEST_MAIN(TstStartup)
#include "tst_startup.moc"
