/*
 * Drives the server configuration code against a scripted test server and checks what ends up in
 * memory, in secure storage and on the refresh timer. Some tests hand an answer straight to
 * applyServerConfig; the others script the dispatch path and await refreshServerConfig, which also
 * covers the request, the checks on the answer and its storing. Results are read back from
 * process-wide state such as appConfig(), hostState() and serverConfigState(). That state outlives
 * a single test, so init() resets it before it sets up the server and the services.
 */
#include "app/app_seams.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/core_seam.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/config/remote_config.h"
#include "core/config/server_config.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "support/api_test_server.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWidget>

using namespace zatra;

namespace {

// Both parts are present even when empty: answerWith({}) still sends "kv" and "update" as empty
// objects, so a test that needs a missing or mistyped part builds its answer by hand.
QJsonObject answerWith(const QJsonObject &kv, const QJsonObject &update = {})
{
    return {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("const"), QJsonObject{{QStringLiteral("kv"), kv}, {QStringLiteral("update"), update}}}};
}

std::string bodyOf(const QJsonObject &answer) { return QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString(); }

// A missing key gives a default value, which cannot equal the non-empty texts expected here. Where
// absence itself is the point, the tests ask contains() instead.
std::optional<QString> remote(const QString &key) { return appConfig().remoteConfig.value(key); }

} // namespace

