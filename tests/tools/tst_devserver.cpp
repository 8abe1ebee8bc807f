/*
 * Tests a local HTTP and HTTPS server from the outside: listeners, generated certificates,
 * signature checks, scripted answers and the command line. One server, built in initTestCase over
 * m_state, serves the cases that need no special options; others start their own, many over the
 * same folder so that they share its CA. Requests mostly go through request(), which blocks on a
 * local event loop and returns a plain Response. The shared server keeps scripts and recorded
 * requests from case to case, so the case that counts its requests clears the record first.
 */
#include "devserver/dev_server.h"
#include "devserver/local_ca.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <csignal>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The files that make up a usable state folder. repairsDamagedState copies them before spoiling
// one, and secondServerReusesCertificates compares them byte for byte.
const QStringList stateFiles = {"ca.pem", "ca-key.pem", "server.pem", "server-key.pem"};
// A read that will come: generous, as a loaded machine is slow.
constexpr int readBoundMs = 20000;

// A copy of what the reply held, so nothing here refers to the reply or its manager once request()
// has returned. The status stays 0 when the server sent no status line, which
// scriptedDelayAndHangUp relies on.
struct Response {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QString reason;
    QByteArray contentType;
    QByteArray body;
    QList<QSslError> sslErrors;
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray describe() const
    {
        return QStringLiteral("error %1 (%2), status %3, body %4")
            .arg(int(error))
            .arg(errorString)
            .arg(status)
            .arg(QString::fromUtf8(body))
            .toUtf8();
    }
    // The content type must match exactly, so "application/json; charset=utf-8" would not pass. A
    // body that is not JSON parses to an empty object, whose status is not "ok".
    bool healthy() const
    {
        return error == QNetworkReply::NoError && status == 200 && contentType == "application/json"
               && QJsonDocument::fromJson(body).object().value("status").toString() == "ok";
    }
};

// A manager per request: its connection cache would otherwise reuse a
// connection verified under another trust configuration.
Response request(const QByteArray &verb, const QUrl &url, const QString &trustedCaPath = {}, const QByteArray &body = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest req(url);
    if (!trustedCaPath.isEmpty()) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // This replaces the default CA list instead of adding to it, so a certificate signed by a
        // system CA would not be accepted here. A file that cannot be read gives an empty list,
        // and the handshake then fails.
        config.setCaCertificates(QSslCertificate::fromPath(trustedCaPath));
        req.setSslConfiguration(config);
    }
    // An empty body means a request without a body and without a content type; a present but empty
    // body cannot be sent through this helper.
    if (!body.isEmpty()) req.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    QNetworkReply *reply = body.isEmpty() ? manager.sendCustomRequest(req, verb) : manager.sendCustomRequest(req, verb, body);
    // The reply is also a child of the manager. Declared after it, this owner goes first and takes
    // the reply out of the manager's children, so it is not deleted twice.
    std::unique_ptr<QNetworkReply> owner(reply);

    Response response;
    // The errors are noted but not ignored, so the handshake still fails and the reply ends with
    // SslHandshakeFailedError, as the rejection tests expect.
    QObject::connect(reply, &QNetworkReply::sslErrors, [&response](const QList<QSslError> &errors) { response.sslErrors = errors; });
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(10000);
    // The loop is entered only for a reply still under way: a finished signal that had already
    // gone by would leave nothing but the guard to end the wait.
    if (!reply->isFinished()) loop.exec();
    if (!reply->isFinished()) {
        reply->abort();
        // abort() makes the reply report a cancelled operation. Setting the error by hand lets a
        // test tell that the time ran out.
        response.error = QNetworkReply::TimeoutError;
        response.errorString = "no reply within 10 s";
        return response;
    }
    response.error = reply->error();
    response.errorString = reply->errorString();
    // An attribute that was never set converts to 0, so a connection closed without an answer
    // reads as status 0.
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    return response;
}

QUrl url(const QString &scheme, const QString &host, int port, const QString &path)
{
    return QUrl(QStringLiteral("%1://%2:%3%4").arg(scheme, host).arg(port).arg(path));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing file and an empty one both give an empty array. A caller that compares two reads
    // must also check that there was something to read.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Whether this process holds a listening TCP socket on that port. A freed
// port cannot show it: a program beside the test may take it at once, or a
// connection to it may be given it as its own source port and meet itself.
bool listeningHere(int port)
{
    // The kernel's tables list sockets of other processes too. So the inode numbers of this
    // process's own sockets are gathered first, and a listening entry counts only when its inode
    // is among them.
    QSet<QByteArray> sockets;
    // The links of sockets lead to no file on disk, and without QDir::System the listing would
    // leave such links out.
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = QStringLiteral("/proc/self/fd/%1").arg(fd).toLatin1();
        // readlink writes no closing zero and returns -1 on failure, for instance for a descriptor
        // closed since the listing. The length is therefore passed on explicitly, and a failure
        // becomes an empty link.
        const ssize_t size = ::readlink(path.constData(), target, sizeof target - 1);
        const QByteArray link(target, size > 0 ? size : 0);
        // "socket:[12345]" has 14 characters: 8 are skipped and 14 - 9 = 5 are taken, which leaves
        // 12345 without the closing bracket.
        if (link.startsWith("socket:[")) sockets.insert(link.mid(8, link.size() - 9));
    }
    for (const char *table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        const QList<QByteArray> lines = readFile(QLatin1String(table)).split('\n');
        for (const QByteArray &line : lines.mid(1)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            const QList<QByteArray> fields = line.simplified().split(' ');
            // State 0A is a listening socket. The size check also drops the empty text after the
            // last line break, and makes field 9, the inode, present for the lookup below.
            if (fields.size() < 10 || fields.at(3) != "0A") continue;
            // The port is the hexadecimal part after the last colon: 0100007F:1F90 gives 1F90,
            // which is 8080.
            const int localPort = fields.at(1).mid(fields.at(1).lastIndexOf(':') + 1).toInt(nullptr, 16);
            if (localPort == port && sockets.contains(fields.at(9))) return true;
        }
    }
    return false;
}

