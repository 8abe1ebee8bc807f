#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/hosts/backup_page.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_state.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "devserver/host_service.h"
#include "support/api_test_server.h"
#include "support/fake_seams.h"
#include "support/page_rig.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWidget>

#include <set>

using namespace zatra;

namespace {

constexpr int extraHosts = 10;

devserver::ScriptedAnswer answer(const std::string &body, std::chrono::milliseconds delay = {}, int status = 200)
{
    devserver::ScriptedAnswer scripted;
    scripted.body = body;
    scripted.delay = delay;
    scripted.status = status;
    return scripted;
}

QJsonObject failure(const QString &type, const QString &text = {})
{
    QJsonObject error{{QStringLiteral("message"), QStringLiteral("m")}};
    if (!type.isEmpty()) error.insert(QStringLiteral("raw"), QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("text"), text}});
    return {{QStringLiteral("error"), error}, {QStringLiteral("host"), QStringLiteral("https://h.example")}};
}

QStringList messages(const QList<QJsonObject> &failures)
{
    QStringList out;
    for (const QJsonObject &f : failures)
        out.append(f.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString());
    return out;
}

} // namespace

class TstHostDiscovery : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ApiTestServer> m_api;
    std::shared_ptr<MemorySecureStorage> m_storage;
    std::unique_ptr<QWidget> m_root;
    QStringList m_hosts; // the main listener, then the extra ones on 127.0.0.2 and up
    devserver::HostServiceOptions m_service;

    void startServer(const QJsonObject &settings = {})
    {
        devserver::ServerOptions options;
        for (int i = 0; i < extraHosts; ++i) {
            options.extraHttpsPorts.push_back(0);
            options.extraHttpsHosts.push_back("127.0.0." + std::to_string(i + 2));
        }
        options.tlsFailurePort = 0;
        m_api = std::make_unique<test::ApiTestServer>(options);
        devserver::addHostRoutes(m_api->server(), m_service);
        QJsonObject all{{QStringLiteral("apiHosts"), QJsonArray()},
                        {QStringLiteral("backupPages"), QJsonArray()},
                        {QStringLiteral("channelHosts"), QJsonObject()}};
        for (auto it = settings.begin(); it != settings.end(); ++it) all.insert(it.key(), it.value());
        QString error;
        QVERIFY2(m_api->start(&error, all), qPrintable(error));
        m_hosts = {m_api->httpsBase()};
        const auto ports = m_api->server().extraHttpsPorts();
        for (int i = 0; i < extraHosts; ++i) m_hosts.append(QStringLiteral("https://127.0.0.%1:%2").arg(i + 2).arg(ports[size_t(i)]));
        test::await(registerServices());
        m_storage = std::make_shared<MemorySecureStorage>(secureStorageAccount(QStringLiteral("zatra")));
        locator().registerSingleton<SecureStorage>(m_storage);
    }

    int port(int host) const { return QUrl(m_hosts[host]).port(); }
    QString tlsFailureHost() const { return m_api->httpsBase(m_api->server().tlsFailurePort()); }
    void hang(int host) { m_api->server().script("/light/link", answer("{\"mark\":1}", std::chrono::seconds(30)), port(host)); }
    std::vector<devserver::RecordedRequest> reports() { return m_api->server().requestsTo("/api/v2/domain/report"); }

