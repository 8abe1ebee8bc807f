#include "app_delegate.h"
#include "base/bundle.h"
#include "engine/engine.h"
#include "engine/plugin_keys.h"
#include "main_window.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QTemporaryDir>

namespace keys = engine::plugin_keys;

class TstHostClasses : public QObject {
    Q_OBJECT
public:
    // The window's plugin may try to install the helper: never into this machine's own system root.
    TstHostClasses()
    {
        qputenv("ZATRA_SYSTEM_ROOT", QFile::encodeName(m_systemRoot.path()));
        qputenv("ZATRA_HELPER_APPROVAL", "no");
    }

private:
    QTemporaryDir m_systemRoot;

private Q_SLOTS:
    void wakingTheWindowRegistersPluginsInOrderAndTheChannel()
    {
        // An empty bundle: the engine finds no App to load, which changes
        // nothing of the window's set-up.
        QTemporaryDir bundle;
        platform::setBundleContentsPath(bundle.path());
        MainWindow window(QRect(10, 20, 420, 720));
        window.awakeFromNib();

        QCOMPARE(engine::Engine::instance().registry().keys(),
                 (QStringList{keys::appLinks, keys::deviceInfo, keys::analytics, keys::analyticsCore, keys::pushMessaging, keys::localNotifications,
                              keys::secureStorage, keys::packageInfo, keys::pathProvider, keys::screenInfo, keys::share, keys::preferences, keys::sqlite,
                              keys::tray, keys::urlLauncher, keys::windowManager, keys::windowSize, QStringLiteral("com.pelvano.app/vpn")}));
        QCOMPARE(window.geometry(), QRect(10, 20, 420, 720));
        QVERIFY(window.contentViewController());

        engine::MethodChannel channel(QStringLiteral("com.pelvano.app/vpn"), engine::Engine::instance().messenger());
        QVERIFY(zatra::test::await(channel.invokeMethod(QStringLiteral("print"), QVariantMap{{QStringLiteral("message"), QStringLiteral("x")}})).isSuccess());
        QVERIFY(zatra::test::await(channel.invokeMethod(QStringLiteral("print"), QVariantMap{{QStringLiteral("message"), 3}})).isSuccess());
        // No helper is installed here: a tunnel command gets the connection error.
        QCOMPARE(zatra::test::await(channel.invokeMethod(QStringLiteral("on"))).code, QStringLiteral("xpc_connection_error"));
    }

    void delegateKeepsRunningAndShowsWindowsOnReopen()
    {
        AppDelegate delegate;
        QVERIFY(!delegate.applicationShouldTerminateAfterLastWindowClosed());

        QWidget window;
        window.hide();
        QVERIFY(delegate.applicationShouldHandleReopen(false));
        QVERIFY(window.isVisible());

        window.hide();
        QVERIFY(delegate.applicationShouldHandleReopen(true));
        QVERIFY2(window.isHidden(), "with a visible window nothing changes");
    }

    void userActivityLinksGoToAppLinks()
    {
        AppDelegate delegate;
        QSignalSpy links(&platform::AppLinks::shared(), &platform::AppLinks::linkReceived);

        QVERIFY(!delegate.continueUserActivity(platform::UserActivity{}));
        QCOMPARE(links.count(), 0);

        const QUrl url(QStringLiteral("https://www.example.com/open/home?x=1"));
        QVERIFY(!delegate.continueUserActivity(platform::UserActivity{url}));
        QCOMPARE(links.count(), 1);
        QCOMPARE(links.first().first().toUrl(), url);
    }
};

ZATRA_TEST_MAIN(TstHostClasses)
#include "tst_host_classes.moc"
