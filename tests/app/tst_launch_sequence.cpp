/*
 * Runs the app's launch against a local service and checks how it ends: the pages shown, the host
 * chosen, and the preferences and user left in storage. A case starts the server, calls
 * registerApp() to write the stored state, then launch(), which only sets the work going; the
 * event loop does the rest, so results are waited for. Handlers set in init() collect log lines
 * and uncaught errors while this happens. launchLines() turns the log into a comparable sequence,
 * and cleanup() fails a case that left an uncaught error behind.
 */
#include "account/account_service.h"
#include "account/user.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "app/loading_screen.h"
#include "base/bundle.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "devserver/demo_service.h"
#include "devserver/host_service.h"
#include "support/api_test_server.h"
#include "support/app_root_fixture.h"
#include "support/fake_channel_handler.h"
#include "support/page_rig.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/confirm_dialog.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/rounded_progress_bar.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

using namespace zatra;

namespace {

// A keyring account of these tests' own, so other tests' stored users never show here.
const QString testAppId = QStringLiteral("zatra_launch_test");

// The app id is inserted last, so it wins over one in values. A failing QVERIFY returns from this
// helper alone and the caller goes on, which is one reason registerApp() checks the app id again.
void writePreferences(const QJsonObject &values)
{
    QJsonObject all = values;
    all.insert(QStringLiteral("app"), testAppId);
    QVERIFY(test::writePreferencesFile(all));
}

// Only the token differs from the shared signed-in user, which lets a case recognise its own user
// when it reads the stored record back.
User demoUser(const QString &token)
{
    User user = test::signedInUser();
    user.token = token;
    return user;
}

// An administrator kept without status data, as a sign-out leaves one.
User keptAdmin()
{
    User user;
    user.uid = QStringLiteral("7");
    user.name = QStringLiteral("root");
    user.roles = {QStringLiteral("admin")};
    user.data = QJsonObject();
    return user;
}

} // namespace

