// What the API client puts on the wire: how many requests, on which
// connections, for how long, and which redirects it follows.
#include "analytics/analytics_recorder.h"
#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "support/api_test_server.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

using namespace zatra;
using namespace std::chrono_literals;

namespace {

// A plain-HTTP server on loopback that counts connections and requests and
// answers each with "{}" (or stays silent), keeping the connection open
// unless the request asks to close it.
class WireFixture : public QObject {
public:
    // Read again for every request, so it can be switched at any time. A silent server still
    // counts the connection and records the request, but it writes nothing and leaves the socket
    // open, so the client's own time limit has to end the call.
    bool silent = false;
    // Total accepted so far. It does not drop when a connection closes; openConnections() gives
    // the current number.
    int connections = 0;
    QList<QByteArray> requests; // method and target, as received

    WireFixture()
    {
        // No port is named, so the system picks a free one and base() reads it back.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting clients, so the queue is
            // emptied in a loop.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                sockets.append(socket);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    int openConnections() const
    {
        int open = 0;
        // A socket that was deleted leaves a null QPointer and counts as closed.
        for (const auto &socket : sockets) open += socket && socket->state() == QAbstractSocket::ConnectedState;
        return open;
    }
    // As a server that dropped its idle connections would.
    void closeAll()
    {
        // abort() closes at once, without waiting for unsent data, and the client gets no notice
        // in HTTP terms.
        for (const auto &socket : sockets)
            if (socket) socket->abort();
    }

private:
    // TCP delivers a stream, so one readyRead may carry half a request or two of them. Bytes
    // collect per socket, and the loop takes out each complete request, leaving the rest for the
    // next signal.
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers[socket];
        buffer += socket->readAll();
        qsizetype end;
        while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = buffer.left(end);
            qsizetype length = 0;
            // The 15 skips the characters of "content-length:", and trimmed() removes the "\r"
            // left over from splitting at "\n". Without the header the length stays 0, as for a
            // GET.
            for (const QByteArray &line : head.split('\n'))
                if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
            // The body is not all here yet, so the buffer stays untouched and the head is parsed
            // again on the next signal. With a head of 80 bytes and a body of 16, nothing is
            // recorded before 80 + 4 + 16 = 100 bytes have arrived.
            if (buffer.size() < end + 4 + length) return;
            buffer.remove(0, end + 4 + length);
            const QList<QByteArray> words = head.split(' ');
            // value() yields an empty array for a missing word, so a malformed request line does
            // not stop the test program.
            requests.append(words.value(0) + ' ' + words.value(1));
            if (silent) continue;
            const bool close = head.toLower().contains("connection: close");
            socket->write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n")
                          + (close ? "Connection: close\r\n" : "") + "\r\n{}");
            // disconnectFromHost() sends what is still queued before closing; abort() could lose
            // the answer written just above.
            if (close) socket->disconnectFromHost();
        }
    }

    QTcpServer server;
    // QPointer turns null when a socket is deleted, so counting and closing never touch a dead
    // object.
    QList<QPointer<QTcpSocket>> sockets;
    QHash<QTcpSocket *, QByteArray> buffers;
};

// The default 307 tells a client to repeat the same method and body at the new address, which
// makes it the telling status for checking that a POST is not repeated.
devserver::ScriptedAnswer redirectTo(const std::string &location, int status = 307)
{
    devserver::ScriptedAnswer a;
    a.status = status;
    a.body = "{}";
    a.headers = {{"Location", location}};
    return a;
}

} // namespace

// Two kinds of server are used. m_api serves scripted answers over HTTPS and records requests per
// path; WireFixture speaks bare HTTP, where connections can be counted and dropped by hand. Tests
// that need the second one call useHost() to point the client away from the first.
class TstApiWire : public QObject {
    Q_OBJECT
public:
    // Set in the constructor so that it is in place before the first test function runs. Time
    // limits in these tests are compared through scaledMs() for the same reason.
    TstApiWire() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

private Q_SLOTS:
    void initTestCase()
    {
        devserver::ServerOptions options;
        // The extra HTTPS port gives redirects() a second place to point at. It is given as 0
        // here, and the test reads the port from extraHttpsPorts().
        options.extraHttpsPorts = {0};
        m_api = std::make_unique<test::ApiTestServer>(options);
        QString error;
        QVERIFY2(m_api->start(&error), qPrintable(error));
    }

