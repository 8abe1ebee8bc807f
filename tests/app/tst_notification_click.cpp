/*
 * Takes desktop notifications from set-up through scheduling and display to the click, and reads
 * the outcome from the window, the navigator and the recorded analytics. The bus, the window and
 * the app state are made once in initTestCase() and shared, so the order of the slots matters: the
 * consent test needs a process in which nothing has set notifications up. The clock is fixed, and
 * a test moves it by hand to make scheduled entries due. Addresses with the settings scheme go to
 * a catcher, which shows whether the permission dialog let one out.
 */
#include "analytics/analytics_recorder.h"
#include "app/app_notifications.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "app/desktop_window.h"
#include "app/launch_steps.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "engine/engine.h"
#include "engine/plugin_keys.h"
#include "shell/notification_service.h"
#include "support/app_root_fixture.h"
#include "support/notification_server.h"
#include "support/placeholder_page.h"
#include "support/result_probe.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "support/url_catcher.h"
#include "ui/confirm_dialog.h"
#include "ui/page_registry.h"
#include "windowing/window_manager.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>

using namespace zatra;
using zatra::test::NotificationServer;

namespace {

// Given in UTC, so the machine's time zone has no effect on when entries fall due.
const QDateTime fixedNow(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
const QString settingsScheme = QStringLiteral("x-apple.systempreferences");

// The default stands for the consent's own call; false stands for a call that has to respect a
// consent not yet given.
QCoro::Task<bool> setUp(bool force = true)
{
    NotificationSetUp options;
    options.force = force;
    co_await setUpNotifications(options);
    co_return true;
}

QCoro::Task<bool> scheduled()
{
    // Goes through the seam, so installAppSeamsAndPages() must have run before.
    co_await appSeams().scheduleConfiguredNotifications();
    co_return true;
}

QCoro::Task<bool> permissionChecked(QWidget *context)
{
    co_await checkNotificationPermission(context);
    co_return true;
}

QCoro::Task<bool> permissionDialogClosed(QWidget *context)
{
    // Ends when the dialog is closed, so a test has to click one of its buttons before it waits.
    co_await showNotificationPermissionDialog(context);
    co_return true;
}

} // namespace

// The app's notifications as the app wires them: set up at launch, shown on
// the test's notification server, a click brings the hidden window back and
// opens the page; the settings dialog offers an address that stays inside.
class TstNotificationClick : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Lives until the test object is destroyed, so the bus is still there when cleanupTestCase()
    // deletes the notification service.
    std::unique_ptr<test::PrivateSessionBus> m_bus;
    AppRoot *m_root = nullptr;
    std::unique_ptr<DesktopWindow> m_desktop;
    test::UrlCatcher m_urls;

