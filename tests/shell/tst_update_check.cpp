/*
 * Runs the update check from the about page's button, by direct call and as the home page's quiet
 * check, and follows it through the dialogs it opens. A test feeds it by scripting the server's
 * configuration answer or by filling appConfig().updateInfo directly. The same object holds the
 * flag that marks a check as running, and a check asked for while it is set is turned away, so
 * cleanup waits for it to clear. Checks are coroutines that nobody waits for; the tests see their
 * progress through the top modal, the flag, the logged events and the count of requests.
 */
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/config/server_config.h"
#include "core/config/update_offer.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/update_check.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QJsonDocument>
#include <QPushButton>

using namespace zatra;
using test::visibleIn;

namespace {

// The path alone doesn't identify a configuration request; the "cmd" parameter has to be "const"
// as well.
const std::string dispatchPath = "/light/dispatch/v2";
// Has to stay above AppConfig::appVersion(), or the tests that expect an offer get none.
const QString newer = QStringLiteral("9.0.0");

// The flag shares a JSON object with the offer, so assigning a whole new object drops it. Tests do
// that before a check starts and insert single keys while one runs.
bool updating() { return appConfig().updateInfo.value(update_keys::isUpdating).toBool(false); }

int eventCount(const QString &name)
{
    int count = 0;
    for (const auto &event : platform::AnalyticsRecorder::instance().events()) count += event.name == name;
    return count;
}

// A force version of "0" lies below any app version and so forces nothing; one above the app's
// version makes the offer forced. The default address already has a query, which decides how the
// version is appended to it.
QJsonObject updatePart(const QString &version, const QString &forceVersion,
                       const QString &url = QStringLiteral("https://dl.example/manifest.json?x=1"))
{
    return {{update_keys::version, version},
            {update_keys::forceVersion, forceVersion},
            {update_keys::message, QStringLiteral("Faster")},
            {update_keys::url, url}};
}

QJsonObject configAnswer(const QJsonObject &kv, const QJsonObject &update)
{
    return {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("const"), QJsonObject{{QStringLiteral("kv"), kv}, {QStringLiteral("update"), update}}}};
}

} // namespace

// The update check through the about page and the home page's quiet check, against the devserver.
class TstUpdateCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PageRig> m_rig;

    Navigator *navigator() { return m_rig->navigator(); }

    // The delay defaults to zero. A longer one keeps the request pending, so that the loading
    // dialog can be seen.
    void scriptConfig(const QJsonObject &kv, const QJsonObject &update, std::chrono::milliseconds delay = {})
    {
        devserver::ScriptedAnswer answer;
        answer.body = QJsonDocument(configAnswer(kv, update)).toJson(QJsonDocument::Compact).toStdString();
        answer.cmd = "const";
        answer.delay = delay;
        m_rig->server().script(dispatchPath, answer);
    }

    int configRequests()
    {
        int count = 0;
        for (const auto &request : m_rig->server().requestsTo(dispatchPath)) {
            const auto cmd = request.params.find("cmd");
            // The comparison adds 0 or 1, and a request without "cmd" adds 0 because the end test
            // comes first.
            count += cmd != request.params.end() && cmd->second == "const";
        }
        return count;
    }

    // The update or no-update dialog once it is shown on top.
    PopupDialog *topDialog(const QString &name)
    {
        PopupDialog *dialog = nullptr;
        test::waitUntil([&] {
            // The last modal is the top one. The loading dialog is a PopupDialog too, so the cast
            // alone would accept it and the name has to decide.
            const QList<QWidget *> modals = navigator()->modalContents();
            dialog = modals.isEmpty() ? nullptr : qobject_cast<PopupDialog *>(modals.last());
            return dialog && dialog->objectName() == name && navigator()->isModalShown(dialog);
        });
        // The wait can run out with another dialog, or none, in the variable; checking the name
        // again turns that into null.
        return dialog && dialog->objectName() == name ? dialog : nullptr;
    }

    // Takes a forced offer once the app counts as up to date, so that it
    // comes back as the no-update answer and the teardown starts no check.
    void endForcedOffer(PopupDialog *offer)
    {
        // Has to come before the click, which starts the next check on the held data. With the
        // offered version equal to the app's own nothing is newer, although the force version
        // still is. Inserting one key leaves the running flag as it was.
        appConfig().updateInfo.insert(update_keys::version, AppConfig::appVersion());
        offer->dismissButton()->click();
        // A failed QVERIFY leaves just this helper, so the calling test goes on; callers therefore
        // use it as their last step.
        QVERIFY(topDialog(QStringLiteral("noUpdateDialog")));
    }

    QPushButton *checkButton(QWidget *about) { return about->findChild<QPushButton *>(QStringLiteral("updateCheckButton")); }