int freePort()
{
    QTcpServer probe;
    // The system picks the port, and the probe lets it go on return so that the server under test
    // can bind it. Nothing reserves it from then on, so it should be used at once; 0 means that no
    // port could be bound.
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// Listener and CA cases send unsigned requests.
devserver::ServerOptions optionsFor(const QString &stateDir)
{
    devserver::ServerOptions options;
    options.stateDir = stateDir.toStdString();
    options.verifySignatures = false;
    return options;
}

// Re-signs dir/file with the stored CA key so it expires `days` from now;
// the rest of the certificate stays as it was.
bool resignWithCaKey(const QString &dir, const QString &file, long days)
{
    const QByteArray certPath = QDir(dir).filePath(file).toLocal8Bit();
    const QByteArray keyPath = QDir(dir).filePath("ca-key.pem").toLocal8Bit();
    FILE *in = std::fopen(certPath.constData(), "r");
    // Failures are carried along as null pointers instead of returning early. The checks below
    // stop the work, and both free functions accept null, so the one way out releases whatever was
    // read.
    X509 *cert = in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
    if (in) std::fclose(in);
    in = std::fopen(keyPath.constData(), "r");
    EVP_PKEY *key = in ? PEM_read_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    if (in) std::fclose(in);

    // With days = -1 the certificate runs from 11 days ago to yesterday, with days = 1 from 9 days
    // ago to tomorrow. The start moves too, so the period stays ten days long and in order.
    // Signing comes last because the signature covers the dates.
    bool ok = cert && key && X509_gmtime_adj(X509_getm_notBefore(cert), (days - 10) * 86400)
              && X509_gmtime_adj(X509_getm_notAfter(cert), days * 86400) && X509_sign(cert, key, EVP_sha256()) > 0;
    // The file is opened for writing only after signing has worked, as opening it empties it.
    FILE *out = ok ? std::fopen(certPath.constData(), "w") : nullptr;
    ok = out && PEM_write_X509(out, cert) == 1;
    if (out) std::fclose(out);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// Signing as the service's rule states it, independently of both the app and
// the devserver: the target (or the sorted body) with its timestamp, the
// eleven replacements one after another, MD5.
constexpr qint64 signedTimestamp = 1714557600000;

QByteArray substituted(QString text, const QString &table)
{
    const QString replaced = QStringLiteral("&0123456789");
    // The table must hold at least eleven characters. It is split by code point, so a character
    // that takes two UTF-16 units still counts as one replacement.
    QStringList replacements;
    for (const uint cp : table.toUcs4()) replacements.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(&cp), 1));
    // Each step works on the result of the ones before it, so the order matters. With customTable,
    // & becomes 1, then 2, 3, 4, 5 and at last é, while 0 becomes x: "a&0" ends as "aéx". A single
    // pass over the text would give "a1x" and another hash.
    for (int i = 0; i < 11; ++i) text.replace(replaced.at(i), replacements.at(i));
    return text.toUtf8();
}

QByteArray md5(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex(); }

QString signedTarget(const QString &target, const QString &table)
{
    // The signed text includes the timestamp, and the sign is put after it: "/signed" becomes
    // "/signed?timestamp=1714557600000&sign=" and the hash. A target that already has a query is
    // continued with & instead.
    const QString text = target + (target.contains('?') ? "&" : "?") + "timestamp=" + QString::number(signedTimestamp);
    return text + "&sign=" + QString::fromLatin1(md5(substituted(text, table)));
}

// fields: text values; the body gains "timestamp" and "sign".
QByteArray signedBody(QList<std::pair<QString, QString>> fields, int version, const QString &table)
{
    // The timestamp joins before the sort, so it is signed in its sorted place, while the body
    // sent keeps the caller's order. Values are written without escaping, so they must hold no
    // quotes or backslashes.
    fields.append({"timestamp", QString::number(signedTimestamp)});
    auto sorted = fields;
    // The fields z, app and é of signatureChecks_data sort, with the timestamp, to app, timestamp,
    // z, é.
    std::sort(sorted.begin(), sorted.end());
    QString subject;
    for (const auto &[key, value] : sorted) {
        const QString shown = key == "timestamp" ? value : '"' + value + '"';
        // For fields app=zatra and z=1, version 2 signs
        // {"app":"zatra","timestamp":1714557600000,"z":"1"}. The other form joins the pairs with
        // nothing between them: app=zatratimestamp=1714557600000z=1.
        if (version == 2) subject += (subject.isEmpty() ? "{" : ",") + ('"' + key + "\":" + shown);
        else subject += key + "=" + value;
    }
    // Only version 2 goes through the substitution table; the other form is hashed as it stands.
    const QByteArray sign = version == 2 ? md5(substituted(subject + "}", table)) : md5(subject.toUtf8());
    QString body;
    for (const auto &[key, value] : fields) {
        const QString shown = key == "timestamp" ? value : '"' + value + '"';
        body += (body.isEmpty() ? "{" : ",") + ('"' + key + "\":" + shown);
    }
    return (body + ",\"sign\":\"" + QString::fromLatin1(sign) + "\"}").toUtf8();
}

devserver::ScriptedAnswer scripted(int status, const std::string &body)
{
    devserver::ScriptedAnswer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

// Eleven characters, one for & and one for each digit. The é takes two bytes in UTF-8, so the
// table is twelve bytes long and counting bytes instead of characters would shift the last four
// digits.
const QString customTable = QStringLiteral("1x2345\u00e96789");

// Ways in which repairsDamagedState spoils a copy of the state folder. The Server values leave the
// CA and its key usable, so the CA must survive; the Ca values break that pair, so a new CA is
// expected.
enum class Damage {
    ServerMissing,
    ServerGarbage,
    ServerExpired,
    ServerExpiringSoon,
    ServerPairFromOtherCa,
    ServerKeyFromOtherCa,
    CaMissing,
    CaExpired,
    CaKeyFromOtherCa,
};

// Causes for which start() must fail. startFailures turns each into options and into a piece of
// text that the error has to contain.
enum class StartFailure { StateDirUnderFile, HttpPortTaken, HttpsPortTaken, PortOutOfRange };

} // namespace

class TstDevServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void healthOverHttp();
    void healthOverHttps_data();
    void healthOverHttps();
    void httpsRejectedWithoutLocalCa_data();
    void httpsRejectedWithoutLocalCa();
    void routesServedOnBothListeners_data();
    void routesServedOnBothListeners();
    void throwingRouteAnswers500();
    void addRouteRejectsMisuse();
    void stopClosesListenersAndRestarts();
    void stopRightAfterStartDoesNotHang();
    void withoutTlsListener();
    void startFailures_data();
    void startFailures();

    void generatedCertificates();
    void secondServerReusesCertificates();
    void repairsDamagedState_data();
    void repairsDamagedState();
    void concurrentFirstUseAgreesOnOneCa();

    void cliServesUntilSignal_data();
    void cliServesUntilSignal();
    void cliRejectsBadArguments_data();
    void cliRejectsBadArguments();

    void signatureChecks_data();
    void signatureChecks();
    void scriptedAnswersAsWritten();
    void scriptedUnavailableThenAnswer();
    void scriptedPerCommand();
    void scriptedDelayAndHangUp();
    void stopDoesNotWaitForADelay();
    void idleConnectionOutlastsTheAppsAndEndsAtStop();
    void severalHostsAndFailingTls();
    void cliSharesTheSettingsTable();