// The whole launch: the real app root and launch screen against the demo
// service over TLS, the real keyring, a fake host on the tunnel channel.
class TstLaunchSequence : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ApiTestServer> m_api;
    // Created in init() before the services are registered, and dropped in cleanup() only after
    // the launch's work has been waited for, since that work may still call the host.
    std::unique_ptr<test::FakeChannelHandler> m_host;
    // Owned here and deleted in cleanup(). Null until launch(), so navigator() and loadingScreen()
    // may be used only after it.
    AppRoot *m_root = nullptr;
    // Each line the app logs during a case, in order; launchLines() reads it.
    QStringList m_log;
    // Texts of errors that no code caught. cleanup() requires this to be empty, so a stray
    // exception fails the case even when its own checks passed.
    QStringList m_uncaught;

    // Valid only between startServer() and cleanup(), as m_api is null outside them.
    devserver::Server &server() { return m_api->server(); }
    Navigator *navigator() const { return m_root->navigator(); }
    std::shared_ptr<Preferences> prefs() { return locator().get<Preferences>(); }
    LoadingScreen *loadingScreen() const { return m_root->findChild<LoadingScreen *>(); }

    // A devserver whose listed hosts are the given ones (its own main listener when none).
    void startServer(std::optional<QStringList> hosts = std::nullopt)
    {
        devserver::ServerOptions options;
        options.extraHttpsPorts = {0};
        options.tlsFailurePort = 0;
        m_api = std::make_unique<test::ApiTestServer>(options);
        devserver::addDemoRoutes(server());
        devserver::addHostRoutes(server());
        QString error;
        // Started before the settings are written, because the addresses listed in them contain
        // the ports of the running server.
        QVERIFY2(server().start(), "the devserver did not start");
        // No argument and an empty list differ: nullopt lists the main listener, while
        // QStringList{} lists no host at all.
        const QStringList listed = hosts.value_or(QStringList{m_api->httpsBase()});
        // Backup pages and channel hosts are emptied so that apiHosts is the one source of hosts
        // in these settings.
        QVERIFY2(m_api->writeSettings({{QStringLiteral("apiHosts"), QJsonArray::fromStringList(listed)},
                                       {QStringLiteral("backupPages"), QJsonArray()},
                                       {QStringLiteral("channelHosts"), QJsonObject()}},
                                      &error),
                 qPrintable(error));
    }

    // The ports are read back from the server, so this and tlsFailureHost() make sense only after
    // startServer().
    QString extraHost() const { return m_api->httpsBase(m_api->server().extraHttpsPorts().front()); }
    QString tlsFailureHost() const { return m_api->httpsBase(m_api->server().tlsFailurePort()); }

    // Services as start-up registers them, with the given stored preferences and user.
    void registerApp(const QJsonObject &preferences, const std::optional<User> &storedUser = std::nullopt)
    {
        // Written before registerServices(), which takes the app id from the stored preferences.
        // The QCOMPARE below returns on a wrong id, so the deletes never reach another app id's
        // records.
        writePreferences(preferences);
        installAppSeamsAndPages();
        test::faqAsPlaceholder();
        test::await(registerServices());
        QCOMPARE(AppContext::appId(), testAppId);
        for (const QString &key : {securekey::user, securekey::hostList, securekey::needleList, securekey::serverConfig, securekey::nodes})
            test::await(secureDelete(key));
        // Must follow the deletes, which would otherwise remove the user just stored. With no
        // storedUser the launch finds nobody signed in.
        if (storedUser) test::await(secureWrite(securekey::user, storedUser->toJson().toJsonText()));
    }

    // Returns as soon as the window is shown; the launch itself goes on in the event loop, so
    // callers wait with reachedHome() or waitUntil().
    void launch()
    {
        m_root = new AppRoot;
        m_root->resize(420, 720);
        m_root->show();
    }

    // Needs both the completed launch and a stack of exactly HomePage. A launch that opens a
    // further page on top must wait for its own stack instead.
    bool reachedHome(int timeoutMs = 15000)
    {
        return test::waitUntil(
            [&] { return AppRouter::initCompleter().isCompleted() && test::pageNames(navigator()) == QStringList{"HomePage"}; }, timeoutMs);
    }

    template<typename Dialog>
    QList<Dialog *> openDialogs(const QString &name) const
    {
        return test::shownDialogs<Dialog>(m_root, name);
    }

    // Picks the launch's own steps out of the log by their opening words. The cut at " from "
    // drops the part that changes from run to run: "Load init data from" and an address becomes
    // "Load init data". Lines without " from " stay whole, so expected lists must spell them out
    // in full.
    QStringList launchLines() const
    {
        static const QRegularExpression launch(
            QStringLiteral("^(App Init|Check user status|Legacy device ssl support|Saved host checked|Load init data from|Check if user "
                           "really login|Waiting all requests|All requests to host|Set tunnel global mode|Check if agreed|Display "
                           "privacy|Go to next screen|Go to home screen)"));
        QStringList lines;
        for (const QString &line : m_log)
            if (launch.match(line).hasMatch()) lines.append(line.section(QLatin1String(" from "), 0, 0));
        return lines;
    }