public:
    // Heartbeat time-outs of 60 s become 6 s, the 60 s retry 6 s, a source's
    // 5 s step 500 ms and the domain report's 30 s limit 3 s.
    TstHostDiscovery() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        m_service = {};
    }

    void cleanup()
    {
        AppConfig::navigatorKey().navigator = nullptr;
        m_root.reset();
        m_api.reset();
        // Searches cut short by the stop end with their heartbeats, which hold the client.
        QVERIFY(test::releaseServices());
    }

    void firstMarkReplyWins()
    {
        startServer();
        m_api->server().script("/light/link", answer("{\"mark\":1}", std::chrono::milliseconds(400)), port(0));
        m_api->server().script("/light/link", answer("{\"ok\":1}"), port(1)); // fastest, but no mark
        m_api->server().script("/light/link", answer("{\"mark\":1}", std::chrono::milliseconds(100)), port(3));
        // An HTTP error with "mark" is a working host all the same; it is the one that wins here.
        m_api->server().script("/light/link", answer("{\"mark\":0}", std::chrono::milliseconds(30), 500), port(2));
        hostState().workingHostList = m_hosts.mid(0, 4);
        int done = 0;
        Heartbeats started = testHosts([&] { ++done; }, false, hostState().workingHostList);
        for (auto &heartbeat : started) test::await(std::move(heartbeat));
        QCOMPARE(done, 1);
        QCOMPARE(hostState().chosenHost, m_hosts[2]);
        QVERIFY(hostState().apiHostKnown);
        QVERIFY(hostState().chosenHostListed);
        QCOMPARE(hostState().storedHostList, QStringList{m_hosts[2]});
        QTRY_VERIFY(m_storage->values.contains(QStringLiteral("hostList")));

        // Sorted: replied with mark fastest first, failed last.
        QStringList order = m_hosts.mid(0, 4);
        QCOMPARE(sortHosts(order), (QStringList{m_hosts[2], m_hosts[3], m_hosts[0], m_hosts[1]}));
        QCOMPARE(hostState().hostTestResults.value(m_hosts[1]).status, -1);

        // Without mayReplace a known host stays.
        done = 0;
        Heartbeats again = testHosts([&] { ++done; }, false, {m_hosts[4]}, false);
        test::await(std::move(again.front()));
        QCOMPARE(done, 0);
        QCOMPARE(hostState().chosenHost, m_hosts[2]);
    }

    void liveHostWinsWithoutWaitingForHungOnes()
    {
        startServer();
        constexpr int hung = 9;
        for (int i = 0; i < hung; ++i) hang(i);
        hang(hung + 1);
        hostState().workingHostList = m_hosts.mid(0, hung + 1); // nine hang, the last answers
        // A hanging hub after them gives a slow machine's late answer a step to be seen in.
        QVERIFY(m_api->writeSettings({{QStringLiteral("apiHosts"), QJsonArray{m_hosts[hung + 1]}},
                                      {QStringLiteral("backupPages"), QJsonArray()},
                                      {QStringLiteral("channelHosts"), QJsonObject()}}));
        bool hungStillOpen = false;
        bool ended = false;
        auto search = [&]() -> QCoro::Task<> {
            co_await discoverHosts([&] {
                hungStillOpen = true;
                for (int i = 0; i < hung; ++i) hungStillOpen = hungStillOpen && hostState().hostTestResults.value(m_hosts[i]).status == 0;
            });
            ended = true;
        };
        auto running = search();
        QTRY_COMPARE(hostState().chosenHost, m_hosts[hung]);
        QVERIFY(hungStillOpen);
        QTRY_VERIFY(ended); // the step ends, then the run reports the hung ones
        QTRY_COMPARE(reports().size(), size_t(1));
        const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(reports().front().body)).object();
        QVERIFY(report.value(QStringLiteral("hub_invalid")).toArray().size() >= hung);
        QCOMPARE(report.value(QStringLiteral("error_type")).toArray().first().toString(), QStringLiteral("TimeoutException"));
        QCOMPARE(report.value(QStringLiteral("error_code")).toArray().first().toString(), QStringLiteral("error_9408"));
    }

    // Each source's step waits for its heartbeats at most 5 s (500 ms here);
    // slow ones go on running, fail only for the walk and are reported as
    // time-outs unless they answer with "mark" before the report.
    void slowSourcesHoldTheWalkAtMostOneStep_data()
    {
        QTest::addColumn<int>("storedMs"); // the stored host's answer; -1 hangs
        QTest::addColumn<int>("hubMs");    // the built-in hub's; -1 hangs
        QTest::addColumn<int>("pageMs");   // the host the backup page names; -1 hangs
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("reported"); // among the reported time-outs
        // The hanging page host after it only gives a slow machine's late hub answer a step to be seen in.
        QTest::newRow("hanging stored host, live hub") << -1 << 40 << -1 << "hub" << QStringList{"stored"};
        QTest::newRow("hanging in two sources, live page host") << -1 << -1 << 0 << "page" << QStringList{"stored", "hub"};
        // Its request arrives after the handshake, so 600 ms later is always past the first step (500 ms);
        // two hanging sources after it leave it time to answer before the walk ends.
        QTest::newRow("stored host answers late with mark") << 600 << -1 << -1 << "stored" << QStringList{"hub"};
    }

    void slowSourcesHoldTheWalkAtMostOneStep()
    {
        QFETCH(int, storedMs);
        QFETCH(int, hubMs);
        QFETCH(int, pageMs);
        QFETCH(QString, chosen);
        QFETCH(QStringList, reported);
        startServer();
        const QMap<QString, QString> hosts{{"stored", m_hosts[1]}, {"hub", m_hosts[2]}, {"page", m_hosts[3]}};
        const auto script = [&](int host, int ms) {
            if (ms < 0) hang(host);
            else m_api->server().script("/light/link", answer("{\"mark\":1}", std::chrono::milliseconds(ms)), port(host));
        };
        script(1, storedMs);
        script(2, hubMs);
        script(3, pageMs);
        m_api->server().script("/backup/page", answer(devserver::backupPageBody({hosts["page"].toStdString()})));
        const QJsonArray pages{m_hosts[4] + QStringLiteral("/backup/page")};
        QVERIFY(m_api->writeSettings({{QStringLiteral("apiHosts"), QJsonArray{hosts["hub"]}},
                                      {QStringLiteral("backupPages"), pages},
                                      {QStringLiteral("channelHosts"), QJsonObject()}}));
        hostState().workingHostList = {hosts["stored"]};
        hostState().storedHostList = {hosts["stored"]};

        bool failed = false;
        bool hangingStillOpen = false;
        const auto onDone = [&] {
            hangingStillOpen = hostState().hostTestResults.value(hosts[chosen]).status == 1;
            for (const QString &role : reported)
                hangingStillOpen = hangingStillOpen && hostState().hostTestResults.value(hosts[role]).status == 0;
        };
        test::await(discoverHosts(onDone, [&](QList<QJsonObject>) { failed = true; }));
        QVERIFY(!failed);
        QCOMPARE(hostState().chosenHost, hosts[chosen]);
        QVERIFY(hostState().apiHostKnown);
        QVERIFY(hangingStillOpen); // chosen while the slow ones were still open
        QVERIFY(hostState().storedHostList.contains(hosts["stored"]));

        QCOMPARE(reports().size(), size_t(1));
        const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(reports().front().body)).object();
        QStringList invalid, codes;
        for (const QJsonValue &host : report.value(QStringLiteral("hub_invalid")).toArray()) invalid.append(hosts.key(host.toString()));
        for (const QJsonValue &code : report.value(QStringLiteral("error_code")).toArray()) codes.append(code.toString());
        QVERIFY2(!invalid.contains(chosen), qPrintable(invalid.join(',')));
        for (const QString &role : reported) QVERIFY2(invalid.count(role) == 1, qPrintable(invalid.join(',')));
        QCOMPARE(codes, QStringList(invalid.size(), QStringLiteral("error_9408")));
    }

    void failureKindsAreToldApart()
    {
        startServer();
        m_api->server().script("/light/link", answer("{\"ok\":1}"), port(1));
        hang(2);
        const QStringList hosts{test::closedPortHost(), m_hosts[1], m_hosts[2], tlsFailureHost(),
                                QStringLiteral("https://u:p@127.0.0.1:1")};
        QList<QJsonObject> results;
        for (const QString &host : hosts) results.append(*test::await(heartbeatHost(host)));
        const QList<FailureGroup> expected{FailureGroup::ClientError, FailureGroup::Other, FailureGroup::Timeout, FailureGroup::Tls,
                                           FailureGroup::Other};
        for (int i = 0; i < hosts.size(); ++i) {
            QCOMPARE(results[i].value(QStringLiteral("host")).toString(), hosts[i]);
            QCOMPARE(failureGroup(results[i]), expected[i]);
            QCOMPARE(isConnectionFailure(results[i]), i == 0);
        }
        // The malformed host was never asked.
        QCOMPARE(m_api->server().requestsTo("/light/link").size(), size_t(2));
    }

    // What the network repair is offered for, and what its re-check counts as still unreachable.
    void connectionFailures_data()
    {
        QTest::addColumn<QJsonObject>("failure");
        QTest::addColumn<bool>("connection");
        QTest::newRow("refused (7400)") << failure(QStringLiteral("ClientException"), QStringLiteral("Connection refused")) << true;
        QTest::newRow("client time-out (7408)")
            << failure(QStringLiteral("ClientException"), QStringLiteral("Connection timed out")) << true;
        QTest::newRow("request time-out (9408)") << failure(QStringLiteral("TimeoutException")) << false;
        QTest::newRow("tls (9502)") << failure(QStringLiteral("TlsException")) << false;
        QTest::newRow("other (9500)") << failure(QString()) << false;
    }
    void connectionFailures()
    {
        QFETCH(QJsonObject, failure);
        QFETCH(bool, connection);
        QCOMPARE(isConnectionFailure(failure), connection);
    }

    void representativeFailures_data()
    {
        QTest::addColumn<QList<QJsonObject>>("failures");
        QTest::addColumn<QStringList>("expected");
        const QJsonObject timeout = failure(QStringLiteral("TimeoutException"));
        const QJsonObject clientTimeout = failure(QStringLiteral("ClientException"), QStringLiteral("Connection timed out"));
        const QJsonObject clientError = failure(QStringLiteral("ClientException"), QStringLiteral("Connection refused"));
        const QJsonObject tls = failure(QStringLiteral("TlsException"));
        const QJsonObject other = failure(QString());
        QTest::newRow("none") << QList<QJsonObject>{} << QStringList{};
        QTest::newRow("one group unchanged") << QList<QJsonObject>{tls, tls} << QStringList{QStringLiteral("m")};
        QTest::newRow("time-outs and client time-outs")
            << QList<QJsonObject>{timeout, clientTimeout, timeout, clientTimeout, timeout} << QStringList{QStringLiteral("m3, 74082")};
        QTest::newRow("client time-out with errors, tls with others")
            << QList<QJsonObject>{clientError, clientTimeout, other, tls, other}
            << QStringList{QStringLiteral("m1, 74001"), QStringLiteral("m1, 95002")};
        QTest::newRow("client errors and others")
            << QList<QJsonObject>{other, clientError} << QStringList{QStringLiteral("m1"), QStringLiteral("m1")};
        QJsonObject noMessage = timeout;
        noMessage.insert(QStringLiteral("error"), QJsonObject());
        QTest::newRow("without message joins no group") << QList<QJsonObject>{noMessage, other} << QStringList{QStringLiteral("m1")};
    }

    void representativeFailures()
    {
        QFETCH(QList<QJsonObject>, failures);
        QFETCH(QStringList, expected);
        QCOMPARE(messages(zatra::representativeFailures(failures)), expected);
    }

    void backupPageHosts_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("hosts");
        const std::vector<std::string> two{"https://a.example", "https://b.example:8443"};
        const QString page = QString::fromStdString(devserver::backupPageBody(two));
        QTest::newRow("split across markup") << page
                                             << QStringList{QStringLiteral("https://a.example"), QStringLiteral("https://b.example:8443")};
        QTest::newRow("twice, repeats dropped")
            << page + page << QStringList{QStringLiteral("https://a.example"), QStringLiteral("https://b.example:8443")};
        const QString open = QStringLiteral("emF0cmFodWJz"); // base64 of the marker words
        const QString close = QStringLiteral("L3phdHJhaHVicw==");
        QString escaped = QString::fromStdString(devserver::encipherForApp("https://c.example"));
        escaped.replace(QLatin1Char('A'), QStringLiteral("\\u0041"));
        QTest::newRow("unicode escapes and entities")
            << open + QStringLiteral("&#32;") + escaped + close << QStringList{QStringLiteral("https://c.example")};
        QTest::newRow("undecipherable: one empty host") << open + QStringLiteral("!!") + close << QStringList{QString()};
        QTest::newRow("no markers") << QStringLiteral("<p>nothing</p>") << QStringList{};
        QTest::newRow("250 KB of nested tags between markers: passed over")
            << open + QStringLiteral("<i>").repeated(83000) + close + page
            << QStringList{QStringLiteral("https://a.example"), QStringLiteral("https://b.example:8443")};
    }

    void backupPageHosts()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, hosts);
        QCOMPARE(hosts::hostsFromBackupPage(body, QStringLiteral("zatrahubs"), QStringLiteral("/zatrahubs")), hosts);
    }

    void allDeadThenTheBackupPageIsRead()
    {
        startServer();
        const QString live = m_hosts[5];
        const QString page = m_hosts[6] + QStringLiteral("/backup/page");
        m_api->server().script("/backup/page", answer(devserver::backupPageBody({"https://u@evil.example", live.toStdString()})));
        QVERIFY(m_api->writeSettings({{QStringLiteral("apiHosts"), QJsonArray{m_hosts[7]}},
                                      {QStringLiteral("backupPages"), QJsonArray{page}},
                                      {QStringLiteral("channelHosts"), QJsonObject()}}));
        m_api->server().script("/light/link", answer("{\"ok\":1}"), port(7));
        const QString dead = test::closedPortHost();
        hostState().workingHostList = {dead, tlsFailureHost()};
        QList<QJsonObject> errors;
        bool failed = false;
        test::await(discoverHosts({}, [&](QList<QJsonObject> f) {
            errors = f;
            failed = true;
        }));
        QVERIFY(!failed);
        QCOMPARE(hostState().chosenHost, live);
        QVERIFY(hostState().workingHostList.contains(live));
        QVERIFY(!hostState().workingHostList.contains(QStringLiteral("https://u@evil.example")));
        QCOMPARE(reports().size(), size_t(1));
        const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(reports().front().body)).object();
        const QJsonArray invalid = report.value(QStringLiteral("hub_invalid")).toArray();
        QCOMPARE(invalid.size(), 4); // both working hosts, the built-in hub, the refused page host
        QCOMPARE(invalid.at(0).toString(), dead);
        QCOMPARE(report.value(QStringLiteral("error_type")).toArray().at(1).toString(), QStringLiteral("TlsException"));
        QVERIFY(report.value(QStringLiteral("msg")).toArray().at(2).isNull()); // no mark: no raw failure
        QCOMPARE(report.value(QStringLiteral("error_type")).toArray().at(3).toString(), QStringLiteral("FormatException"));
        // Only the live page host among the page's hosts was asked.
        std::set<int> asked;
        for (const auto &request : m_api->server().requestsTo("/light/link")) asked.insert(request.port);
        QCOMPARE(asked, (std::set<int>{port(5), port(7)}));
    }

    // Only the first 64 hosts of a page are taken; one trailing "/" is trimmed.
    void aPageOfTenThousandHostsIsTakenUpToItsSixtyFourth()
    {
        startServer();
        std::vector<std::string> listed;
        // Ports nothing listens on: each refuses at once.
        for (int i = 1; i <= 63; ++i) listed.push_back("https://127.0.0.1:" + std::to_string(i));
        listed.push_back(m_hosts[5].toStdString() + "/");
        for (int i = 0; i < 10000 - 64; ++i) listed.push_back("https://after" + std::to_string(i) + ".invalid");
        listed.push_back(m_hosts[6].toStdString()); // live, but past the cap
        m_api->server().script("/backup/page", answer(devserver::backupPageBody(listed)));
        QVERIFY(m_api->writeSettings({{QStringLiteral("apiHosts"), QJsonArray()},
                                      {QStringLiteral("backupPages"), QJsonArray{m_hosts[7] + QStringLiteral("/backup/page")}},
                                      {QStringLiteral("channelHosts"), QJsonObject()}}));
        test::await(discoverHosts({}));
        // Chosen in its step, or (on a slow machine) late, once its answer comes.
        QTRY_COMPARE(hostState().chosenHost, m_hosts[5]);
        QCOMPARE(hostState().hostTestResults.size(), 64);
        QVERIFY(!hostState().hostTestResults.contains(m_hosts[6]));
        QVERIFY(!hostState().workingHostList.contains(QStringLiteral("https://after0.invalid")));
        std::set<int> asked;
        for (const auto &request : m_api->server().requestsTo("/light/link")) asked.insert(request.port);
        QCOMPARE(asked, std::set<int>{port(5)});
    }

    void anOverCapBackupPageYieldsNoHosts()
    {
        startServer();
        devserver::ScriptedAnswer big;
        big.streamBytes = 64 * 1024 * 1024;
        big.streamChunked = true;
        big.contentType = "text/html";
        m_api->server().script("/backup/big", big);
        QVERIFY(test::await(fetchBackupPage(m_hosts[1] + QStringLiteral("/backup/big"))).isEmpty());
        QTRY_COMPARE(m_api->server().streams().cutShort, 1);
        QCOMPARE(m_api->server().streams().finished, 0);
    }

    void allDeadGivesRepresentativeFailures()
    {
        startServer();
        const QString dead = test::closedPortHost();
        hostState().workingHostList = {dead, tlsFailureHost()};
        QList<QJsonObject> errors;
        test::await(discoverHosts({}, [&](QList<QJsonObject> f) { errors = f; }));
        QVERIFY(!hostState().apiHostKnown);
        QCOMPARE(hostState().chosenHost, dead); // requests go to the first host all the same
        QCOMPARE(errors.size(), 2);
        QVERIFY(isConnectionFailure(errors[0]));
        QCOMPARE(failureGroup(errors[1]), FailureGroup::Tls);
        QVERIFY(reports().empty());
    }

    void reportedHubsReplaceTheListAfterTheyWin()
    {
        startServer();
        // The devserver's reply is fixed at start; a script names the hubs of this run.
        m_api->server().script(
            "/api/v2/domain/report",
            answer(QStringLiteral(
                       "{\"status\":\"ok\",\"hub\":[\"%1/\",\"http://plain.example\",\"\"],\"needle\":[\"https://notes.example/n\"]}")
                       .arg(m_hosts[3])
                       .toStdString()));
        m_api->server().script("/light/link", answer("{\"mark\":1}", std::chrono::milliseconds(300)), port(3));
        // A hanging hub gives a slow machine's late answer of the known host a step to be seen in.
        hang(8);
        QVERIFY(m_api->writeSettings({{QStringLiteral("apiHosts"), QJsonArray{m_hosts[8]}},
                                      {QStringLiteral("backupPages"), QJsonArray()},
                                      {QStringLiteral("channelHosts"), QJsonObject()}}));
        hostState().workingHostList = {m_hosts[0]};
        test::await(discoverHosts({}));
        QCOMPARE(hostState().workingNeedleList, QStringList{QStringLiteral("https://notes.example/n")});
        QCOMPARE(hostState().storedNeedleList, hostState().workingNeedleList);
        // The old host stays (sorted first: it answered) until a reported hub wins the re-test.
        QCOMPARE(hostState().storedHostList, (QStringList{m_hosts[0], m_hosts[3]}));
        QCOMPARE(hostState().chosenHost, m_hosts[0]);
        QTRY_COMPARE(hostState().chosenHost, m_hosts[3]);
        QTRY_COMPARE(hostState().storedHostList, QStringList{m_hosts[3]});
        QTRY_COMPARE(m_storage->values.size(), 2);

        // Written and read back; an unreadable keyring leaves the lists alone.
        hostState().storedHostList.clear();
        hostState().storedNeedleList.clear();
        hostState().workingHostList = {m_hosts[9]};
        test::await(loadStoredHostLists());
        QCOMPARE(hostState().storedHostList, QStringList{m_hosts[3]});
        QCOMPARE(hostState().workingHostList, (QStringList{m_hosts[3], m_hosts[9]}));
        QCOMPARE(hostState().storedNeedleList, QStringList{QStringLiteral("https://notes.example/n")});
        m_storage->failing = true;
        hostState().storedHostList = {QStringLiteral("https://kept.example")};
        test::await(loadStoredHostLists());
        QCOMPARE(hostState().storedHostList, QStringList{QStringLiteral("https://kept.example")});
    }

    void retryRunsEverySixtySecondsWhileNoHostIsKnown()
    {
        startServer();
        m_root = std::make_unique<QWidget>();
        AppConfig::navigatorKey().navigator = m_root.get();
        test::FakeCoreSeam seam;
        hostState().workingHostList = {test::closedPortHost()};
        QObject home;
        startHostRetryTimer(&home);
        QTRY_VERIFY(hostState().lastDiscoveryStart.has_value() && !hostState().hostRetryRunning);
        QVERIFY(!hostState().hostRetryRunning);
        QCOMPARE(seam.count("showNetworkProblemPrompt"), 0); // silent
        QCOMPARE(seam.count("showRetryLoading"), 0);

        // The next tick finds the live host and the timer ends.
        hostState().workingHostList.append(m_hosts[1]);
        QTRY_VERIFY(hostState().apiHostKnown);
        QCOMPARE(hostState().chosenHost, m_hosts[1]);
        QTRY_VERIFY(!hostState().hostRetryRunning);
        QTRY_VERIFY(home.findChildren<QTimer *>(QStringLiteral("hostRetryTimer")).isEmpty());

        // A visible retry while one runs returns at once, without a dialog.
        hostState().hostRetryRunning = true;
        test::await(retryHostDiscovery());
        QCOMPARE(seam.count("showRetryLoading"), 0);
        hostState().hostRetryRunning = false;
        hostState().workingHostList = {test::closedPortHost()};
        test::await(retryHostDiscovery());
        QCOMPARE(seam.count("showRetryLoading"), 1);
        QCOMPARE(seam.count("showNetworkProblemPrompt"), 1);
        QVERIFY(!hostState().hostRetryRunning);
    }

    // A heartbeat whose connection drops under it is sent once more a second later: one lost answer
    // still finds the host, a second one fails it.
    void aDroppedHeartbeatIsSentOnceMore_data()
    {
        QTest::addColumn<int>("drops");
        QTest::addColumn<bool>("answered");
        QTest::newRow("one lost answer") << 1 << true;
        QTest::newRow("two lost answers") << 2 << false;
    }
    void aDroppedHeartbeatIsSentOnceMore()
    {
        QFETCH(int, drops);
        QFETCH(bool, answered);
        startServer();
        devserver::ScriptedAnswer lost = answer("{\"mark\":1}");
        lost.closeWithoutAnswerTimes = drops;
        m_api->server().script("/light/link", lost);
        const std::optional<QJsonObject> reply = test::await(heartbeatHost(m_hosts[0]));
        QVERIFY(reply);
        QCOMPARE(reply->contains(QStringLiteral("mark")), answered);
        QCOMPARE(m_api->server().requestsTo("/light/link").size(), size_t(2));
    }

    // A search that ends without a host starts the home page's retry, which the page could not start
    // while the host was known.
    void aSearchEndingWithoutAHostStartsTheRetry()
    {
        startServer();
        m_root = std::make_unique<QWidget>();
        AppConfig::navigatorKey().navigator = m_root.get();
        hostState().apiHostKnown = true;
        QObject home;
        startHostRetryTimer(&home);
        QVERIFY(home.findChildren<QTimer *>(QStringLiteral("hostRetryTimer")).isEmpty());
        // The host is lost; a search with nothing to try ends at once without one.
        hostState().apiHostKnown = false;
        hostState().workingHostList = {};
        test::await(discoverHosts({}, {}));
        QCOMPARE(home.findChildren<QTimer *>(QStringLiteral("hostRetryTimer")).size(), 1);
        hostState().workingHostList = {m_hosts[0]};
        QTRY_VERIFY(hostState().apiHostKnown);
        QTRY_VERIFY(home.findChildren<QTimer *>(QStringLiteral("hostRetryTimer")).isEmpty());
    }

    // A retry still walking its sources when another run finds a host ends as
    // done: its dialog closes, the flag clears, no failure is shown.
    void aRetryOvertakenByAnotherRunEndsAsDone()
    {
        startServer();
        m_root = std::make_unique<QWidget>();
        AppConfig::navigatorKey().navigator = m_root.get();
        test::FakeCoreSeam seam;
        // The retry's only source is a needle page that does not answer before its limit (6 s here).
        devserver::ScriptedAnswer slowPage = answer("{}", std::chrono::seconds(12));
        slowPage.acceptUnsigned = true;
        m_api->server().script("/needle", slowPage);
        hostState().workingHostList = {};
        hostState().workingNeedleList = {m_hosts[0] + QStringLiteral("/needle")};
        QCoro::Task<> retry = retryHostDiscovery();
        QVERIFY(hostState().hostRetryRunning);

        hostState().workingHostList = {m_hosts[1]};
        test::await(discoverHosts({}, {}));
        QVERIFY(hostState().apiHostKnown);
        test::await(std::move(retry));
        QCOMPARE(seam.count("finishHostRetry"), 1);
        QCOMPARE(seam.count("closeLoading"), 1);
        QCOMPARE(seam.count("showNetworkProblemPrompt"), 0);
        QVERIFY(!hostState().hostRetryRunning);
    }

    void resumeSearchKeepsTheManualHost()
    {
        startServer();
        m_api->server().script("/light/link", answer("{\"mark\":1}", std::chrono::milliseconds(200)), port(0));
        AppContext::preferences()->setString(QStringLiteral("host"), m_hosts[0]);
        hostState().chosenHost = m_hosts[0];
        hostState().apiHostKnown = true;
        hostState().workingHostList = {m_hosts[0], m_hosts[1]};
        // Before any search the first read sets the start, so an interval skips it.
        appConfig().remoteConfig.insert(QStringLiteral("domain_check_period"), QStringLiteral("5"));
        test::await(recheckHostsOnResume());
        QVERIFY(m_api->server().requestsTo("/light/link").empty());
        appConfig().remoteConfig.insert(QStringLiteral("domain_check_period"), QStringLiteral("0"));
        test::await(recheckHostsOnResume());
        QCOMPARE(hostState().chosenHost, m_hosts[0]);  // the faster host won, then the manual one came back
        QVERIFY(hostState().storedHostList.isEmpty()); // manual: winners stay out of the stored list
    }
};

ZATRA_TEST_MAIN(TstHostDiscovery)
#include "tst_host_discovery.moc"