private:
    QString caPath() const { return m_state.filePath("ca.pem"); }

    QTemporaryDir m_state;
    QTemporaryDir m_otherState; // an unrelated CA
    // Declared after the folders, so it would be destroyed before them even if cleanupTestCase did
    // not run.
    std::unique_ptr<devserver::Server> m_server;
};

void TstDevServer::initTestCase()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend");
    QVERIFY(m_state.isValid());
    QVERIFY(m_otherState.isValid());
    std::string error;
    // This folder gets its CA without a server, as the tests need only its files: a CA that did
    // not sign the shared server's certificate, and keys that do not fit.
    QVERIFY2(devserver::LocalCa(m_otherState.path().toStdString()).ensure(&error), error.c_str());

    m_server = std::make_unique<devserver::Server>(optionsFor(m_state.path()));
    for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        // The answer repeats what the handler saw, so one comparison checks method, listener,
        // capture and body. A POST of "payload" over TLS to /route/abc gives "POST https abc
        // payload"; without a body the text ends in a space.
        m_server->addRoute(method, R"(/route/(\w+))", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(req.method + " " + (req.ssl ? "https " : "http ") + req.matches[1].str() + " " + req.body, "text/plain");
        });
    }
    m_server->addRoute("GET", "/boom", [](const httplib::Request &, httplib::Response &) { throw std::runtime_error("boom"); });
    QVERIFY2(m_server->start(&error), error.c_str());
    QVERIFY(m_server->httpPort() > 0);
    QVERIFY(m_server->httpsPort() > 0);
    QVERIFY(m_server->httpPort() != m_server->httpsPort());
    QCOMPARE(QString::fromStdString(m_server->caCertificatePath()), caPath());
}

void TstDevServer::cleanupTestCase() { m_server.reset(); }

void TstDevServer::healthOverHttp()
{
    const Response r = request("GET", url("http", "127.0.0.1", m_server->httpPort(), "/health"));
    QVERIFY2(r.healthy(), r.describe());
}

void TstDevServer::healthOverHttps_data()
{
    QTest::addColumn<QString>("bindHost");
    QTest::addColumn<QString>("urlHost");
    QTest::newRow("localhost") << "127.0.0.1"
                               << "localhost";
    QTest::newRow("127.0.0.1") << "127.0.0.1"
                               << "127.0.0.1";
    // The listener takes the bare IPv6 address, while a URL needs it in brackets, hence the two
    // columns.
    QTest::newRow("::1") << "::1"
                         << "[::1]";
}

void TstDevServer::healthOverHttps()
{
    QFETCH(QString, bindHost);
    QFETCH(QString, urlHost);
    devserver::ServerOptions options = optionsFor(m_state.path());
    options.host = bindHost.toStdString();
    devserver::Server server(options);
    std::string error;
    // Only a failed start on ::1 skips the test. On the other addresses a failure goes on to the
    // next check, which reports the error text.
    if (!server.start(&error) && bindHost == "::1") QSKIP("no IPv6 loopback here");
    QVERIFY2(server.isRunning(), error.c_str());

    const Response r = request("GET", url("https", urlHost, server.httpsPort(), "/health"), caPath());
    QVERIFY2(r.healthy(), r.describe());
    QVERIFY(r.sslErrors.isEmpty());
}

void TstDevServer::httpsRejectedWithoutLocalCa_data()
{
    QTest::addColumn<QString>("trusted");
    // An empty path makes request() leave the default TLS configuration in place, so the system's
    // CAs decide.
    QTest::newRow("system CAs") << QString();
    QTest::newRow("another local CA") << m_otherState.filePath("ca.pem");
}

void TstDevServer::httpsRejectedWithoutLocalCa()
{
    QFETCH(QString, trusted);
    const Response r = request("GET", url("https", "localhost", m_server->httpsPort(), "/health"), trusted);
    QCOMPARE(r.error, QNetworkReply::SslHandshakeFailedError);
    // The recorded errors show that the certificate was refused, not merely that the connection
    // broke.
    QVERIFY(!r.sslErrors.isEmpty());
    QVERIFY(r.body.isEmpty());
}

void TstDevServer::routesServedOnBothListeners_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("body");
    for (const QByteArray method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        // Six methods over two schemes make twelve rows. Only POST, PUT and PATCH carry a body,
        // and an empty one makes request() send none.
        const bool withBody = method == "POST" || method == "PUT" || method == "PATCH";
        for (const QString scheme : {"http", "https"}) {
            QTest::addRow("%s %s", method.constData(), qPrintable(scheme))
                << method << scheme << (withBody ? QByteArray("payload") : QByteArray());
        }
    }
}

void TstDevServer::routesServedOnBothListeners()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, scheme);
    QFETCH(QByteArray, body);
    const int port = scheme == "https" ? m_server->httpsPort() : m_server->httpPort();
    const Response r = request(method, url(scheme, "localhost", port, "/route/abc"), caPath(), body);
    QVERIFY2(r.error == QNetworkReply::NoError, r.describe());
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, method + " " + scheme.toUtf8() + " abc " + body);

    // \w+ does not match a slash, so /route/a/b fits the pattern only in part. The 404 shows that
    // a pattern must match the whole path.
    const Response unmatched = request(method, url(scheme, "localhost", port, "/route/a/b"), caPath(), body);
    QCOMPARE(unmatched.status, 404);
}

void TstDevServer::throwingRouteAnswers500()
{
    const Response r = request("GET", url("http", "127.0.0.1", m_server->httpPort(), "/boom"));
    QCOMPARE(r.status, 500);
    QVERIFY2(r.body.contains("boom"), r.body);
    // The exception must end one request and not the server, so another request follows on the
    // same listener.
    QVERIFY(request("GET", url("http", "127.0.0.1", m_server->httpPort(), "/health")).healthy());
}

void TstDevServer::addRouteRejectsMisuse()
{
    devserver::Server server(optionsFor(m_state.path()));
    auto noop = [](const httplib::Request &, httplib::Response &) {};
    // Method names are taken in capitals only, and HEAD is not among the accepted ones. Both are
    // refused as bad arguments, while adding a route to a running server is an error of order,
    // with its own exception type.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, server.addRoute("get", "/x", noop));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, server.addRoute("HEAD", "/x", noop));
    std::string error;
    QVERIFY2(server.start(&error), error.c_str());
    QVERIFY_THROWS_EXCEPTION(std::logic_error, server.addRoute("GET", "/x", noop));
}