public:
    // A request's 30 s limit lasts 3 s: enough for a scripted answer on a busy
    // machine, where 300 ms (0.01) timed the answer out.
    TstUpdateCheck() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::shell);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
    }

    void cleanup()
    {
        // The order matters: the teardown itself can start another check, so the flag is worth
        // waiting for only afterwards. If it stayed set, the next test's check would be turned
        // away.
        m_rig.reset();
        // A forced offer closed by the teardown checks again and ends, without a root, within its wait.
        QTRY_VERIFY(!updating());
    }

    // Loading dialog, then the offer; while it is open presses and applied
    // configurations change nothing but the count of presses.
    void aboutCheckOffersAndStaysExclusive()
    {
        // 100 ms holds the answer back long enough for the loading dialog to be caught; "0" leaves
        // the offer closable.
        scriptConfig({}, updatePart(newer, QStringLiteral("0")), std::chrono::milliseconds(100));
        QWidget *about = m_rig->open(route_names::about);
        QVERIFY(about);
        checkButton(about)->click();
        QVERIFY(test::waitForTopModal<PopupDialog>(navigator()));
        QCOMPARE(navigator()->modalContents().last()->objectName(), QStringLiteral("LoadingDialog"));

        PopupDialog *offer = topDialog(QStringLiteral("updateDialog"));
        QVERIFY(offer);
        // The loading dialog has gone: the offer replaces it and is not stacked above it.
        QCOMPARE(navigator()->modalCount(), 1);
        const LocaleService &texts = *m_rig->root()->localeService();
        QCOMPARE(offer->paragraphs(),
                 QStringList{texts.translate(QStringLiteral("has_update"), {{QStringLiteral("new_version"), newer},
                                                                            {QStringLiteral("message"), QStringLiteral("Faster")}})});
        QCOMPARE(offer->dismissButton()->text(), texts.translate(QStringLiteral("update_button")));

        // Taken after the first check has fetched its configuration, so any later rise would come
        // from a press that should have been turned away.
        const int requests = configRequests();
        checkButton(about)->click();
        // Applying a configuration brings in a new update part while a check runs. The flag has to
        // survive that, and the press that follows tests that it still blocks.
        applyServerConfig(configAnswer({}, updatePart(newer, QStringLiteral("0"))));
        QVERIFY(updating());
        checkButton(about)->click();
        // A check starts its loading dialog before its first wait.
        test::expectNothingFor(500, "a second check's loading dialog");
        QCOMPARE(navigator()->modalContents(), QList<QWidget *>{offer});
        QCOMPARE(configRequests(), requests);
        // One press started the check and two were turned away; all three are logged.
        QCOMPARE(eventCount(QStringLiteral("check_update")), 3);

        // Not forced: back closes it, nothing opens, the flag clears and no offer returns.
        QVERIFY(navigator()->handleBack());
        QTRY_VERIFY(!updating());
        test::expectNothingFor(500, "the offer coming back");
        QCOMPARE(navigator()->modalCount(), 0);
        QVERIFY(m_rig->urls.opened.isEmpty());
        // This event belongs to taking the offer, so closing it with back logs none.
        QCOMPARE(eventCount(QStringLiteral("in_app_update")), 0);
    }

    void forcedOfferComesBackUntilTaken_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");
        // The address already has "?x=1", so the version joins it with "&" and not with a second
        // "?".
        QTest::newRow("web address") << "https://dl.example/manifest.json?x=1"
                                     << "https://dl.example/manifest.json?x=1&v=9.0.0";
        // An empty second column means that no address opens and the about page stays on top.
        QTest::newRow("route name opens nothing") << "#faq"
                                                  << "";
    }

    void forcedOfferComesBackUntilTaken()
    {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        // The force version equals the offered 9.0.0 and the app is older, which makes the offer
        // forced.
        scriptConfig({}, updatePart(newer, newer, url));
        QWidget *about = m_rig->open(route_names::about);
        checkButton(about)->click();
        PopupDialog *offer = topDialog(QStringLiteral("updateDialog"));
        QVERIFY(offer);
        // Neither back nor a tap outside lets the user past it.
        navigator()->handleBack();
        QTest::mouseClick(offer->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(navigator()->modalContents(), QList<QWidget *>{offer});

        // The next offer has the same name and could even reuse the same address. Only the pointer
        // turning null proves that the first one was destroyed and "again" is a new dialog.
        const QPointer<PopupDialog> first(offer);
        const int requests = configRequests();
        // On an offer, the dismiss button is the update button, so this click takes the update.
        offer->dismissButton()->click();
        PopupDialog *again = topDialog(QStringLiteral("updateDialog"));
        QVERIFY(again);
        QVERIFY(!first);
        QVERIFY(updating());
        QCOMPARE(eventCount(QStringLiteral("in_app_update")), 1);
        if (opened.isEmpty()) {
            QVERIFY(m_rig->urls.opened.isEmpty());
            // The address is a route name, so the page stack is checked as well: the app must not
            // navigate to that route either.
            QCOMPARE(test::pageNames(navigator()).last(), QStringLiteral("AboutPage"));
        } else {
            QTRY_COMPARE(m_rig->urls.opened, QList<QUrl>{QUrl(opened)});
            QCOMPARE(eventCount(QStringLiteral("launch_url_update")), 1);
        }
        // Still fresh: the re-check asked for no configuration.
        QCOMPARE(configRequests(), requests);
        endForcedOffer(again);
    }

    // The remote mode missing offers nothing; the no-update dialog holds the flag until it closes.
    void nothingToOfferShowsTheNoUpdateDialog()
    {
        // Both versions are newer than the app, so the missing remote mode is the one thing that
        // can hold the offer back; it outranks even a forced update.
        scriptConfig({}, updatePart(newer, newer));
        detach(checkForUpdate());
        PopupDialog *none = topDialog(QStringLiteral("noUpdateDialog"));
        QVERIFY(none);
        QCOMPARE(navigator()->modalCount(), 1);
        // The flag covers the dialog too, so a second check can't open another one on top of it.
        QVERIFY(updating());
        none->dismissButton()->click();
        QTRY_VERIFY(!updating());
    }

    // The refresh fails: the update part held still counts.
    void failedRefreshUsesTheHeldUpdate()
    {
        // The connection closes with no answer, so the refresh brings no update part and the check
        // has to fall back on the one stored below.
        devserver::ScriptedAnswer dropped;
        dropped.closeWithoutAnswer = true;
        dropped.cmd = "const";
        m_rig->server().script(dispatchPath, dropped);
        appConfig().updateInfo = updatePart(newer, QStringLiteral("0"));
        UpdateCheckOptions options;
        // No remote mode is set here, and with the default options that alone would end in the
        // no-update dialog.
        options.useRemoteMode = false;
        detach(checkForUpdate(options));
        QVERIFY(topDialog(QStringLiteral("updateDialog")));
        // Shows that a refresh was tried at all. The lower bound leaves room for repeated
        // attempts.
        QVERIFY(configRequests() >= 1);
    }

    // The demo's update part carries the app's own version.
    void demoServiceHasNoUpdate()
    {
        // Nothing is scripted, so the answer is the devserver's own.
        QWidget *about = m_rig->open(route_names::about);
        checkButton(about)->click();
        QVERIFY(topDialog(QStringLiteral("noUpdateDialog")));
    }

    void homeCheckIsQuiet_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("forceVersion");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("forced");
        // A force version equal to the app's own is not above it, so the offer can be closed.
        QTest::newRow("channel check, newer") << "check" << newer << AppConfig::appVersion() << true << false;
        QTest::newRow("channel missing, newer") << "" << newer << "0" << true << false;
        QTest::newRow("forced below the force version") << "check" << newer << newer << true << true;
        // The newer force version makes no offer by itself; the offered version has to be newer
        // first.
        QTest::newRow("same version") << "check" << AppConfig::appVersion() << newer << false << false;
    }

    void homeCheckIsQuiet()
    {
        QFETCH(QString, channel);
        QFETCH(QString, version);
        QFETCH(QString, forceVersion);
        QFETCH(bool, offered);
        QFETCH(bool, forced);
        // An empty channel leaves the key unset, which is the missing case and not an empty value.
        if (!channel.isEmpty()) m_rig->setRemote({{update_keys::allChannelMode, channel}});
        appConfig().updateInfo = updatePart(version, forceVersion);
        // Connected before the check starts and run on every stack change, so a loading or
        // no-update dialog fails the test even if it shows only briefly.
        QObject::connect(navigator(), &Navigator::stackChanged, this, [this] {
            for (QWidget *modal : navigator()->modalContents()) QVERIFY(modal->objectName() == QStringLiteral("updateDialog"));
        });
        detach(checkForUpdate(quietUpdateCheck));
        if (!offered) {
            QTRY_VERIFY(!updating());
            test::expectNothingFor(500, "an offer after the check ended");
            QCOMPARE(navigator()->modalCount(), 0);
        } else {
            PopupDialog *offer = topDialog(QStringLiteral("updateDialog"));
            QVERIFY(offer);
            navigator()->handleBack();
            // One comparison covers both kinds: back removes a closable offer and leaves a forced
            // one in place.
            QCOMPARE(navigator()->modalContents().contains(offer), forced);
            // Has to come before the forced offer is ended, since that brings up the no-update
            // dialog, which the handler would report as a failure.
            QObject::disconnect(navigator(), &Navigator::stackChanged, this, nullptr);
            if (forced) endForcedOffer(offer);
        }
        QObject::disconnect(navigator(), &Navigator::stackChanged, this, nullptr);
    }

    // No root navigator within 60 waits: the check ends and frees the flag.
    void withoutARootTheCheckEnds()
    {
        m_rig.reset();
        test::resetAppState();
        // Filled after the state reset, which could otherwise wipe it.
        appConfig().updateInfo = updatePart(newer, newer);
        UpdateCheckOptions options;
        // The rig and its server are gone, so the check has to work from the held offer.
        options.refreshConfig = false;
        detach(checkForUpdate(options));
        // Tested without a wait: the flag is already set when the call returns at its first
        // suspension, so two calls in a row can't both get through.
        QVERIFY(updating());
        QTRY_VERIFY(!updating());
    }
};

ZATRA_TEST_MAIN(TstUpdateCheck)
#include "tst_update_check.moc"
