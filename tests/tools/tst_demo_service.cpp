/*
 * Checks the demo content of the devserver through the app's own client, so that an answer counts
 * as right when the app can apply it. One in-process server lives for the whole run; init resets
 * the app's state, points it at that server and empties the request record before each test, so a
 * test can count its own requests. The last test instead starts the devserver executable and
 * redirects the client to it.
 */
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/config/remote_config.h"
#include "core/config/server_config.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "devserver/demo_service.h"
#include "support/api_test_server.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

using namespace zatra;

namespace {

GetOptions rawOptions()
{
    GetOptions options;
    options.raw = true;
    return options;
}

// A file that is missing or cannot be read gives an empty object, which shows up in
// translationsOverlayAssetTexts as a key the assets do not contain.
QJsonObject assetTexts(const QString &language)
{
    QFile file(test::TestEnvironment::sourceDir() + QStringLiteral("/lib/l10n/") + language + QStringLiteral(".json"));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The marker keeps an absent name apart from one with an empty value. It is not JSON either, so
// the isObject and isArray checks fail on an absent name too.
QString remote(const QString &name) { return appConfig().remoteConfig.value(name).value_or(QStringLiteral("<absent>")); }

} // namespace

// The demo content that ./run.sh serves, read by the app's own client.
class TstDemoService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void configurationAnswerApplies_data();
    void configurationAnswerApplies();
    void unknownCommandIsRefused();
    void translationsOverlayAssetTexts_data();
    void translationsOverlayAssetTexts();
    void demoFlagServesTheContent();

private:
    devserver::Server &server() { return m_api->server(); }

    std::unique_ptr<test::ApiTestServer> m_api;
    std::shared_ptr<ApiClient> m_client;
};

void TstDemoService::initTestCase()
{
    m_api = std::make_unique<test::ApiTestServer>();
    // Routes go in before start(), because a running server refuses new ones.
    devserver::addDemoRoutes(server());
    QString error;
    QVERIFY2(m_api->start(&error), qPrintable(error));
}

void TstDemoService::init()
{
    // The reset comes first: after the lines below it would wipe the device id and the chosen host
    // again.
    test::resetAppState();
    QString error;
    QVERIFY2(m_api->writeSettings({}, &error), qPrintable(error));
    appContext().deviceId = QStringLiteral("device-1");
    hostState().apiHostKnown = true;
    m_api->useAsChosenHost();
    server().clearRequests();
    m_client = std::make_shared<ApiClient>();
    // The locator hands out the same instance that the tests call directly, so serverModified() is
    // read from the client that made the requests.
    locator().registerSingleton<ApiClient>(m_client);
}

void TstDemoService::cleanup()
{
    test::resetAppState();
    m_client.reset();
}

void TstDemoService::cleanupTestCase() { m_api.reset(); }

void TstDemoService::configurationAnswerApplies_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("checkInText");
    QTest::newRow("en") << "en"
                        << "Checked in! One more day has been added to your plan.";
    QTest::newRow("zh_hans") << "zh_hans" << QStringLiteral("签到成功！ 已为您增加 1 天使用时长。");
}

void TstDemoService::configurationAnswerApplies()
{
    QFETCH(QString, language);
    QFETCH(QString, checkInText);
    appConfig().languageCode = language; // the app's language, which requests send and templates use
    const QJsonObject answer = test::await(m_client->apiGet(QStringLiteral("/light/dispatch/v2?cmd=const&active=true"), rawOptions()));
    QCOMPARE(answer.value("status").toString(), QStringLiteral("ok"));
    const auto requests = server().requestsTo("/light/dispatch/v2");
    // Exactly one request is expected, which holds because init emptied the record of the shared
    // server.
    QCOMPARE(int(requests.size()), 1);
    QCOMPARE(requests.front().signature.state, devserver::SignatureState::Valid);

    applyServerConfig(answer);

    QCOMPARE(remote("currentLang"), language);
    QCOMPARE(remote("config_update_interval"), QStringLiteral("15"));
    QCOMPARE(serverConfigState().configIntervalMinutes, std::optional<int>(15));
    QCOMPARE(remote("tls_mode"), QStringLiteral("1"));
    QVERIFY(QJsonDocument::fromJson(remote("split_tunnel_rules").toUtf8()).isObject());
    // Being valid is not enough here: the text "<absent>" is itself a valid pattern. The matches
    // below are what show that a real expression arrived.
    QVERIFY(QRegularExpression(remote("html_check_regex")).isValid());
    QVERIFY(QRegularExpression(remote("html_check_regex")).match(QStringLiteral("<b>bold</b>")).hasMatch());
    QVERIFY(QRegularExpression(remote("invalid_input_regex")).match(QStringLiteral("a#b")).hasMatch());

    // Switches arrive as JSON text: the review switch is off, account deletion on.
    QVERIFY(QJsonDocument::fromJson(remote("app_review_switch").toUtf8()).isObject());
    QVERIFY(!remoteSwitchOn(QStringLiteral("app_review_switch")));
    QVERIFY(!RemoteState::appReviewMode);
    QVERIFY(remoteSwitchOn(QStringLiteral("acc_deletion_status")));
    for (const QString &menus :
         {QStringLiteral("home_appbar_action_menus"), QStringLiteral("menu_regions"), QStringLiteral("contact_menus")})
        QVERIFY2(QJsonDocument::fromJson(remote(menus).toUtf8()).isArray(), qPrintable(menus));

    // Templates expand against the applied configuration.
    QCOMPARE(RemoteState::officialWebDomain, std::optional<QString>(QStringLiteral("https://www.zatra.example")));
    QCOMPARE(expandTemplate(remote("faq_link")), QStringLiteral("https://www.zatra.example/%1/faq").arg(language));
    QVERIFY(remote("register_success_msg").contains(QLatin1Char('\n')));
    QCOMPARE(remote("checkin_success_msg"), checkInText);

    QCOMPARE(remote("hub_domains"), m_api->httpsBase());
    // The stored list is polled instead of read once, which allows for work that ends after
    // applyServerConfig has returned.
    QVERIFY(test::waitUntil([this] { return hostState().storedHostList.contains(m_api->httpsBase()); }));

    // The app's own version: nothing to offer, at launch or on the about page.
    QCOMPARE(appConfig().updateInfo.value("version").toString(), AppConfig::appVersion());
    QVERIFY(m_client->serverModified().value(QStringLiteral("config")).has_value());
    QVERIFY(m_client->serverModified().value(QStringLiteral("translation")).has_value());
}