void TstDevServer::stopClosesListenersAndRestarts()
{
    devserver::Server server(optionsFor(m_state.path()));
    std::string error;
    QVERIFY2(server.start(&error), error.c_str());
    const int httpPort = server.httpPort();
    const int httpsPort = server.httpsPort();
    QVERIFY(request("GET", url("https", "localhost", httpsPort, "/health"), caPath()).healthy());
    // Seeing both listeners here first gives the later checks their meaning: listeningHere would
    // also say no if it found nothing at all.
    QVERIFY(listeningHere(httpPort) && listeningHere(httpsPort));

    server.stop();
    // A second stop() must do no harm, since a caller may stop the server before its destructor
    // does.
    server.stop();
    QVERIFY(!server.isRunning());
    QCOMPARE(server.httpPort(), 0);
    QVERIFY(!listeningHere(httpPort));
    QVERIFY(!listeningHere(httpsPort));

    QVERIFY2(server.start(&error), error.c_str());
    const Response r = request("GET", url("https", "localhost", server.httpsPort(), "/health"), caPath());
    QVERIFY2(r.healthy(), r.describe());
}

// httplib drops a stop() that comes before its accept loop runs; this
// hangs in join() unless start() and stop() account for that.
void TstDevServer::stopRightAfterStartDoesNotHang()
{
    // The worker may be left behind when the test gives up, so it holds its own share of the
    // promise and its own copy of the options instead of references to this frame.
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = done->get_future();
    std::thread worker([done, options = optionsFor(m_state.path())] {
        for (int i = 0; i < 50; ++i) {
            // The server goes out of scope right after start() returns, so its destructor has to
            // stop listeners that have barely begun.
            devserver::Server server(options);
            std::string error;
            if (!server.start(&error)) return done->set_value(error);
        }
        done->set_value({});
    });
    // Generous: a loaded machine is slow, a hang never ends.
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Joining would hang along with the worker, and destroying a thread that is still joinable
        // ends the program. Detaching lets the failure be reported.
        worker.detach();
        QFAIL("start/stop cycle hung");
    }
    worker.join();
    const std::string error = result.get();
    QVERIFY2(error.empty(), error.c_str());
}

void TstDevServer::withoutTlsListener()
{
    QTemporaryDir dir;
    // A folder that does not exist yet, so that its absence at the end shows that nothing was
    // written.
    devserver::ServerOptions options = optionsFor(dir.filePath("state"));
    options.httpsPort = -1;
    devserver::Server server(options);
    std::string error;
    QVERIFY2(server.start(&error), error.c_str());
    // A listener that is turned off keeps the port -1, unlike a stopped one, which reports 0.
    QCOMPARE(server.httpsPort(), -1);
    QVERIFY(server.caCertificatePath().empty());
    QVERIFY(request("GET", url("http", "127.0.0.1", server.httpPort(), "/health")).healthy());
    QVERIFY2(!QDir(dir.filePath("state")).exists(), "no CA is needed without TLS");
}

void TstDevServer::startFailures_data()
{
    QTest::addColumn<StartFailure>("failure");
    QTest::newRow("state dir below a file") << StartFailure::StateDirUnderFile;
    QTest::newRow("HTTP port taken") << StartFailure::HttpPortTaken;
    QTest::newRow("HTTPS port taken") << StartFailure::HttpsPortTaken;
    QTest::newRow("port out of range") << StartFailure::PortOutOfRange;
}

void TstDevServer::startFailures()
{
    QFETCH(StartFailure, failure);
    QTemporaryDir dir;
    devserver::ServerOptions options = optionsFor(m_state.path());
    QString expected;
    switch (failure) {
    case StartFailure::StateDirUnderFile:
        // No folder can be made below a regular file, so preparing the CA must fail and name the
        // path.
        QVERIFY(writeFile(dir.filePath("file"), "x"));
        options.stateDir = dir.filePath("file/state").toStdString();
        expected = dir.filePath("file/state");
        break;
    case StartFailure::HttpPortTaken: // by another server, which must not share it
        options.httpPort = m_server->httpPort();
        expected = QStringLiteral("127.0.0.1:%1").arg(options.httpPort);
        break;
    case StartFailure::HttpsPortTaken:
        options.httpPort = freePort(); // bound first, so it must be released again
        options.httpsPort = m_server->httpsPort();
        expected = QStringLiteral("127.0.0.1:%1").arg(options.httpsPort);
        break;
    case StartFailure::PortOutOfRange:
        // One above the largest port number, 65535. Cut to 16 bits it would become 0 and ask for
        // any free port, so it has to be refused as it is.
        options.httpPort = 65536;
        expected = "65536";
        break;
    }

    devserver::Server server(options);
    std::string error;
    QVERIFY(!server.start(&error));
    QVERIFY2(QString::fromStdString(error).contains(expected), error.c_str());
    QVERIFY(!server.isRunning());
    QCOMPARE(server.httpPort(), 0);
    // When the HTTPS port is taken, the HTTP listener was bound before the failure, and the probe
    // shows that it was let go. When the HTTP port is taken, it still belongs to m_server, so the
    // probe is left out.
    if (options.httpPort > 0 && failure != StartFailure::HttpPortTaken) {
        QTcpServer probe;
        QVERIFY2(probe.listen(QHostAddress::LocalHost, quint16(options.httpPort)), "HTTP port still bound");
    }
}

