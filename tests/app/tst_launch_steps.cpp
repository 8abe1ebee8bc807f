#include "app/app_root.h"
#include "app/launch_hooks.h"
#include "app/launch_steps.h"
#include "app/loading_screen.h"
#include "core/api/api_client.h"
#include "core/app/service_locator.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "support/app_root_fixture.h"
#include "support/result_probe.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/confirm_dialog.h"
#include "ui/content_hooks.h"
#include "ui/html_content.h"
#include "ui/navigator.h"
#include "ui/rounded_progress_bar.h"

#include <QLabel>
#include <QPushButton>

#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

#include <stdexcept>

using namespace zatra;

namespace {

QCoro::Task<bool> adShown()
{
    co_await showLaunchAdWhenReady();
    co_return true;
}

QCoro::Task<bool> notificationsSetUp(bool force)
{
    NotificationSetUp options;
    options.force = force;
    co_await setUpNotifications(options);
    co_return true;
}

QCoro::Task<bool> permissionChecked(QWidget *context)
{
    co_await checkNotificationPermission(context);
    co_return true;
}

} // namespace

// The launch's own steps with fake notification and ad services.
class TstLaunchSteps : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_run = 0;
    std::shared_ptr<ApiClient> m_api;

    std::shared_ptr<Preferences> prefs() { return locator().get<Preferences>(); }