    // Returns titles and not a count, so a test can tell which notification was recorded. The
    // recorder covers the whole run, not one slot.
    QStringList clickEvents() const
    {
        QStringList found;
        for (const auto &event : platform::AnalyticsRecorder::instance().events())
            if (event.name == QLatin1String("notification_click")) found.append(event.parameters.value(QStringLiteral("title")).toString());
        return found;
    }

public:
    // One second becomes 10 ms. Set in the constructor, before any app code runs.
    TstNotificationClick() { qputenv("ZATRA_TIME_SCALE", "0.01"); }

private Q_SLOTS:
    void initTestCase()
    {
        // Started before the app's parts are set up, so that they find this bus and not the one of
        // the desktop.
        m_bus = std::make_unique<test::PrivateSessionBus>();
        QVERIFY(m_bus->started());
        test::resetAppState();
        test::usePlaceholderPages();
        installAppSeamsAndPages();
        // Kept in the temporary directory, so the run neither reads nor changes a user's
        // preferences.
        locator().registerSingleton<Preferences>(std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("prefs.json"))));
        locator().registerSingleton<AnalyticsService>(test::await(AnalyticsService::create()));
        AppClock::setFixedNow(fixedNow);
        // Qt calls the slot "open" by name for addresses of this scheme instead of passing them to
        // the system.
        QDesktopServices::setUrlHandler(settingsScheme, &m_urls, "open");
        m_root = new AppRoot;
        m_root->resize(420, 720);
        m_root->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_root));
        auto &registry = engine::Engine::instance().registry();
        // Works on the test's own root window, so the effect of a click can be read from
        // m_root->isVisible().
        registry.registrarForPlugin(engine::plugin_keys::windowManager)->publish(new platform::WindowManager(m_root, m_root));
        m_desktop = std::make_unique<DesktopWindow>([](int) {});
        // Completed by hand, as no launch sequence runs here to do it.
        AppRouter::initCompleter().complete();
    }

    void cleanupTestCase()
    {
        // Qt holds a plain pointer to m_urls, which must not stay registered once the test object
        // is gone.
        QDesktopServices::unsetUrlHandler(settingsScheme);
        m_desktop.reset();
        delete m_root;
        AppClock::setFixedNow(std::nullopt);
        // The app's notification service is the process's: it goes with the bus.
        delete qApp->findChild<NotificationService *>();
    }

    // First of the run, while nothing has set the notifications up: before
    // the consent only the consent's own (forced) call starts them, once.
    void setUpWaitsForTheConsent()
    {
        QVERIFY(test::ResultProbe<bool>(setUp(false)).wait());
        QVERIFY(!appNotifications());
        QVERIFY(test::ResultProbe<bool>(setUp()).wait());
        // A QPointer turns null if its object is deleted, so the comparison at the end also
        // notices a service that was torn down and made anew.
        const QPointer<NotificationService> service = appNotifications();
        QVERIFY(service && service->notificationsEnabled());
        QVERIFY(test::ResultProbe<bool>(setUp()).wait());
        QCOMPARE(appNotifications(), service);
    }

    void clickShowsTheWindowAndOpensThePage()
    {
        // "actions" is the capability by which a notification server says that it offers actions
        // to the user.
        NotificationServer server({QStringLiteral("actions")});
        QVERIFY(server.start());
        // Set-up may be repeated, so this slot also works when it is run alone.
        QVERIFY(test::ResultProbe<bool>(setUp()).wait());
        // No click started this run.
        appSeams().handleLaunchNotification();

        const QJsonArray list{QJsonObject{{"id", "help"}, {"title", "Help is here"}, {"payload", "Read the FAQ"}, {"url", "#faq"}},
                              QJsonObject{{"id", "quiet"}, {"title", "Nothing to open"}}};
        // The configuration holds the list as a JSON text, not as an array, so it is serialised
        // first.
        appConfig().remoteConfig.insert(QStringLiteral("notification_list"),
                                        QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
        QVERIFY(test::ResultProbe<bool>(scheduled()).wait());
        // The fixed clock does not advance by itself; moving it from 12:00 to 12:01 makes both
        // entries due.
        AppClock::setFixedNow(fixedNow.addSecs(60));
        QTRY_COMPARE(server.shown.size(), 2);
        QCOMPARE(server.shown[0].summary, QStringLiteral("Help is here"));
        QCOMPARE(server.shown[0].appName, QStringLiteral("Zatra"));
        QVERIFY(server.shown[0].icon.endsWith(QStringLiteral("app_icon.png")));

        // A click on the one without a link does nothing but show the window.
        m_root->hide();
        server.click(server.shown[1].id);
        QTRY_VERIFY(m_root->isVisible());
        // A click without a link is not recorded as a notification click either.
        QVERIFY(clickEvents().isEmpty());

        // Hidden again, because the window is still visible from the first click and the next
        // check would prove nothing.
        m_root->hide();
        server.click(server.shown[0].id);
        QTRY_VERIFY(m_root->isVisible());
        // The last name is the page on top. On an empty list the index is -1, for which value()
        // gives an empty string, so the check goes on waiting.
        QTRY_COMPARE(test::pageNames(m_root->navigator()).value(test::pageNames(m_root->navigator()).size() - 1),
                     QStringLiteral("FaqPage"));
        QTRY_COMPARE(clickEvents(), QStringList{"Help is here"});
    }

    void launchNeverAsksButTheDialogStaysInside()
    {
        // Nothing on the desktop says notifications are off.
        QVERIFY(test::ResultProbe<bool>(permissionChecked(m_root)).wait());
        QVERIFY(test::shownDialogs<ConfirmDialog>(m_root, QStringLiteral("notificationPermissionDialog")).isEmpty());

        // Opened directly, since the permission check above shows no dialog here.
        test::ResultProbe<bool> closed(permissionDialogClosed(m_root));
        QTRY_COMPARE(test::shownDialogs<ConfirmDialog>(m_root, QStringLiteral("notificationPermissionDialog")).size(), 1);
        ConfirmDialog *dialog = test::shownDialogs<ConfirmDialog>(m_root, QStringLiteral("notificationPermissionDialog")).constFirst();
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Settings"));
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Cancel"));
        dialog->confirmButton()->click();
        // Waits for the flow to end first, so that an address opened by the click would already be
        // in the catcher.
        QVERIFY(closed.wait());
        // The macOS settings address is no link the app lets out.
        QVERIFY(m_urls.opened.isEmpty());
    }
};

ZATRA_TEST_MAIN(TstNotificationClick)
#include "tst_notification_click.moc"