void TstDevServer::generatedCertificates()
{
    const QList<QSslCertificate> cas = QSslCertificate::fromPath(caPath());
    const QList<QSslCertificate> servers = QSslCertificate::fromPath(m_state.filePath("server.pem"));
    // Exactly one certificate in each file: a CA certificate appended to server.pem, for example,
    // would fail here.
    QCOMPARE(cas.size(), 1);
    QCOMPARE(servers.size(), 1);
    const QSslCertificate &ca = cas.first();
    const QSslCertificate &leaf = servers.first();

    QVERIFY(ca.isSelfSigned());
    QCOMPARE(ca.subjectInfo(QSslCertificate::CommonName), QStringList{"Zatra Local Test CA"});
    QVERIFY(ca.effectiveDate().daysTo(ca.expiryDate()) >= 3650);
    QCOMPARE(leaf.issuerInfo(QSslCertificate::CommonName), QStringList{"Zatra Local Test CA"});
    const auto names = leaf.subjectAlternativeNames();
    QCOMPARE(names.values(QSsl::DnsEntry), QStringList{"localhost"});
    QStringList addresses = names.values(QSsl::IpAddressEntry);
    addresses.sort();
    // Loopback addresses 127.0.0.1 to .16, so tests can run hosts on several addresses.
    QStringList expected{"::1"};
    for (int i = 1; i <= 16; ++i) expected.append(QStringLiteral("127.0.0.%1").arg(i));
    expected.sort();
    QCOMPARE(addresses, expected);

    for (const char *key : {"ca-key.pem", "server-key.pem"}) {
        struct stat st {};
        QCOMPARE(stat(QFile::encodeName(m_state.filePath(key)).constData(), &st), 0);
        // The mask drops the file type bits. What is left must be read and write for the owner and
        // nothing for anyone else, as these files hold private keys.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }
}

void TstDevServer::secondServerReusesCertificates()
{
    QHash<QString, QByteArray> before;
    for (const QString &name : stateFiles) before[name] = readFile(m_state.filePath(name));

    devserver::Server second(optionsFor(m_state.path()));
    std::string error;
    QVERIFY2(second.start(&error), error.c_str());
    for (const QString &name : stateFiles) {
        // Without this check, a file missing both before and after would count as unchanged.
        QVERIFY2(!before[name].isEmpty(), qPrintable(name));
        QVERIFY2(readFile(m_state.filePath(name)) == before[name], qPrintable(name));
    }
}

void TstDevServer::repairsDamagedState_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<bool>("caKept");
    QTest::newRow("server certificate missing") << Damage::ServerMissing << true;
    QTest::newRow("server certificate not PEM") << Damage::ServerGarbage << true;
    QTest::newRow("server certificate expired") << Damage::ServerExpired << true;
    QTest::newRow("server certificate expires tomorrow") << Damage::ServerExpiringSoon << true;
    QTest::newRow("server pair from another CA") << Damage::ServerPairFromOtherCa << true;
    QTest::newRow("server key from another CA") << Damage::ServerKeyFromOtherCa << true;
    QTest::newRow("CA certificate missing") << Damage::CaMissing << false;
    QTest::newRow("CA certificate expired") << Damage::CaExpired << false;
    QTest::newRow("CA key from another CA") << Damage::CaKeyFromOtherCa << false;
}

void TstDevServer::repairsDamagedState()
{
    QFETCH(Damage, damage);
    QFETCH(bool, caKept);
    QTemporaryDir dir;
    // The damage is done to a copy, because m_state serves the shared server and the other tests.
    for (const QString &name : stateFiles) QVERIFY(QFile::copy(m_state.filePath(name), dir.filePath(name)));
    auto fromOther = [&](const QString &name) {
        // QFile::copy does not overwrite an existing file, so the old one has to go first.
        return QFile::remove(dir.filePath(name)) && QFile::copy(m_otherState.filePath(name), dir.filePath(name));
    };
    switch (damage) {
    case Damage::ServerMissing: QVERIFY(QFile::remove(dir.filePath("server.pem"))); break;
    case Damage::ServerGarbage: QVERIFY(writeFile(dir.filePath("server.pem"), "not a certificate\n")); break;
    case Damage::ServerExpired: QVERIFY(resignWithCaKey(dir.path(), "server.pem", -1)); break;
    case Damage::ServerExpiringSoon: QVERIFY(resignWithCaKey(dir.path(), "server.pem", 1)); break;
    // Certificate and key fit each other here, but this folder's CA did not sign them. In the next
    // case the certificate is good and the key does not belong to it.
    case Damage::ServerPairFromOtherCa: QVERIFY(fromOther("server.pem") && fromOther("server-key.pem")); break;
    case Damage::ServerKeyFromOtherCa: QVERIFY(fromOther("server-key.pem")); break;
    case Damage::CaMissing: QVERIFY(QFile::remove(dir.filePath("ca.pem"))); break;
    case Damage::CaExpired: QVERIFY(resignWithCaKey(dir.path(), "ca.pem", -1)); break;
    case Damage::CaKeyFromOtherCa: QVERIFY(fromOther("ca-key.pem")); break;
    }
    // Taken from the undamaged folder, since the copy may by now have no CA certificate or an
    // expired one. Where the CA is to be kept, both hold the same bytes.
    const QByteArray caBefore = readFile(m_state.filePath("ca.pem"));
    // Read after the damage, and empty when the file was removed. The server certificate must
    // change in every case, even where only its key or the CA was spoiled.
    const QByteArray serverBefore = readFile(dir.filePath("server.pem"));

    devserver::Server server(optionsFor(dir.path()));
    std::string error;
    QVERIFY2(server.start(&error), error.c_str());
    QCOMPARE(readFile(dir.filePath("ca.pem")) == caBefore, caKept);
    QVERIFY(readFile(dir.filePath("server.pem")) != serverBefore);
    // Trusting the CA file now in the folder shows that the new server certificate was signed by
    // it and fits its key, which comparing files could not.
    const Response r = request("GET", url("https", "localhost", server.httpsPort(), "/health"), dir.filePath("ca.pem"));
    QVERIFY2(r.healthy(), r.describe());
}

void TstDevServer::concurrentFirstUseAgreesOnOneCa()
{
    QTemporaryDir dir;
    const std::string state = dir.filePath("state").toStdString();
    // Each thread writes only to its own index, so no lock is needed. The checks wait until after
    // the joins, as a failed check returns from its function and would not stop the test from
    // inside a thread.
    std::vector<QByteArray> seen(8);
    std::vector<std::string> errors(seen.size());
    std::latch go(ptrdiff_t(seen.size())); // all look at the empty directory at once
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            devserver::LocalCa ca(state);
            // The CA objects are built before this point, so the eight calls to ensure() start as
            // close together as possible.
            go.arrive_and_wait();
            if (ca.ensure(&errors[i])) seen[i] = readFile(QString::fromStdString(ca.caCertificatePath()));
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (size_t i = 0; i < seen.size(); ++i) {
        QVERIFY2(!seen[i].isEmpty(), errors[i].c_str());
        // Each thread must have read the same CA. A second one written over the first would leave
        // some callers trusting a certificate that is no longer in use.
        QCOMPARE(seen[i], seen[0]);
    }

    // Consistent files are reused as they are.
    const QByteArray server = readFile(dir.filePath("state/server.pem"));
    QVERIFY(devserver::LocalCa(state).ensure());
    QCOMPARE(readFile(dir.filePath("state/ca.pem")), seen[0]);
    QCOMPARE(readFile(dir.filePath("state/server.pem")), server);
}