public:
    // The launch ad's 120 waits of 500 ms become 120 of 5 ms.
    TstLaunchSteps() { qputenv("ZATRA_TIME_SCALE", "0.01"); }

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        launchHooks() = LaunchHooks{};
        contentHooks() = ContentHooks{};
        locator().registerSingleton<Preferences>(
            std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("prefs-%1.json").arg(++m_run))));
        m_api = std::make_shared<ApiClient>();
        locator().registerSingleton<ApiClient>(m_api);
    }

    void launchAdWaitsForTheAdsToLoad()
    {
        QStringList shown;
        contentHooks().showPlacementAd = [&](const QString &placement) { shown.append(placement); };

        // Without consent there is no ad.
        test::ResultProbe<bool> refused(adShown());
        QVERIFY(refused.wait());
        QVERIFY(shown.isEmpty());

        prefs()->setBool(prefkey::privacyPolicyAgreed, true);
        // An ads fetch that never started counts as still loading, as one under way does.
        test::ResultProbe<bool> waiting(adShown());
        // Ten seconds of the app's time, more than its polls' pause.
        zatra::test::expectNothingFor(10000, "an ad while the fetch has not run");
        QVERIFY(shown.isEmpty());
        m_api->setInFlight(QStringLiteral("ads"), true);
        zatra::test::expectNothingFor(5000, "an ad while the fetch runs");
        QVERIFY(shown.isEmpty());
        m_api->setInFlight(QStringLiteral("ads"), false);
        QVERIFY(waiting.wait());
        QCOMPARE(shown, QStringList{"launch"});

        // Loaded: at once.
        test::ResultProbe<bool> ready(adShown());
        QVERIFY(ready.wait());
        QCOMPARE(shown, (QStringList{"launch", "launch"}));
    }

    void launchAdGivesUpWaitingAfterItsLastWait()
    {
        prefs()->setBool(prefkey::privacyPolicyAgreed, true);
        int shown = 0;
        contentHooks().showPlacementAd = [&](const QString &) { ++shown; };
        test::ResultProbe<bool> waiting(adShown());
        QVERIFY(waiting.wait(10000));
        QCOMPARE(shown, 1);
    }

    void notificationsAreSetUpOnceTheyWork()
    {
        int starts = 0;
        int timeZones = 0;
        std::optional<bool> answer = false;
        launchHooks().initNotifications = [&]() -> QCoro::Task<std::optional<bool>> {
            ++starts;
            return [](std::optional<bool> result) -> QCoro::Task<std::optional<bool>> {
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                co_return result;
            }(answer);
        };
        launchHooks().loadTimeZones = [&] { ++timeZones; };

        // Before consent only the forced call (the consent's own) sets them up.
        QVERIFY(test::ResultProbe<bool>(notificationsSetUp(false)).wait());
        QCOMPARE(starts, 0);
        QVERIFY(test::ResultProbe<bool>(notificationsSetUp(true)).wait());
        QCOMPARE(starts, 1);
        QCOMPARE(timeZones, 1);

        // A failed start is tried again; after a success nothing more is done.
        prefs()->setBool(prefkey::privacyPolicyAgreed, true);
        answer = true;
        QVERIFY(test::ResultProbe<bool>(notificationsSetUp(false)).wait());
        QCOMPARE(starts, 2);
        QVERIFY(test::ResultProbe<bool>(notificationsSetUp(true)).wait());
        QCOMPARE(starts, 2);
    }

    void permissionDialogOnlyWhenNotificationsAreOff_data()
    {
        QTest::addColumn<std::optional<bool>>("allowed");
        QTest::addColumn<bool>("screenStays");
        QTest::addColumn<bool>("asked");
        QTest::newRow("switched off") << std::optional<bool>(false) << true << true;
        QTest::newRow("allowed") << std::optional<bool>(true) << true << false;
        QTest::newRow("cannot tell") << std::optional<bool>() << true << false;
        QTest::newRow("screen gone meanwhile") << std::optional<bool>(false) << false << false;
    }

    void permissionDialogOnlyWhenNotificationsAreOff()
    {
        QFETCH(std::optional<bool>, allowed);
        QFETCH(bool, screenStays);
        QFETCH(bool, asked);
        auto *screen = new QWidget;
        bool dialog = false;
        launchHooks().notificationsAllowed = [&]() -> QCoro::Task<std::optional<bool>> {
            if (!screenStays) delete screen;
            return [](std::optional<bool> value) -> QCoro::Task<std::optional<bool>> {
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                co_return value;
            }(allowed);
        };
        launchHooks().showNotificationPermissionDialog = [&](QWidget *context) -> QCoro::Task<> {
            dialog = context == screen;
            return []() -> QCoro::Task<> { co_return; }();
        };
        QVERIFY(test::ResultProbe<bool>(permissionChecked(screen)).wait());
        QCOMPARE(dialog, asked);
        if (screenStays) delete screen;
    }

    void consentTextTakesTheDialogsWidth_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("html") << "<p>Short.</p><ul><li>one</li><li>two</li></ul>";
        QTest::newRow("plain") << "Short lines.";
    }

    void consentTextTakesTheDialogsWidth()
    {
        QFETCH(QString, text);
        std::unique_ptr<AppRoot> root(test::freshAppRoot());
        test::ResultProbe<QVariant> consent(showPrivacyConsentDialog(text));
        QList<ConfirmDialog *> shown;
        QTRY_VERIFY(!(shown = test::shownDialogs<ConfirmDialog>(root.get(), QStringLiteral("privacyConsentDialog"))).isEmpty());
        ConfirmDialog *dialog = shown.first();
        auto *body = dialog->findChild<QWidget *>(QStringLiteral("consentText"));
        QVERIFY(body);
        QCOMPARE(qobject_cast<HtmlContent *>(body) != nullptr, text.startsWith(QLatin1Char('<')));
        // Not squeezed to the width of its shortest line: it spans the card as the button row does.
        QTRY_VERIFY2(body->width() >= dialog->confirmButton()->parentWidget()->width() - 2,
                     qPrintable(QStringLiteral("%1 of %2").arg(body->width()).arg(dialog->confirmButton()->parentWidget()->width())));
        dialog->confirmButton()->click();
        QVERIFY(consent.wait());
        QCOMPARE(consent.value(), QVariant(true));
    }

    void progressShowsSixPointsAndSlidesOnlyWhileShown()
    {
        LoadingScreen page;
        page.resize(420, 720);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QStringList texts{page.progressBar()->text()};
        for (int point = 1; point <= 7; ++point) {
            page.advanceProgress();
            texts.append(page.progressBar()->text());
        }
        // Past the sixth point the bar stays full.
        QCOMPARE(texts, (QStringList{"0%", "17%", "33%", "50%", "67%", "83%", "100%", "100%"}));
        QVERIFY(page.progressBar()->animating());

        // Hidden, nothing animates: the bar is at its end when it shows again.
        page.hide();
        QVERIFY(!page.progressBar()->animating());
        QCOMPARE(page.progressBar()->shownValue(), 1.0);
        page.progressBar()->setValue(0.5);
        QVERIFY(!page.progressBar()->animating());
        QCOMPARE(page.progressBar()->shownValue(), 0.5);
    }
};

ZATRA_TEST_MAIN(TstLaunchSteps)
#include "tst_launch_steps.moc"