void TstDemoService::unknownCommandIsRefused()
{
    // A command the server does not know and a request without a command get the same answer. The
    // whole object is compared, so an extra field would fail as well.
    for (const QString &path : {QStringLiteral("/light/dispatch/v2?cmd=nodes"), QStringLiteral("/light/dispatch/v2")}) {
        const QJsonObject answer = test::await(m_client->apiGet(path, rawOptions()));
        QCOMPARE(answer, (QJsonObject{{"status", "error"}, {"reason", "unknown command"}}));
    }
}

void TstDemoService::translationsOverlayAssetTexts_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("zh_hans") << "zh_hans";
}

void TstDemoService::translationsOverlayAssetTexts()
{
    QFETCH(QString, language);
    const QHash<QString, QString> texts = test::await(fetchTranslations(language));
    const auto requests = server().requestsTo("/api/all/translation");
    // Counted before the second fetch at the end of this test, which adds a request of its own.
    QCOMPARE(int(requests.size()), 1);
    const auto lang = requests.front().params.find("lang");
    QVERIFY(lang != requests.front().params.end());
    QCOMPARE(QString::fromStdString(lang->second), language);

    // Each server text replaces a text of the asset file with another one.
    const QJsonObject assets = assetTexts(language);
    // An empty table would pass the loop below without a single check.
    QVERIFY(!texts.isEmpty());
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        QVERIFY2(assets.contains(it.key()), qPrintable(it.key()));
        // A text equal to the asset's would leave no sign that the server's text had been used.
        QVERIFY2(!it.value().isEmpty() && it.value() != assets.value(it.key()).toString(), qPrintable(it.key()));
    }
    // And the two languages are not the same table.
    const QString other = language == QLatin1String("en") ? QStringLiteral("zh_hans") : QStringLiteral("en");
    QVERIFY(test::await(fetchTranslations(other)) != texts);
}

void TstDemoService::demoFlagServesTheContent()
{
    QTemporaryDir dir;
    QProcess process;
    // Port 0 lets the system pick a free HTTP port, which is then read from the first output line;
    // -1 turns the HTTPS listener off.
    process.start(ZATRA_DEVSERVER_EXE, {"--demo", "--state-dir", dir.path(), "--https-port", "-1", "--http-port", "0"});
    QVERIFY(process.waitForStarted());
    // Output may come in pieces, so this waits for a whole line. It gives up when 10 s pass
    // without new output or the process ends, and the match below then fails and shows the error
    // output.
    while (!process.canReadLine() && process.waitForReadyRead(10000)) {}
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const auto match = QRegularExpression(QStringLiteral("^zatra-devserver http=(\\d+) ")).match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line + QString::fromUtf8(process.readAllStandardError())));

    // Over plain HTTP, through the app's client; the executable checks signatures.
    hostState().chosenHost = QStringLiteral("http://127.0.0.1:%1").arg(match.captured(1));
    // Both the chosen host and the working list now name the child process, in place of the
    // in-process server that init selected.
    hostState().workingHostList = {hostState().chosenHost};
    const QJsonObject answer = test::await(m_client->apiGet(QStringLiteral("/light/dispatch/v2?cmd=const&active=true"), rawOptions()));
    const QJsonObject status =
        test::await(m_client->apiGet(QStringLiteral("/light/dispatch/v2?cmd=status&token=demo-signed-in"), rawOptions()));
    // The process is ended before the answers are compared, since a failed comparison returns from
    // the test at once.
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(answer.value("status").toString(), QStringLiteral("ok"));
    const QJsonObject kv = answer.value("const").toObject().value("kv").toObject();
    QVERIFY(kv.contains("app_review_switch"));
    QVERIFY(!kv.contains("hub_domains")); // only an https address is offered as a host
    QCOMPARE(status.value("status").toString(), QStringLiteral("ok"));
    QCOMPARE(status.value("user").toObject().value("name").toString(), QStringLiteral("demo@zatra.example"));
}

ZATRA_TEST_MAIN(TstDemoService)
#include "tst_demo_service.moc"