void TstDevServer::cliServesUntilSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void TstDevServer::cliServesUntilSignal()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString ready = dir.filePath("ready.json");
    const QString state = dir.filePath("state");
    // Old content that is not JSON: if the program left it in place, the parsed object below would
    // be empty and the port checks would fail.
    QVERIFY(writeFile(ready, "left by an earlier run"));

    QProcess process;
    process.start(ZATRA_DEVSERVER_EXE, {"--state-dir", state, "--ready-file", ready, "--http-port", "0"});
    QVERIFY(process.waitForStarted());
    // Waits for a whole line, and stops when the process ends or stays silent for 10 s. The failed
    // match then reports what was written to the error output.
    while (!process.canReadLine() && process.waitForReadyRead(10000)) {}
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const auto match = QRegularExpression(R"(^zatra-devserver http=(\d+) https=(\d+) ca=(.+)$)").match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line + process.readAllStandardError()));
    const int httpPort = match.captured(1).toInt();
    const int httpsPort = match.captured(2).toInt();
    QCOMPARE(match.captured(3), QDir(state).filePath("ca.pem"));

    // Written before the line is printed.
    const QJsonObject info = QJsonDocument::fromJson(readFile(ready)).object();
    QCOMPARE(info.value("http").toInt(), httpPort);
    QCOMPARE(info.value("https").toInt(), httpsPort);
    QCOMPARE(info.value("ca").toString(), match.captured(3));

    QVERIFY(request("GET", url("http", "127.0.0.1", httpPort, "/health")).healthy());
    const Response r = request("GET", url("https", "localhost", httpsPort, "/health"), match.captured(3));
    QVERIFY2(r.healthy(), r.describe());

    // QProcess::terminate() sends only SIGTERM, so the signal is sent directly to cover SIGINT as
    // well.
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(10000));
    // A process killed by the signal would count as crashed. A normal exit with code 0 shows that
    // the signal was handled, and the ready file must be gone by then.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFile::exists(ready));
}

void TstDevServer::cliRejectsBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList{"--bogus"};
    QTest::newRow("stray word") << QStringList{"serve"};
    QTest::newRow("missing value") << QStringList{"--http-port"};
    QTest::newRow("port not a number") << QStringList{"--http-port", "80x"};
    QTest::newRow("port too large") << QStringList{"--https-port", "65536"};
    QTest::newRow("HTTP cannot be disabled") << QStringList{"--http-port", "-1"};
    QTest::newRow("HTTPS below -1") << QStringList{"--https-port=-2"};
    QTest::newRow("empty host") << QStringList{"--host="};
}

void TstDevServer::cliRejectsBadArguments()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    QProcess process;
    // The arguments under test come last, so in the row for a missing value nothing follows
    // --http-port that could be taken for one.
    process.start(ZATRA_DEVSERVER_EXE, QStringList{"--state-dir", dir.path()} + arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    const QByteArray stderrText = process.readAllStandardError();
    // The error and the usage must share one line. Standard output stays empty, since a program
    // waiting for the ready line reads from there.
    QCOMPARE(stderrText.count('\n'), 1);
    QVERIFY2(stderrText.contains("usage: zatra-devserver"), stderrText);
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void TstDevServer::signatureChecks_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("version");

    // The query holds & and all ten digits, so each of the eleven replacements takes part in the
    // sign.
    const QString good = signedTarget("/signed?q=a%2Bb&n=0123456789", customTable);
    QString tampered = good;
    // One escaped value changes while timestamp and sign stay as they were, so nothing but the
    // hash can give the change away.
    tampered.replace("q=a%2Bb", "q=a%2Bc");
    QTest::newRow("signed target") << QByteArray("GET") << good << QByteArray() << 200 << "valid" << 0;
    QTest::newRow("changed after signing") << QByteArray("GET") << tampered << QByteArray() << 401 << "invalid" << 0;
    QTest::newRow("signed with the default table")
        << QByteArray("GET") << signedTarget("/signed", devserver::defaultSignatureSubstitution) << QByteArray() << 401 << "invalid" << 0;
    // The added field leaves the signed part untouched, so the hash would still fit; it is refused
    // because the sign must end the target.
    QTest::newRow("field after the sign") << QByteArray("GET") << signedTarget("/signed", customTable) + "&x=1" << QByteArray() << 401
                                          << "invalid" << 0;
    QTest::newRow("no sign") << QByteArray("GET") << "/signed?timestamp=1" << QByteArray() << 401 << "missing" << 0;
    QTest::newRow("health needs none") << QByteArray("GET") << "/health" << QByteArray() << 200 << "not checked" << 0;
    QTest::newRow("allowed unsigned path") << QByteArray("GET") << "/open/page" << QByteArray() << 200 << "not checked" << 0;

    // The fields are out of order, one value holds &, and one pair is not ASCII, so sorting,
    // substitution and UTF-8 encoding all affect the sign.
    const QList<std::pair<QString, QString>> fields{{"z", "1&2"}, {"app", "zatra"}, {"\u00e9", "\u00fc"}};
    QTest::newRow("body version 2") << QByteArray("POST") << "/signed" << signedBody(fields, 2, customTable) << 200 << "valid" << 2;
    QTest::newRow("body version 3") << QByteArray("POST") << "/signed" << signedBody(fields, 3, customTable) << 200 << "valid" << 3;
    QByteArray changed = signedBody(fields, 2, customTable);
    // Both words have five letters, so the body keeps its length and its JSON form.
    changed.replace("zatra", "other");
    QTest::newRow("body changed after signing") << QByteArray("POST") << "/signed" << changed << 401 << "invalid" << 0;
    QTest::newRow("body without sign") << QByteArray("POST") << "/signed" << QByteArray("{\"a\":1}") << 401 << "missing" << 0;
}

