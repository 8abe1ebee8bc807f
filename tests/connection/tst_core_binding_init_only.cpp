/*
 * Runs start-up once against a fake host and a real library, then compares three traces: the app's
 * log lines, the methods that reached the host and the text the library recorded. The log
 * listener, window manager and fake host have to be in place before startupBody() runs.
 */
#include "app/app_seams.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "engine/engine.h"
#include "engine/plugin_keys.h"
#include "support/fake_channel_handler.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "windowing/window_manager.h"

#include <QFile>

#include <dlfcn.h>

using namespace zatra;

// This test runs from a bundle whose core.dylib has TunnelInit but no
// TunnelProperty: the binding fails half way, start-up goes on, and what was
// bound is still used.
class TstCoreBindingInitOnly : public QObject {
    Q_OBJECT

    QStringList m_log;
    QWidget *m_window = nullptr;
    std::unique_ptr<test::FakeChannelHandler> m_host;

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        installAppSeamsAndPages();
        setAppLogListenerForTests([this](const QString &line) { m_log.append(line); });
        m_window = new QWidget;
        // Published before start-up, which sets up the window and logs "Window set up".
        engine::Engine::instance()
            .registry()
            .registrarForPlugin(engine::plugin_keys::windowManager)
            ->publish(new platform::WindowManager(m_window, m_window));
        engine::Engine::instance().setRootView(nullptr);
        m_host = std::make_unique<test::FakeChannelHandler>();
    }

    void cleanup()
    {
        m_host.reset();
        delete m_window;
        // Deletes whatever root view was set since init() cleared it; deleting null does nothing.
        delete engine::Engine::instance().rootView();
    }

    void failedBindingIsLoggedAndStartUpGoesOn()
    {
        QVERIFY(!coreLibraryMissing());
        bool done = false;
        // Start-up finishes asynchronously, so the flag is set by its continuation and polled.
        startupBody().then([&] { done = true; });
        QVERIFY(test::waitUntil([&] { return done; }));

        // Keeps three kinds of line and drops the rest, so both their number and their order can
        // be checked.
        const QStringList lines = m_log.filter(QRegularExpression(QStringLiteral("^\\[native\\]|^Tunnel Init$|^Window set up$")));
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(QStringLiteral("[native] init error ") + coreLibraryPath() + QStringLiteral(" -> ")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(QStringLiteral("TunnelProperty")), qPrintable(lines[0]));
        QCOMPARE(lines.mid(1), (QStringList{QStringLiteral("Tunnel Init"), QStringLiteral("Window set up")}));

        // The library counts as present: "access" first, the state is not asked for.
        QCOMPARE(m_host->methods(), (QStringList{QStringLiteral("access"), QStringLiteral("init")}));
        // Index 1 is the "init" call, as the comparison above has established.
        const QVariantMap init = m_host->calls().at(1).arguments.toMap();
        // Opening a library that is already loaded yields the same image, so the getter sees what
        // start-up passed in.
        void *core = ::dlopen(QFile::encodeName(coreLibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY(core);
        const auto received = reinterpret_cast<const char *(*)()>(::dlsym(core, "InitOnlyCoreReceived"));
        QVERIFY(received);
        // The five values joined with "|" in this order, the form in which the library returns
        // them.
        QStringList expected;
        for (const char *key : {"app", "device_name", "device_brand", "device_model", "device_os_version"})
            expected.append(init.value(QLatin1String(key)).toString());
        QCOMPARE(expected.at(1), appContext().deviceName.toLower());
        QCOMPARE(QString::fromUtf8(received()), expected.join(u'|'));
        ::dlclose(core);

        const auto tunnel = locator().get<TunnelService>();
        // After the incomplete binding both texts read as empty and routing is global.
        QCOMPARE(tunnel->securityVersion(), QString());
        QCOMPARE(tunnel->sign(), QString());
        QVERIFY(tunnel->globalMode());
    }
};

ZATRA_TEST_MAIN(TstCoreBindingInitOnly)
#include "tst_core_binding_init_only.moc"