// Qt Test calls init() and cleanup() around each test function and around each data row, so no row
// sees the server or storage of the one before.
class TstServerConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ApiTestServer> m_server;
    // Shared with the service locator but kept under its concrete type, so that tests can look
    // into its values map directly.
    std::shared_ptr<MemorySecureStorage> m_storage;

    // The path is compared without the query string, which is part of target only. The copies keep
    // the order of the server's record, so front() is the earlier request and back() the later
    // one.
    std::vector<devserver::RecordedRequest> configRequests()
    {
        std::vector<devserver::RecordedRequest> out;
        for (const auto &request : m_server->server().requests())
            if (request.path == "/light/dispatch/v2") out.push_back(request);
        return out;
    }

    // Calling this again within a test changes what the next refresh receives. The delay holds the
    // answer back, which gives a test time to act while a request is under way.
    void serve(const QJsonObject &answer, std::chrono::milliseconds delay = {})
    {
        devserver::ScriptedAnswer scripted;
        scripted.body = bodyOf(answer);
        scripted.delay = delay;
        m_server->server().script("/light/dispatch/v2", scripted);
    }

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        m_server = std::make_unique<test::ApiTestServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        test::await(registerServices());
        // This has to follow registerServices(), which registers a SecureStorage of its own; the
        // in-memory one then takes its place.
        m_storage = std::make_shared<MemorySecureStorage>(secureStorageAccount(QStringLiteral("zatra")));
        locator().registerSingleton<SecureStorage>(m_storage);
        m_server->useAsChosenHost();
        // With a known host, a failed request stays a failure. The fallback to the stored answer
        // applies only while this is false, so the one test of it switches the flag off itself.
        hostState().apiHostKnown = true;
    }

    void cleanup() { m_server.reset(); }

    // The two maps follow different rules. remoteConfig is built anew from each answer, so keys
    // that are no longer sent disappear, while updateInfo is merged, so keys that the answer
    // leaves out keep their value.
    void applyRebuildsTheMaps()
    {
        appConfig().updateInfo = {{QStringLiteral("isUpdating"), true}};
        applyServerConfig(answerWith({{QStringLiteral("notice"), QStringLiteral("one\\ntwo&nbsp;three")},
                                      {QStringLiteral("gone_later"), QStringLiteral("x")},
                                      {QStringLiteral("menus"), QJsonArray{1, 2}},
                                      {QStringLiteral("official_web_domain"), QStringLiteral("https://www.example.com")}},
                                     {{QStringLiteral("version"), QStringLiteral("9.9.9")}}),
                          QStringLiteral("zh_hans"));
        // The value sent holds a backslash followed by "n", not a line break. Applying it turns
        // that pair into a real line break and "&nbsp;" into a space.
        QCOMPARE(remote(QStringLiteral("notice")), std::optional<QString>(QStringLiteral("one\ntwo three")));
        // Values that are not text are kept as compact JSON, so the list 1, 2 reads back as
        // "[1,2]".
        QCOMPARE(remote(QStringLiteral("menus")), std::optional<QString>(QStringLiteral("[1,2]")));
        QCOMPARE(remote(QStringLiteral("currentLang")), std::optional<QString>(QStringLiteral("zh_hans")));
        // The answer had no "isUpdating", so the value set before the call must survive next to
        // the new "version".
        QCOMPARE(appConfig().updateInfo.value(QStringLiteral("isUpdating")).toBool(), true);
        QCOMPARE(appConfig().updateInfo.value(QStringLiteral("version")).toString(), QStringLiteral("9.9.9"));
        QCOMPARE(RemoteState::officialWebDomain, std::optional<QString>(QStringLiteral("https://www.example.com")));

        applyServerConfig(answerWith({{QStringLiteral("notice"), QStringLiteral("again")}}, {{QStringLiteral("isUpdating"), false}}));
        QVERIFY(!appConfig().remoteConfig.contains(QStringLiteral("gone_later")));
        QCOMPARE(appConfig().updateInfo.value(QStringLiteral("isUpdating")).toBool(), false);
        // An answer without the domain resets it to an empty string inside a filled optional, not
        // to nullopt, and the domain from the first answer is gone.
        QCOMPARE(RemoteState::officialWebDomain, std::optional<QString>(QString()));
    }

    void intervalRules_data()
    {
        QTest::addColumn<QJsonValue>("interval");
        QTest::addColumn<int>("minutes");
        // Zero, negative, unreadable and missing values all give 15 minutes. A positive value is
        // taken as it is, whether sent as text or as a JSON number, and 1 shows that small values
        // are not raised.
        QTest::newRow("0") << QJsonValue(QStringLiteral("0")) << 15;
        QTest::newRow("-5") << QJsonValue(QStringLiteral("-5")) << 15;
        QTest::newRow("abc") << QJsonValue(QStringLiteral("abc")) << 15;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 15;
        QTest::newRow("number 30") << QJsonValue(30) << 30;
        QTest::newRow("1") << QJsonValue(QStringLiteral("1")) << 1;
    }

    void intervalRules()
    {
        QFETCH(QJsonValue, interval);
        QFETCH(int, minutes);
        QJsonObject kv;
        // An undefined value stands for a key that is not sent at all, so "kv" stays empty for the
        // "missing" row.
        if (!interval.isUndefined()) kv.insert(QStringLiteral("config_update_interval"), interval);
        serve(answerWith(kv));
        QVERIFY(test::await(refreshServerConfig()).ok());
        QCOMPARE(serverConfigState().configIntervalMinutes, std::optional<int>(minutes));
        QVERIFY(serverConfigState().configTimer()->isActive());

        // "nextConfig" is the fetch time plus the interval less three minutes.
        const QDateTime fetched = locator().get<ApiClient>()->fetchTimes().value(appConfig().languageCode).value(QStringLiteral("config"));
        const QDateTime next = QDateTime::fromString(*AppContext::preferences()->getString(prefkey::nextConfig), Qt::ISODate);
        // For 30 minutes the stored time is 27 minutes after the fetch. For 1 minute it is (1 - 3)
        // * 60 = -120 seconds, a time before the fetch. Both sides are compared in whole seconds
        // because the ISO text carries no milliseconds.
        QCOMPARE(next.toSecsSinceEpoch(), fetched.addSecs(qint64(minutes - 3) * 60).toSecsSinceEpoch());
    }

    void timerRestartsOnlyWhenTheIntervalChanges()
    {
        applyServerConfig(answerWith({{QStringLiteral("config_update_interval"), QStringLiteral("15")}}));
        QTimer *timer = serverConfigState().configTimer();
        QVERIFY(timer->isActive());
        // Lets at least 80 ms run off the timer, so that a restart can be told from a timer that
        // simply went on.
        QTRY_VERIFY(timer->remainingTime() <= timer->interval() - 80);
        applyServerConfig(answerWith({{QStringLiteral("config_update_interval"), QStringLiteral("15")}}));
        // The same interval must leave the timer running. A restart would put the remaining time
        // back near the full interval and break this bound.
        QVERIFY(timer->remainingTime() <= timer->interval() - 50);
        applyServerConfig(answerWith({{QStringLiteral("config_update_interval"), QStringLiteral("20")}}));
        // A changed interval starts the timer afresh, so less than 50 ms of the new interval may
        // have passed.
        QVERIFY(timer->remainingTime() > timer->interval() - 50);
    }

    void refreshFetchesStoresAndApplies()
    {
        serve(answerWith({{QStringLiteral("split_tunnel_rules"), QStringLiteral("r1")}}));
        QVERIFY(test::await(refreshServerConfig()).ok());
        QCOMPARE(remote(QStringLiteral("split_tunnel_rules")), std::optional<QString>(QStringLiteral("r1")));
        const auto requests = configRequests();
        QCOMPARE(requests.size(), size_t(1));
        // No window of this process has been active yet.
        QVERIFY(QString::fromStdString(requests.front().target).startsWith(QStringLiteral("/light/dispatch/v2?cmd=const&active=false&")));
        QCOMPARE(requests.front().signature.state, devserver::SignatureState::Valid);
        // The refresh can finish before its answer is written, so the test waits for the key
        // before it reads the stored JSON.
        QVERIFY(test::waitUntil([&] { return m_storage->values.contains(securekey::serverConfig); }));
        QCOMPARE(test::await(secureReadJson(securekey::serverConfig))->toObject().value(QStringLiteral("status")).toString(),
                 QStringLiteral("ok"));
    }

    void refusedAnswerWithWrongTypesKeepsThePrevious()
    {
        serve(answerWith({{QStringLiteral("kept"), QStringLiteral("yes")}}));
        QVERIFY(test::await(refreshServerConfig()).ok());
        // The status is not "ok" and the other fields have wrong types as well. Reading them must
        // end in a failed outcome, with the values of the first answer left in place.
        serve({{QStringLiteral("status"), 5},
               {QStringLiteral("reason"), 7},
               {QStringLiteral("const"), QStringLiteral("x")},
               {QStringLiteral("last_modified"), QJsonArray{}}});
        const RefreshOutcome outcome = test::await(refreshServerConfig());
        QVERIFY(!outcome.ok());
        QCOMPARE(remote(QStringLiteral("kept")), std::optional<QString>(QStringLiteral("yes")));
        // The in-flight mark has to be cleared on the failure path too, not just after a good
        // answer.
        QVERIFY(!locator().get<ApiClient>()->inFlight().value(QStringLiteral("config")));
    }

    void okAnswerWithWrongTypesChangesNothing_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        // Rows with a usable "kv" carry "no" where the earlier answer had "yes". If the answer
        // were applied in part before the wrong type was noticed, "kept" would change and the test
        // would fail.
        const QJsonObject kv{{QStringLiteral("kept"), QStringLiteral("no")}};
        QTest::newRow("const is text") << QJsonObject{{"status", "ok"}, {"const", "x"}};
        QTest::newRow("const is a list") << QJsonObject{{"status", "ok"}, {"const", QJsonArray{1}}};
        QTest::newRow("kv is a list") << QJsonObject{{"status", "ok"}, {"const", QJsonObject{{"kv", QJsonArray{}}}}};
        QTest::newRow("update is a number") << QJsonObject{{"status", "ok"}, {"const", QJsonObject{{"kv", kv}, {"update", 3}}}};
        QTest::newRow("last_modified is text") << QJsonObject{{"status", "ok"}, {"const", QJsonObject{{"kv", kv}}}, {"last_modified", "x"}};
    }

    void okAnswerWithWrongTypesChangesNothing()
    {
        QFETCH(QJsonObject, answer);
        serve(answerWith({{QStringLiteral("kept"), QStringLiteral("yes")}}));
        QVERIFY(test::await(refreshServerConfig()).ok());
        QVERIFY(test::waitUntil([&] { return m_storage->values.contains(securekey::serverConfig); }));
        const QString stored = m_storage->values.value(securekey::serverConfig);

        // Clears the record of the first fetch so that it cannot stand in for the second. The
        // count of two requests below shows that the failure comes from the answer and not from a
        // fetch that was skipped.
        locator().get<ApiClient>()->clearFetchRecords();
        serve(answer);
        QVERIFY(!test::await(refreshServerConfig()).ok());
        QCOMPARE(remote(QStringLiteral("kept")), std::optional<QString>(QStringLiteral("yes")));
        QCOMPARE(configRequests().size(), size_t(2));
        // A stored answer would be written without waiting.
        zatra::test::expectNothingFor(20, "the failed answer stored");
        QCOMPARE(m_storage->values.value(securekey::serverConfig), stored);
        QVERIFY(!locator().get<ApiClient>()->inFlight().value(QStringLiteral("config")));
    }

    void failedRequestFallsBackToStoredAnswerOnlyWhileNoHostIsKnown()
    {
        // Puts an answer under the key that a refresh writes to, in the same form as a response
        // body, so that the fallback has something to find.
        test::await(secureWrite(securekey::serverConfig,
                                QString::fromStdString(bodyOf(answerWith({{QStringLiteral("from"), QStringLiteral("storage")}})))));
        devserver::ScriptedAnswer drop;
        // The connection closes without a response, so the request itself fails, unlike the tests
        // above where an answer arrives and is turned down.
        drop.closeWithoutAnswer = true;
        m_server->server().script("/light/dispatch/v2", drop);

        QVERIFY(!test::await(refreshServerConfig()).ok());
        QVERIFY(!appConfig().remoteConfig.contains(QStringLiteral("from")));

        // The same dropped request now counts as a success, because the stored answer is applied
        // in its place.
        hostState().apiHostKnown = false;
        QVERIFY(test::await(refreshServerConfig()).ok());
        QCOMPARE(remote(QStringLiteral("from")), std::optional<QString>(QStringLiteral("storage")));
    }

    void languageSwitchDuringRefreshFetchesAgain()
    {
        // The 150 ms hold the answer back long enough for the language to change after the request
        // has arrived but before its answer does.
        serve(answerWith({}), std::chrono::milliseconds(150));
        bool done = false;
        refreshServerConfig().then([&](RefreshOutcome) { done = true; });
        QVERIFY(test::waitUntil([&] { return configRequests().size() == 1; }));
        appConfig().languageCode = QStringLiteral("zh_hans");
        QVERIFY(test::waitUntil([&] { return done; }, 10000));
        const auto requests = configRequests();
        // One call to refreshServerConfig() made both requests: the first answer belonged to the
        // old language, so the refresh asked again and finished only after the second.
        QCOMPARE(requests.size(), size_t(2));
        QCOMPARE(QString::fromStdString(requests.back().params.find("lang")->second), QStringLiteral("zh_hans"));
        QCOMPARE(remote(QStringLiteral("currentLang")), std::optional<QString>(QStringLiteral("zh_hans")));
    }

    void hubListsOnlyAdd()
    {
        hostState().storedHostList = {QStringLiteral("https://b.example")};
        applyServerConfig(
            answerWith({{QStringLiteral("hub_domains"), QStringLiteral("https://a.example|https://b.example|https://a.example")}}));
        // The host list is updated after applyServerConfig() returns, hence the wait. Three items
        // were sent, but "a" came twice and "b" was already stored, so two remain.
        QVERIFY(test::waitUntil([] { return hostState().storedHostList.size() == 2; }));
        QCOMPARE(hostState().storedHostList, (QStringList{QStringLiteral("https://a.example"), QStringLiteral("https://b.example")}));
        QVERIFY(test::waitUntil([&] { return m_storage->values.contains(securekey::hostList); }));
        applyServerConfig(answerWith({{QStringLiteral("hub_domains"), QString()}}));
        // A new list would be stored without waiting.
        zatra::test::expectNothingFor(20, "the empty list taking the place of the stored one");
        QCOMPARE(hostState().storedHostList.size(), 2);
    }

    void activeFollowsTheApplicationState()
    {
        // Connects the core to the real application state, which the "active" parameter of the
        // request is then taken from.
        installAppSeamsAndPages();
        // No window has been active yet in this process.
        QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationInactive);
        serve(answerWith({}));
        QVERIFY(test::await(refreshServerConfig()).ok());

        QWidget window;
        window.show();
        window.activateWindow();
        // Activation arrives through the event loop, so the second refresh must not start before
        // the state has changed.
        QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
        locator().get<ApiClient>()->clearFetchRecords();
        QVERIFY(test::await(refreshServerConfig()).ok());
        // Takes the seam off again so that the following tests run without it.
        setCoreSeam(nullptr);

        const auto requests = configRequests();
        QCOMPARE(requests.size(), size_t(2));
        QCOMPARE(QString::fromStdString(requests.front().params.find("active")->second), QStringLiteral("false"));
        QCOMPARE(QString::fromStdString(requests.back().params.find("active")->second), QStringLiteral("true"));
    }

    void hubListItemsAreTrimmedAndEmptiesDropped()
    {
        applyServerConfig(answerWith(
            {{QStringLiteral("hub_domains"), QStringLiteral("a|| c|")}, {QStringLiteral("hub_needles"), QStringLiteral(" n2 |n1| |n2")}}));
        // Trimming comes before empty and repeated items are dropped: " n2 " and "n2" count as
        // one, " " counts as empty, and the first position is kept, giving n2, n1.
        QVERIFY(test::waitUntil([] { return !hostState().storedNeedleList.isEmpty(); }));
        QCOMPARE(hostState().storedHostList, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
        QCOMPARE(hostState().storedNeedleList, (QStringList{QStringLiteral("n2"), QStringLiteral("n1")}));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
ZATRA_TEST_MAIN(TstServerConfig)
#include "tst_server_config.moc"