    // Runs before every data row. The reset comes first because the following lines build on the
    // emptied state, and the client is created last, once analytics, the device id and the host
    // are settled.
    void init()
    {
        test::resetAppState();
        // Registration is asynchronous, so the next line waits until the service can be used.
        locator().registerSingletonAsync<AnalyticsService>(&AnalyticsService::create);
        QVERIFY(test::waitUntil([] { return locator().isReadyNow<AnalyticsService>(); }));
        platform::AnalyticsRecorder::instance().clear();
        appContext().deviceId = QStringLiteral("device-1");
        m_api->useAsChosenHost();
        m_api->server().clearScripts();
        // The server lives through the whole run, so recorded requests would otherwise add up
        // across rows and break the exact counts.
        m_api->server().clearRequests();
        m_client = std::make_unique<ApiClient>();
    }
    // Each row gets a new client, so no kept-alive connection leaks into the next row's connection
    // counts.
    void cleanup() { m_client.reset(); }
    void cleanupTestCase() { m_api.reset(); }

    // A connection closed without an answer is not sent again, GET or POST.
    void closedConnectionIsOneRequest_data()
    {
        QTest::addColumn<bool>("post");
        QTest::newRow("GET") << false;
        QTest::newRow("signed POST") << true;
    }
    void closedConnectionIsOneRequest()
    {
        QFETCH(bool, post);
        devserver::ScriptedAnswer hangUp;
        hangUp.closeWithoutAnswer = true;
        m_api->server().script("/hang", hangUp);
        const QJsonObject result = post ? test::await(m_client->apiPost(QStringLiteral("/hang"), OrderedJsonObject{{"password", "x"}}))
                                        : test::await(m_client->apiGet(QStringLiteral("/hang")));
        QCOMPARE(result.value("error").toObject().value("error_code").toString(), api::code::clientError);
        // The error code alone would look the same after a retry; the count on the server shows
        // that there was none.
        QCOMPARE(int(m_api->server().requestsTo("/hang").size()), 1);
    }