void TstDevServer::signatureChecks()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, state);
    QFETCH(int, version);

    // Built by hand and not with optionsFor(), which turns the signature check off.
    devserver::ServerOptions options;
    options.stateDir = m_state.path().toStdString();
    options.httpsPort = -1;
    options.signatureSubstitution = customTable.toStdString();
    devserver::Server server(options);
    for (const char *verb : {"GET", "POST"}) {
        server.addRoute(verb, "/signed", [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
    }
    server.addRoute("GET", "/open/.*", [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
    server.allowUnsigned("/open/.*");
    std::string error;
    QVERIFY2(server.start(&error), error.c_str());

    const Response r =
        request(method, QUrl::fromEncoded(QStringLiteral("http://127.0.0.1:%1%2").arg(server.httpPort()).arg(target).toUtf8()), {}, body);
    QCOMPARE(r.status, status);
    if (status == 401) QVERIFY2(QJsonDocument::fromJson(r.body).object().contains("error"), r.body.constData());
    const auto requests = server.requests();
    QCOMPARE(int(requests.size()), 1);
    // The record must hold the target and body exactly as sent, for refused requests as well: the
    // server notes a request whether or not its signature passes.
    QCOMPARE(QString::fromStdString(requests.front().target), target);
    QCOMPARE(QByteArray::fromStdString(requests.front().body), body);
    QCOMPARE(QString::fromUtf8(devserver::signatureStateName(requests.front().signature.state)), state);
    QCOMPARE(requests.front().signature.version, version);
    // A missing signature counts as a bad one, just as a wrong one does; an unchecked path does
    // not.
    QCOMPARE(server.badSignatureCount(), status == 401 ? 1 : 0);
}

void TstDevServer::scriptedAnswersAsWritten()
{
    // The first two bytes cannot occur in UTF-8 text, so the body survives only if it is passed on
    // as raw bytes, whatever the charset in the header says.
    devserver::ScriptedAnswer answer = scripted(418, "\xff\xfe not UTF-8");
    answer.reason = "Brewing Elsewhere";
    answer.contentType = "text/plain";
    answer.charset = "utf-8";
    answer.headers = {{"X-Extra", "1"}};
    m_server->script("/scripted", answer);
    m_server->clearRequests();

    for (const QString scheme : {"http", "https"}) {
        const int port = scheme == "https" ? m_server->httpsPort() : m_server->httpPort();
        const Response r =
            request("GET", QUrl::fromEncoded(url(scheme, "localhost", port, "/").toEncoded() + "scripted?q=a%2Bb"), caPath());
        QCOMPARE(r.status, 418);
        QCOMPARE(r.reason, QStringLiteral("Brewing Elsewhere"));
        QCOMPARE(r.contentType, QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(r.body, QByteArray("\xff\xfe not UTF-8"));
        QVERIFY(r.headers.contains({"X-Extra", "1"}));
    }
    const auto recorded = m_server->requestsTo("/scripted");
    QCOMPARE(int(recorded.size()), 2);
    QCOMPARE(recorded[0].target, std::string("/scripted?q=a%2Bb"));
    // The target is recorded as sent, a%2Bb, while the parameters are decoded, which makes this
    // one a+b.
    QCOMPARE(recorded[0].params.find("q")->second, std::string("a+b"));
    QVERIFY(!recorded[0].tls);
    QVERIFY(recorded[1].tls);
    QCOMPARE(recorded[1].port, m_server->httpsPort());

    // Without a script the routes answer again.
    m_server->clearScripts();
    // No route is registered for this path, so the answer falls to 404 once the script is gone.
    QCOMPARE(request("GET", url("http", "127.0.0.1", m_server->httpPort(), "/scripted")).status, 404);
}

void TstDevServer::scriptedPerCommand()
{
    const auto status = [this](const char *query) {
        const QUrl address(QStringLiteral("http://127.0.0.1:%1/route/cmds%2").arg(m_server->httpPort()).arg(QLatin1String(query)));
        return request("GET", address).status;
    };
    devserver::ScriptedAnswer one = scripted(201, "{}");
    one.cmd = "one";
    // The path also fits the route /route/(\w+), so a request that no script covers gives 200 and
    // can be told from a scripted one.
    m_server->script("/route/cmds", one);
    // Other commands, and none, stay with the routes.
    QCOMPARE(status("?cmd=one"), 201);
    QCOMPARE(status("?cmd=two"), 200);
    QCOMPARE(status(""), 200);

    // A command's script wins over one of the whole path, whatever the order they came in.
    m_server->script("/route/cmds", scripted(203, "{}"));
    devserver::ScriptedAnswer two = scripted(202, "{}");
    two.cmd = "two";
    m_server->script("/route/cmds", two);
    QCOMPARE(status("?cmd=one"), 201);
    QCOMPARE(status("?cmd=two"), 202);
    // No script names this command, so it falls back to the script of the whole path, not to the
    // route behind it.
    QCOMPARE(status("?cmd=three"), 203);
    // Scripting the same path and command again replaces that one answer: 201 becomes 204, while
    // the command two keeps its 202.
    one.status = 204;
    m_server->script("/route/cmds", one);
    QCOMPARE(status("?cmd=one"), 204);
    QCOMPARE(status("?cmd=two"), 202);
    m_server->clearScripts();
}

void TstDevServer::scriptedUnavailableThenAnswer()
{
    devserver::ScriptedAnswer answer = scripted(200, "{\"ok\":1}");
    // The first two requests get 503 and later ones the answer itself. The fourth request below
    // shows that the answer stays and the count does not begin again by itself.
    answer.unavailableTimes = 2;
    m_server->script("/busy", answer);
    const QUrl busy = url("http", "127.0.0.1", m_server->httpPort(), "/busy");
    QCOMPARE(request("GET", busy).status, 503);
    QCOMPARE(request("GET", busy).status, 503);
    QCOMPARE(request("GET", busy).body, QByteArray("{\"ok\":1}"));
    QCOMPARE(request("GET", busy).status, 200);
    // Scripting the path again starts the count afresh.
    m_server->script("/busy", answer);
    QCOMPARE(request("GET", busy).status, 503);
}

void TstDevServer::scriptedDelayAndHangUp()
{
    devserver::ScriptedAnswer slow = scripted(200, "late");
    slow.delay = std::chrono::milliseconds(300);
    m_server->script("/slow", slow);
    QElapsedTimer timer;
    timer.start();
    const Response late = request("GET", url("https", "localhost", m_server->httpsPort(), "/slow"), caPath());
    QCOMPARE(late.body, QByteArray("late"));
    // A little under the scripted 300 ms, to leave room for timer precision. There is no upper
    // bound, as a loaded machine may take much longer.
    QVERIFY(timer.elapsed() >= 250);

    devserver::ScriptedAnswer hangUp;
    hangUp.closeWithoutAnswer = true;
    m_server->script("/gone", hangUp);
    for (const QString scheme : {"http", "https"}) {
        const int port = scheme == "https" ? m_server->httpsPort() : m_server->httpPort();
        const Response r = request("GET", url(scheme, "localhost", port, "/gone"), caPath());
        // The client must see the connection close, and status 0 shows that no part of an answer
        // came before that.
        QCOMPARE(r.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(r.status, 0);
    }
    QVERIFY(request("GET", url("http", "127.0.0.1", m_server->httpPort(), "/health")).healthy());
}

void TstDevServer::stopDoesNotWaitForADelay()
{
    devserver::ServerOptions options = optionsFor(m_state.path());
    options.httpsPort = -1;
    devserver::Server server(options);
    std::string error;
    QVERIFY2(server.start(&error), error.c_str());
    devserver::ScriptedAnswer slow = scripted(200, "never");
    // Far longer than the 10 s allowed below, so a stop() that sat out the delay could not pass.
    slow.delay = std::chrono::minutes(5);
    server.script("/slow", slow);

    // Get() blocks until the connection ends, so it needs a thread of its own while this one calls
    // stop().
    std::thread client([port = server.httpPort()] {
        httplib::Client http("127.0.0.1", port);
        http.Get("/slow");
    });
    // Waits until the server has recorded the request. A stop() before that would meet no delay
    // and prove nothing.
    QVERIFY(QTest::qWaitFor([&] { return !server.requests().empty(); }, 5000));
    QElapsedTimer timer;
    timer.start();
    server.stop();
    // The join is part of the measured time: stop() must also end the waiting client's connection.
    client.join();
    QVERIFY2(timer.elapsed() < 10000, "stop() waited for the scripted delay");
}

// The app keeps an idle connection 3 s and then closes it: the server must
// not close it first, or the app's next request may go out on a connection
// the server is closing. Its stop still ends such a connection at once.
void TstDevServer::idleConnectionOutlastsTheAppsAndEndsAtStop()
{
    devserver::ServerOptions options = optionsFor(m_state.path());
    options.httpsPort = -1;
    devserver::Server server(options);
    std::string error;
    QVERIFY2(server.start(&error), error.c_str());
    // A plain socket shows the moment when the server closes the connection, which a network
    // manager would handle out of sight.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed check returns from the middle of the test, and the guard closes the socket then
    // too.
    const auto closeSocket = qScopeGuard([fd] { close(fd); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(server.httpPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    // HTTP/1.1 keeps a connection open unless a header says otherwise, so this request leaves it
    // idle after the answer.
    const std::string get = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QCOMPARE(send(fd, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
    std::string answer;
    char buffer[4096];
    // TCP may deliver the answer in pieces, so it is collected until the whole body has been seen.
    // Nothing is then left unread that could disturb the quiet check below.
    while (answer.find(R"({"status":"ok"})") == std::string::npos) {
        pollfd readable{fd, POLLIN, 0};
        QVERIFY2(poll(&readable, 1, readBoundMs) == 1, answer.c_str());
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        // Zero would mean that the server closed the connection before the body was complete.
        QVERIFY2(got > 0, answer.c_str());
        answer.append(buffer, size_t(got));
    }

    // The app's 3 s and a margin: nothing may come, not even the end.
    pollfd quiet{fd, POLLIN, 0};
    // A closed connection also makes the socket readable, so a result of 0 rules out both data and
    // an early close.
    QCOMPARE(poll(&quiet, 1, 3500), 0);

    QElapsedTimer timer;
    timer.start();
    server.stop();
    // The server keeps an idle connection 10 s.
    QVERIFY2(timer.elapsed() < 5000, "stop() waited out the idle connection");
    pollfd ended{fd, POLLIN, 0};
    QCOMPARE(poll(&ended, 1, readBoundMs), 1);
    // Reading nothing after poll() has reported the socket is the orderly end of the connection. A
    // reset would give -1.
    QCOMPARE(recv(fd, buffer, sizeof buffer, 0), ssize_t(0));
}

void TstDevServer::severalHostsAndFailingTls()
{
    devserver::ServerOptions options = optionsFor(m_state.path());
    // Each 0 asks for one more HTTPS listener on a port the system picks, so two entries give two
    // hosts beside the main one.
    options.extraHttpsPorts = {0, 0};
    options.tlsFailurePort = 0;
    devserver::Server server(options);
    std::string error;
    QVERIFY2(server.start(&error), error.c_str());
    const std::vector<int> extra = server.extraHttpsPorts();
    QCOMPARE(int(extra.size()), 2);
    QVERIFY(extra[0] > 0 && extra[1] > 0 && extra[0] != extra[1] && extra[0] != server.httpsPort());
    QVERIFY(server.tlsFailurePort() > 0);

    server.script("/who", scripted(200, "any"));
    // A script tied to a port wins on that port over the one for the whole server, and the other
    // listeners keep answering "any".
    server.script("/who", scripted(200, "first"), extra[0]);
    QCOMPARE(request("GET", url("https", "localhost", extra[0], "/who"), caPath()).body, QByteArray("first"));
    QCOMPARE(request("GET", url("https", "localhost", extra[1], "/who"), caPath()).body, QByteArray("any"));
    QCOMPARE(request("GET", url("https", "localhost", server.httpsPort(), "/who"), caPath()).body, QByteArray("any"));
    QVERIFY(request("GET", url("https", "localhost", extra[1], "/health"), caPath()).healthy());
    const auto recorded = server.requestsTo("/who");
    QCOMPARE(recorded[0].port, extra[0]);
    QCOMPARE(recorded[1].port, extra[1]);

    const Response refused = request("GET", url("https", "localhost", server.tlsFailurePort(), "/health"), caPath());
    // The client trusts the right CA, so the failed handshake comes from this port and not from
    // the certificate check.
    QCOMPARE(refused.error, QNetworkReply::SslHandshakeFailedError);

    // Taken before stop(), after which the server reports 0 and the listener could no longer be
    // looked up.
    const int failurePort = server.tlsFailurePort();
    server.stop();
    QCOMPARE(server.tlsFailurePort(), 0);
    for (const int port : {extra[0], extra[1], failurePort}) QVERIFY2(!listeningHere(port), qPrintable(QString::number(port)));
}

void TstDevServer::cliSharesTheSettingsTable()
{
    QTemporaryDir dir;
    const QString ready = dir.filePath("ready.json");
    const QString settings = dir.filePath("settings.json");
    QVERIFY(writeFile(settings, QJsonDocument(QJsonObject{{"signatureSubstitution", customTable}}).toJson()));

    QProcess process;
    process.start(ZATRA_DEVSERVER_EXE, {"--state-dir", dir.filePath("state"), "--ready-file", ready, "--settings", settings,
                                        "--extra-https-port", "0", "--tls-failure-port", "0"});
    QVERIFY(process.waitForStarted());
    // The ready file stands in for the output line here. The ports must be read from it, as those
    // asked for with 0 are known only once the listeners are bound.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(ready); }, 10000));
    const QJsonObject info = QJsonDocument::fromJson(readFile(ready)).object();
    QCOMPARE(info.value("extraHttps").toArray().size(), 1);
    QVERIFY(info.value("tlsFailure").toInt() > 0);
    const int httpPort = info.value("http").toInt();

    const auto status = [&](const QString &target) {
        return request("GET", QUrl::fromEncoded(QStringLiteral("http://127.0.0.1:%1%2").arg(httpPort).arg(target).toUtf8())).status;
    };
    QCOMPARE(status(signedTarget("/nothing-here", customTable)), 404); // signature accepted, no route
    // The table from the settings takes the place of the default one and does not add to it, so a
    // target signed with the default is refused before routing.
    QCOMPARE(status(signedTarget("/nothing-here", devserver::defaultSignatureSubstitution)), 401);

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
}

// A QCoreApplication is enough, since no widget is used. runTests() is not involved, so its test
// environment and end callbacks play no part here.
QTEST_GUILESS_MAIN(TstDevServer)
#include "tst_devserver.moc"