private Q_SLOTS:
    // Handlers and the fake host are in place before any service exists. The server is left to
    // each case, as the cases need different host lists.
    void init()
    {
        test::resetAppState();
        m_log.clear();
        m_uncaught.clear();
        setAppLogListenerForTests([this](const QString &line) { m_log.append(line); });
        setUncaughtErrorHandler([this](std::exception_ptr error) { m_uncaught.append(errorText(error)); });
        m_host = std::make_unique<test::FakeChannelHandler>();
    }

    // The result of the wait is kept in a variable and checked last: QVERIFY2 returns on failure,
    // which would skip the resets and leave a handler pointing at this case. Services are released
    // only if the host search ended. The error handler stays set during the wait, so errors from
    // late work still count.
    void cleanup()
    {
        delete m_root;
        m_root = nullptr;
        m_api.reset();
        // Work the launch started without waiting comes to its end before the
        // next test: its host search, and what sends, which holds the client.
        const bool ended = test::waitUntil([] { return !hostState().hostRetryRunning; }) && test::releaseServices();
        m_host.reset();
        setUncaughtErrorHandler({});
        QVERIFY2(ended, "work the launch started did not end");
        QVERIFY2(m_uncaught.isEmpty(), qPrintable(m_uncaught.join(QLatin1Char('\n'))));
    }

    void firstLaunchAsksConsentOnceAndOpensHome()
    {
        startServer();
        // Nothing is stored but the app id, so no agreement is on record and the consent dialog
        // must appear.
        registerApp({});
        launch();

        QVERIFY(test::waitUntil([&] { return openDialogs<ConfirmDialog>(QStringLiteral("privacyConsentDialog")).size() == 1; }, 15000));
        auto *consent = openDialogs<ConfirmDialog>(QStringLiteral("privacyConsentDialog")).front();
        // Agreeing is the only way out.
        QTest::keyClick(consent, Qt::Key_Escape);
        QTest::mouseClick(consent->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        // A close runs in the loop's next turn.
        zatra::test::expectNothingFor(50, "the consent closing on Escape or an outside tap");
        QVERIFY(consent->isVisible());
        // Passes both when the dialog has no cancel button and when it has a hidden one.
        QVERIFY(!consent->cancelButton() || !consent->cancelButton()->isVisible());
        QCOMPARE(test::pageNames(navigator()), QStringList{"LoadingScreen"});
        // Progress is full while the completer is still open: the loading is done and only the
        // consent holds the launch back.
        QCOMPARE(loadingScreen()->progressBar()->text(), QStringLiteral("100%"));
        QVERIFY(!AppRouter::initCompleter().isCompleted());

        // Forgets earlier calls, so an "access" found below was made after the user agreed.
        m_host->clear();
        consent->confirmButton()->click();
        QVERIFY(reachedHome());
        QVERIFY(openDialogs<ConfirmDialog>(QStringLiteral("privacyConsentDialog")).isEmpty());
        QCOMPARE(prefs()->getBool(prefkey::privacyPolicyAgreed), std::optional<bool>(true));
        // Without the core library the app asks for access once the user agreed.
        QVERIFY(m_host->methods().contains(QStringLiteral("access")));

        // The agreement check is expected twice, once before the dialog and once after the user
        // agrees. The comparison is exact, so an added, missing or reordered step fails it.
        QCOMPARE(launchLines(),
                 (QStringList{"App Init", "Check user status", "Legacy device ssl support", "Saved host checked", "Load init data",
                              "Check if user really login", "Waiting all requests to host to be completed",
                              "All requests to host is completed", "Set tunnel global mode state", "Check if agreed privacy policy",
                              "Display privacy policy", "Check if agreed privacy policy", "Go to next screen", "Go to home screen"}));
        QCOMPARE(hostState().chosenHost, m_api->httpsBase());
        static const QRegularExpression launchTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
        // A missing launch time becomes an empty string, which the pattern rejects.
        QVERIFY(launchTime.match(prefs()->getString(prefkey::appLaunchTime).value_or(QString())).hasMatch());

        // The first launch registers a new installation and then remembers it.
        QTRY_COMPARE(server().requestsTo("/api/v2/device/register").size(), size_t(1));
        // front() is sound here because the check above has returned unless exactly one
        // registration arrived.
        const QJsonObject registration =
            QJsonDocument::fromJson(QByteArray::fromStdString(server().requestsTo("/api/v2/device/register").front().body)).object();
        QCOMPARE(registration.value(QStringLiteral("type")).toString(), QStringLiteral("new"));
        QCOMPARE(registration.value(QStringLiteral("bundleId")).toString(), AppConfig::bundleId());
        // The service gets the MD5 of the device id as 32 lower-case hex digits, not the id
        // itself.
        const QByteArray uuid = QCryptographicHash::hash(appContext().systemDeviceId.toUtf8(), QCryptographicHash::Md5).toHex();
        QCOMPARE(registration.value(QStringLiteral("uuid")).toString(), QString::fromLatin1(uuid));
        // Version and build number are joined with a plus: 1.2.3 and 45 are stored as 1.2.3+45.
        QTRY_COMPARE(prefs()->getString(prefkey::version), AppConfig::appVersion() + QLatin1Char('+') + AppConfig::buildNumber());
    }

    void manualHostStaysOnlyForAdministrators_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::newRow("kept administrator") << true;
        QTest::newRow("anyone else") << false;
    }

    // Both hosts are listeners of the same server and both answer, so the outcome depends on who
    // the stored user is and not on which host can be reached.
    void manualHostStaysOnlyForAdministrators()
    {
        QFETCH(bool, admin);
        startServer();
        const QString manual = extraHost(); // answers, but is not a listed host
        registerApp({{QStringLiteral("privacyPolicyAgreed"), true}, {QStringLiteral("host"), manual}},
                    admin ? std::optional<User>(keptAdmin()) : std::nullopt);
        launch();
        QVERIFY(reachedHome());

        if (admin) {
            // The search that follows may pick a listed host first; the manual one is put back.
            QTRY_COMPARE(hostState().chosenHost, manual);
            QCOMPARE(prefs()->getString(prefkey::host), std::optional<QString>(manual));
            QCOMPARE(AppContext::appId(), testAppId);
            QTRY_VERIFY(!hostState().chosenHostListed);
        } else {
            // Compared at once, without waiting: by the time home opens, the manual host and the
            // stored app id must both be gone and the default id in use.
            QCOMPARE(hostState().chosenHost, m_api->httpsBase());
            QVERIFY(!prefs()->containsKey(prefkey::host));
            QVERIFY(!prefs()->containsKey(prefkey::app));
            QCOMPARE(AppContext::appId(), QStringLiteral("zatra"));
        }
    }

    void noHostShowsTheFailuresBeforeHome_data()
    {
        QTest::addColumn<bool>("refusedHost");
        QTest::addColumn<QString>("button");
        QTest::newRow("a refused connection offers the repair") << true << "Repair network";
        QTest::newRow("a TLS failure alone only retries") << false << "Try again";
    }

    void noHostShowsTheFailuresBeforeHome()
    {
        QFETCH(bool, refusedHost);
        QFETCH(QString, button);
        // The server has to run before the address of its failing TLS port is known, so it starts
        // with no hosts and the settings are written again below, still ahead of the launch.
        startServer(QStringList{});
        QStringList hosts{tlsFailureHost()};
        // The refusing host goes first, giving two hosts to try; the other row has the TLS failure
        // alone.
        if (refusedHost) hosts.prepend(test::closedPortHost());
        QString error;
        QVERIFY(m_api->writeSettings({{QStringLiteral("apiHosts"), QJsonArray::fromStringList(hosts)},
                                      {QStringLiteral("backupPages"), QJsonArray()},
                                      {QStringLiteral("channelHosts"), QJsonObject()}},
                                     &error));
        registerApp({{QStringLiteral("privacyPolicyAgreed"), true}});
        launch();

        QVERIFY(test::waitUntil([&] { return openDialogs<PopupDialog>(QStringLiteral("networkProblemDialog")).size() == 1; }, 15000));
        auto *prompt = openDialogs<PopupDialog>(QStringLiteral("networkProblemDialog")).front();
        QCOMPARE(prompt->dismissButton()->text(), button);
        // The close button exists only beside the repair offer, which is why the click further
        // down chooses its button by row.
        QCOMPARE(prompt->closeButton() != nullptr, refusedHost);
        const QString paragraphs = prompt->paragraphs().join(QLatin1Char('|'));
        QVERIFY2(paragraphs.contains(QStringLiteral("(9502)")), qPrintable(paragraphs));
        QCOMPARE(paragraphs.contains(QStringLiteral("(7400)")), refusedHost);
        // Held on the launch screen until the prompt closes.
        // The next step would be on its way at once.
        zatra::test::expectNothingFor(100, "the launch going on while the prompt is open");
        QCOMPARE(test::pageNames(navigator()), QStringList{"LoadingScreen"});
        QVERIFY(!AppRouter::initCompleter().isCompleted());

        // With the repair offered, the dismiss button would start it, so the prompt is closed by
        // its close button. In the other row the dismiss button is the only one.
        if (refusedHost) prompt->closeButton()->click();
        else prompt->dismissButton()->click();
        QVERIFY(reachedHome());
        // Home opens even though no host was found; the launch does not wait for one.
        QVERIFY(!hostState().apiHostKnown);
    }

    // Only the service's own refusal signs the stored user out; a failed
    // status request leaves the user and the stored record for the next refresh.
    void aFailedStatusRequestKeepsTheStoredUser_data()
    {
        QTest::addColumn<int>("status"); // 0: the connection drops unanswered
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("signedOut");
        QTest::newRow("a gateway's page") << 502 << "<html><body>Bad Gateway</body></html>" << false;
        QTest::newRow("no answer") << 0 << QString() << false;
        // The refusal arrives with status 200, so the sign-out must come from reading the body.
        // The 502 row is the opposite: an error status without the service's own answer signs
        // nobody out.
        QTest::newRow("the service's refusal") << 200 << R"({"status":"fail","reason":"invalid token"})" << true;
    }

    void aFailedStatusRequestKeepsTheStoredUser()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, signedOut);
        startServer();
        registerApp({{QStringLiteral("privacyPolicyAgreed"), true}}, demoUser(QStringLiteral("demo-signed-in")));
        devserver::ScriptedAnswer answer;
        answer.cmd = "status";
        answer.status = status;
        answer.body = body.toStdString();
        answer.closeWithoutAnswer = status == 0;
        // Scripted before launch(), because the launch itself sends the status request.
        server().script("/light/dispatch/v2", answer);
        launch();
        QVERIFY(reachedHome());

        const AccountService &account = *m_root->accountService();
        // If nothing had been dispatched, a user who is still there would prove nothing.
        QVERIFY(!server().requestsTo("/light/dispatch/v2").empty());
        if (signedOut) {
            // Waited for, as home may open before the record is deleted. Once it is gone, the user
            // in memory must be gone too.
            QTRY_VERIFY(!test::await(secureReadJson(securekey::user)));
            QVERIFY(!account.user());
            return;
        }
        QVERIFY(isSignedIn(account));
        // The user in memory and the record in the keyring are checked apart, since either could
        // be lost without the other.
        const std::optional<QJsonValue> stored = test::await(secureReadJson(securekey::user));
        QVERIFY(stored);
        QCOMPARE(User::fromStored(stored->toObject()).token, QStringLiteral("demo-signed-in"));
    }

    void theLaunchLinkOpensAfterTheLaunch()
    {
        startServer();
        registerApp({{QStringLiteral("privacyPolicyAgreed"), true}});
        // Set before launch() so that it counts as the link the app was opened with. reachedHome()
        // cannot serve here, because the link's page ends up above HomePage.
        AppRouter::setInitialAppLink(QUrl(QStringLiteral("https://www.zatra.example/open/faq?title=Help")));
        launch();
        QVERIFY(test::waitUntil([&] { return test::pageNames(navigator()) == QStringList{"HomePage", "FaqPage"}; }, 15000));
        QVERIFY(AppRouter::initCompleter().isCompleted());
        QCOMPARE(test::argumentsOfTop(navigator()).value(QStringLiteral("title")).toString(), QStringLiteral("Help"));
    }

    void cleanUpKeepsOnlyTheKeepList()
    {
        startServer();
        registerApp({{QStringLiteral("privacyPolicyAgreed"), true},
                     {QStringLiteral("langCode"), QStringLiteral("en")},
                     {QStringLiteral("hideHomeNotice"), true},
                     {QStringLiteral("oldBanner"), QStringLiteral("x")},
                     {QStringLiteral("lastTab"), QStringLiteral("3")}});
        // A file named after the app id, here zatra_launch_test.json, in the support directory.
        // Opening it for writing is enough to create it, empty.
        const QString oldFile = QDir(*supportDirPath).filePath(testAppId + QStringLiteral(".json"));
        QFile(oldFile).open(QIODevice::WriteOnly);
        QVERIFY(QFile::exists(oldFile));
        launch();
        QVERIFY(reachedHome());

        // The clean-up may still be running when home opens, so the first key is waited for. The
        // next ones are checked at once, which relies on the keys being removed together.
        QTRY_VERIFY(!prefs()->containsKey(QStringLiteral("oldBanner")));
        QVERIFY(!prefs()->containsKey(QStringLiteral("lastTab")));
        // Covers keys the launch itself has stored by now as well: a new preference written during
        // launch must be added to keepList or this fails.
        for (const QString &key : prefs()->keys()) QVERIFY2(prefkey::keepList.contains(key), qPrintable(key));
        // The other direction: listed keys that were stored must survive. The app key comes from
        // writePreferences().
        for (const QString &kept : {prefkey::privacyPolicyAgreed, prefkey::langCode, prefkey::hideHomeNotice, prefkey::app})
            QVERIFY2(prefs()->containsKey(kept), qPrintable(kept));
        QTRY_VERIFY(!QFile::exists(oldFile));
    }
};

// The .moc include that follows is needed because a Q_OBJECT class declared in a .cpp file gets
// its meta-object code from there.
ZATRA_TEST_MAIN(TstLaunchSequence)
#include "tst_launch_sequence.moc"