    // Silence ends at the caller's limit, or at 30 s without one; the limit is never cut short.
    void timeLimits_data()
    {
        QTest::addColumn<bool>("post");
        QTest::addColumn<int>("givenMs"); // 0: none
        QTest::newRow("GET, default") << false << 0;
        QTest::newRow("POST, default") << true << 0;
        QTest::newRow("GET, 15 s") << false << 15000;
        QTest::newRow("POST, 15 s") << true << 15000;
    }
    void timeLimits()
    {
        QFETCH(bool, post);
        QFETCH(int, givenMs);
        WireFixture fixture;
        fixture.silent = true;
        useHost(fixture.base());
        GetOptions get;
        PostOptions postOptions;
        // With 0 both options keep their defaults, which is what the default rows measure.
        if (givenMs) get.timeout = postOptions.timeout = std::chrono::milliseconds(givenMs);
        const qint64 limitMs = scaledMs(givenMs ? givenMs : 30000);

        QElapsedTimer clock;
        clock.start();
        const QJsonObject result = post ? test::await(m_client->apiPost(QStringLiteral("/quiet"), {}, postOptions))
                                        : test::await(m_client->apiGet(QStringLiteral("/quiet"), get));
        // Only the lower bound is measured, so a slow machine cannot fail it. The error code below
        // shows that the call ended by timeout and not for another reason.
        QVERIFY2(clock.elapsed() >= limitMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(result.value("error").toObject().value("error_code").toString(), api::code::requestTimeout);
        QCOMPARE(fixture.requests.size(), 1);
    }

    // Neither refresh stays "in flight" when the server accepts and stays silent.
    void silentServerLeavesNothingInFlight()
    {
        WireFixture fixture;
        fixture.silent = true;
        useHost(fixture.base());
        hostState().apiHostKnown = true;
        auto client = std::make_shared<ApiClient>();
        locator().registerSingleton<ApiClient>(client);

        QVERIFY(!test::await(refreshServerConfig()).ok());
        QVERIFY(!client->inFlight().value(QStringLiteral("config")));
        LocaleService locale;
        test::await(locale.loadServerTranslations(QStringLiteral("en")));
        QVERIFY(!client->inFlight().value(QStringLiteral("translation")));
        // One request from each refresh, which shows that both really reached the server before
        // their flags were checked.
        QCOMPARE(fixture.requests.size(), 2);
    }

    void redirects_data()
    {
        QTest::addColumn<bool>("post");
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<QString>("to");     // "same", "other host", "plain http"
        QTest::addColumn<QString>("reason"); // empty: the landing page answers
        QTest::newRow("GET, same host") << false << false << "same" << QString();
        QTest::newRow("GET, other host") << false << false << "other host"
                                         << "Exception: Host changed";
        QTest::newRow("GET, plain http") << false << false << "plain http"
                                         << "Exception: Host changed";
        QTest::newRow("absolute GET, other host") << false << true << "other host"
                                                  << "Exception: Redirect refused";
        QTest::newRow("POST, other host") << true << false << "other host"
                                          << "Exception: Host changed";
        QTest::newRow("POST, same host is not sent again") << true << false << "same" << QString();
    }
    // /jump answers with a redirect to /landed on the chosen target. "Other host" is the same test
    // server on its extra HTTPS port, so requests to /landed are recorded there whichever target
    // was taken.
    void redirects()
    {
        QFETCH(bool, post);
        QFETCH(bool, absolute);
        QFETCH(QString, to);
        QFETCH(QString, reason);
        devserver::Server &server = m_api->server();
        QString target = m_api->httpsBase();
        if (to == "other host") target = m_api->httpsBase(server.extraHttpsPorts().front());
        if (to == "plain http") target = m_api->httpBase();
        server.script("/jump", redirectTo((target + "/landed").toStdString()));
        devserver::ScriptedAnswer landed;
        landed.body = R"({"landed":1})";
        landed.acceptUnsigned = true;
        server.script("/landed", landed);

        GetOptions options;
        options.absolute = absolute;
        const QString path = absolute ? m_api->httpsBase() + "/jump" : QStringLiteral("/jump");
        const QJsonObject result = post ? test::await(m_client->apiPost(path, OrderedJsonObject{{"password", "x"}}))
                                        : test::await(m_client->apiGet(path, options));
        const QJsonObject error = result.value("error").toObject();
        // There are three outcomes: a refused redirect gives an error with a reason, a POST
        // redirected to the same host gets the 307 itself back as its error, and a GET to the same
        // host returns the landing page's data.
        if (!reason.isEmpty()) {
            QCOMPARE(error.value("reason").toString(), reason);
            QCOMPARE(error.value("error_code").toString(), api::code::other);
        } else if (post) {
            QCOMPARE(error.value("code").toInt(), 307);
        } else {
            QCOMPARE(result.value("data").toObject().value("landed").toInt(), 1);
        }
        // The conditional applies to the whole && expression: 1 for a followed GET, 0 for all
        // other rows. The zero matters most for POST, as it shows that the body did not travel to
        // the new address.
        QCOMPARE(int(server.requestsTo("/landed").size()), !post && reason.isEmpty() ? 1 : 0);
        QCOMPARE(int(server.requestsTo("/jump").size()), 1);
    }

    void getsShareAConnectionPostsDoNot()
    {
        WireFixture fixture;
        useHost(fixture.base());
        // Each call is awaited before the next starts, so the connection is free again and three
        // GETs need just one.
        for (int i = 0; i < 3; ++i) QVERIFY(!test::await(m_client->apiGet(QStringLiteral("/g"))).contains("error"));
        QCOMPARE(fixture.connections, 1);
        for (int i = 0; i < 2; ++i) QVERIFY(!test::await(m_client->apiPost(QString())).contains("error"));
        // The GET connection plus one for each of the two POSTs: 1 + 2 = 3.
        QCOMPARE(fixture.connections, 3);
        QCOMPARE(fixture.requests.last(), QByteArray("POST /")); // the empty path is the root
        // The idle GET connection goes after a few seconds (scaled here).
        QTRY_COMPARE(fixture.openConnections(), 0);
    }

    void staleConnectionIsTriedOnceOnANewOne()
    {
        WireFixture fixture;
        useHost(fixture.base());
        QVERIFY(!test::await(m_client->apiGet(QStringLiteral("/first"))).contains("error"));
        // The server drops the idle connection just as the next request goes out on it.
        fixture.closeAll();
        // This runs straight after the abort, so the client may still take the old connection for
        // a usable one.
        const QJsonObject result = test::await(m_client->apiGet(QStringLiteral("/second")));
        QVERIFY2(!result.contains("error"), QJsonDocument(result).toJson().constData());
        QCOMPARE(fixture.connections, 2);
        // One entry for /first and one for /second: the attempt on the dropped connection never
        // reached serve(), so trying again did not make the server see the request twice.
        QCOMPARE(fixture.requests.size(), 2);
        QVERIFY(fixture.requests.at(1).startsWith("GET /second"));
    }

    // Over TLS on a kept-alive connection: one dropped while idle is replaced
    // before the request goes out; one dropped after the server read the
    // request is the call's failure, never a second send.
    void keptAliveConnectionDropped_data()
    {
        QTest::addColumn<bool>("whileIdle");
        QTest::newRow("while idle: a new connection") << true;
        QTest::newRow("after the request: not sent again") << false;
    }
    void keptAliveConnectionDropped()
    {
        QFETCH(bool, whileIdle);
        devserver::Server &server = m_api->server();
        QVERIFY(!test::await(m_client->apiGet(QStringLiteral("/health"))).contains("error"));
        // Kept for two uses: it tells dropConnection() which connection to end, and its client
        // port identifies that connection later.
        const devserver::RecordedRequest first = server.requestsTo("/health").front();
        devserver::ScriptedAnswer answer;
        answer.body = "{}";
        answer.closeWithoutAnswer = !whileIdle;
        server.script("/second", answer);
        if (whileIdle) QVERIFY(server.dropConnection(first));
        const QJsonObject result = test::await(m_client->apiGet(QStringLiteral("/second")));
        const std::vector<devserver::RecordedRequest> second = server.requestsTo("/second");
        QCOMPARE(int(second.size()), 1);
        // An equal client port means the same connection was used again. That is expected when the
        // drop comes after the request, and a different port when it came while idle.
        QCOMPARE(second.front().clientPort == first.clientPort, !whileIdle);
        const QString code = result.value("error").toObject().value("error_code").toString();
        QCOMPARE(code, whileIdle ? QString() : api::code::clientError);
        QCOMPARE(result.contains("error"), !whileIdle);
    }

    // The app's services outlive its application object: a connection idle at
    // the quit must close while the application still exists (closed after
    // it, a TLS socket reaches for the TLS backend that went with it).
    void aQuitWithAnIdleTlsConnectionEndsCleanly()
    {
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Makes any Qt warning abort the program, so a warning during shutdown shows up as an
        // abnormal exit instead of passing unnoticed.
        environment.insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
        program.setProcessEnvironment(environment);
        program.start(test::TestEnvironment::buildDir() + QStringLiteral("/tests/quit_with_idle_connection"));
        // False also when the program could not be started, so errorString() tells that apart from
        // a timeout.
        QVERIFY2(program.waitForFinished(test::conditionTimeoutMs), qPrintable(program.errorString()));
        const QByteArray output = program.readAll();
        // The exit code means something only after a normal exit, so both are checked. The merged
        // output becomes the failure message.
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, output.constData());
    }

private:
    // Sets both the choice and the list, so the client is left with no other listed host to turn
    // to.
    static void useHost(const QString &host)
    {
        hostState().chosenHost = host;
        hostState().workingHostList = {host};
    }

    // Shared by all tests, while m_client is replaced for each row.
    std::unique_ptr<test::ApiTestServer> m_api;
    std::unique_ptr<ApiClient> m_client;
};

ZATRA_TEST_MAIN(TstApiWire)
#include "tst_api_wire.moc"
