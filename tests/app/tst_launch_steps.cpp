#include "app/app_root.h"
#include "app/launch_steps.h"
#include "app/loading_screen.h"
#include "core/api/api_client.h"
#include "core/app/service_locator.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "support/app_root_fixture.h"
#include "support/placement_ads.h"
#include "support/result_probe.h"
#include "support/shown_root.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/confirm_dialog.h"
#include "ui/html_content.h"
#include "ui/navigator.h"
#include "ui/rounded_progress_bar.h"

#include <QLabel>
#include <QPushButton>

#include <QTemporaryDir>

using namespace zatra;

namespace {

QCoro::Task<bool> adShown()
{
    co_await showLaunchAdWhenReady();
    co_return true;
}

} // namespace

// The launch's own steps: the launch ad on a shown root with the real ad
// service, the consent dialog and the loading screen.
class TstLaunchSteps : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_run = 0;
    std::shared_ptr<ApiClient> m_api;

    std::shared_ptr<Preferences> prefs() { return locator().get<Preferences>(); }

public:
    // The launch ad's 60 s limit becomes 6 s.
    TstLaunchSteps() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

    // A fresh preferences file and API client, after whatever reset the app state.
    void registerOwnServices()
    {
        locator().registerSingleton<Preferences>(
            std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("prefs-%1.json").arg(++m_run))));
        m_api = std::make_shared<ApiClient>();
        locator().registerSingleton<ApiClient>(m_api);
    }

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        registerOwnServices();
    }

    void launchAdWaitsForTheAdsToLoad()
    {
        test::ShownRoot root;
        QVERIFY(root.start());
        registerOwnServices();
        test::PlacementAds ads({QStringLiteral("launch")});
        const QStringList &shown = ads.shown;

        // Without consent there is no ad.
        test::ResultProbe<bool> refused(adShown());
        QVERIFY(refused.wait());
        QVERIFY(shown.isEmpty());

        prefs()->setBool(prefkey::privacyPolicyAgreed, true);
        // An ads fetch that never started counts as still loading, as one under way does.
        test::ResultProbe<bool> waiting(adShown());
        zatra::test::expectNothingFor(10000, "an ad while the fetch has not run");
        QVERIFY(shown.isEmpty());
        m_api->setInFlight(QStringLiteral("ads"), true);
        zatra::test::expectNothingFor(5000, "an ad while the fetch runs");
        QVERIFY(shown.isEmpty());
        m_api->setInFlight(QStringLiteral("ads"), false);
        QVERIFY(waiting.wait());
        QTRY_COMPARE(shown, QStringList{"launch"});

        // Loaded: at once.
        test::ResultProbe<bool> ready(adShown());
        QVERIFY(ready.wait());
        QTRY_COMPARE(shown, (QStringList{"launch", "launch"}));
    }

    void launchAdGivesUpWaitingAfterItsLastWait()
    {
        test::ShownRoot root;
        QVERIFY(root.start());
        registerOwnServices();
        test::PlacementAds ads({QStringLiteral("launch")});
        prefs()->setBool(prefkey::privacyPolicyAgreed, true);
        // No ads fetch ever starts: the ad comes at the limit, not before.
        test::ResultProbe<bool> waiting(adShown());
        zatra::test::expectNothingFor(30000, "the ad before its limit");
        QVERIFY(ads.shown.isEmpty());
        QVERIFY(waiting.wait(30000));
        QTRY_COMPARE(ads.shown, QStringList{"launch"});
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
