/*
 * Runs an ApiClient against a scripted HTTPS server on this machine and compares both ends of the
 * exchange: the JSON object handed to the caller, and the requests, signature states and stream
 * counts the server recorded. One server serves the whole run, while init() builds a fresh client,
 * locale service and seam for each data row and empties the server's scripts and request log. A
 * test therefore scripts its answer first, sends next and reads the record last. Expected values
 * sit mostly in the _data slots, fetched by column name. Host state, configuration and app context
 * are process-wide and changed directly by tests, with test::resetAppState() called ahead of each
 * row.
 */
#include "analytics/analytics_recorder.h"
#include "base/install_settings.h"
#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/api/trust_store.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preferences.h"
#include "devserver/json_reader.h"
#include "support/api_test_server.h"
#include "support/fake_seams.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTcpServer>

using namespace zatra;
using namespace std::chrono_literals;

// The data tables carry these types as columns, which goes through QMetaType. The macro has to
// stand at global scope, hence the qualified names.
Q_DECLARE_METATYPE(zatra::GetOptions)
Q_DECLARE_METATYPE(devserver::ScriptedAnswer)

namespace {

// Ways a request can end without a usable answer. failures() switches on the value to set up the
// condition, then checks the result and the logged event in one common part.
enum class Failure { Refused, ClosedWithoutAnswer, TlsHandshake, UntrustedCertificate, HostChanged, HeartbeatRefused };

// Rows that give no reason still expect the usual phrase for the status, for example Not Found for
// 404 and OK for 200.
devserver::ScriptedAnswer answer(int status, const QByteArray &body, const QByteArray &contentType = "application/json",
                                 const QByteArray &charset = {}, const QByteArray &reason = {})
{
    devserver::ScriptedAnswer a;
    a.status = status;
    // The bytes are copied unchanged, so a body holding the single byte ff goes out as just that
    // byte; the charset rows depend on it.
    a.body = body.toStdString();
    a.contentType = contentType.toStdString();
    a.charset = charset.toStdString();
    a.reason = reason.toStdString();
    return a;
}

// Text that does not parse, or is not an object, gives an empty object. In answers_data() an empty
// expected object means that no comparison takes place, so literals passed there must be valid
// JSON objects.
QJsonObject json(const char *text) { return QJsonDocument::fromJson(text).object(); }

// Lets the system pick a free port and gives it up again when the probe is destroyed on return, so
// a connection to it is refused. Returns 0 if listening failed. Nothing reserves the port
// afterwards, so callers use it at once.
int closedPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// Texts that show which key, and which values, a message was made from.
QHash<QString, QString> keyShowingTexts()
{
    // The client fills in the placeholders: a 404 with the phrase Not Found becomes
    // "error_503_with_code|error_503 code=404 phrase=Not Found".
    QHash<QString, QString> texts{
        {api::translation::error503WithCode, QStringLiteral("error_503_with_code|error_503 code={{code}} phrase={{phrase}}")}};
    // Each of these keys maps to itself behind "t:", so a message of "t:" plus the code shows
    // which key was looked up.
    for (const QString &key : {api::code::clientError, api::code::clientTimeout, api::code::requestTimeout, api::code::other,
                               api::code::tls, api::translation::error503})
        texts.insert(key, QStringLiteral("t:") + key);
    return texts;
}

// Reads the names from the raw body in the order they were written. QJsonObject sorts its keys, so
// a body parsed by Qt could not show the order that postBody() checks. A body that does not parse
// gives an empty list, which then fails the comparison.
QStringList memberNames(const std::string &body)
{
    QStringList names;
    const auto parsed = devserver::parseJson(body);
    if (parsed) {
        for (const auto &member : parsed->members) names.append(QString::fromStdString(member.first));
    }
    return names;
}

} // namespace

// Has to follow the enum, since the macro needs the complete type, and lies outside the unnamed
// namespace because it must be at global scope.
Q_DECLARE_METATYPE(Failure)

class TstApiClient : public QObject {
    Q_OBJECT
public:
    // Back-off pauses and time-outs in tenths of their length.
    TstApiClient() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

private Q_SLOTS:
    // Qt Test calls these four by name: initTestCase() once at the start, init() and cleanup()
    // around each data row, cleanupTestCase() once at the end.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // A slot ending in _data fills the table for the slot named without the suffix and is not run
    // as a test itself.
    void answers_data();
    void answers();
    void retriesOn503_data();
    void retriesOn503();
    void timeoutOption_data();
    void timeoutOption();
    void failures_data();
    void failures();
    void hostCheck_data();
    void hostCheck();
    void addresses_data();
    void addresses();
    void postBody_data();
    void postBody();
    void signatureTableIsShared_data();
    void signatureTableIsShared();
    void malformedAddress();
    void overCapAnswersCloseTheConnection_data();
    void overCapAnswersCloseTheConnection();
    void lastModifiedOfAnswers();

    void failureEventText_data();
    void failureEventText();
    void failureClassification_data();
    void failureClassification();
    void apiException_data();
    void apiException();
    void addressHelpers();
    void trustStore();
    void shippedSignatureTable();

private:
    // Waits for the result, so repeats and their pauses are over on return. A test that must act
    // while the request is under way calls apiGet() itself, as hostCheck() does.
    QJsonObject get(const QString &path, const GetOptions &options = {}) { return test::await(m_client->apiGet(path, options)); }
    // Analytics events since init() cleared the recorder. The tests take one event as a reported
    // failure and none as an ordinary answer.
    QList<platform::AnalyticsRecorder::Event> events() const { return platform::AnalyticsRecorder::instance().events(); }
    devserver::Server &server() { return m_api->server(); }
    // Whether a configuration refresh is on its way or went out: it marks itself
    // in flight before its request leaves.
    bool configRefreshStarted()
    {
        // The log reaches back to the last clearRequests(), so a check that no refresh started
        // needs a cleared log if an earlier one did.
        const auto &requests = server().requests();
        const bool sent = std::any_of(requests.begin(), requests.end(),
                                      [](const auto &request) { return request.target.find("cmd=const") != std::string::npos; });
        // Both signs are needed: the mark covers the time before the request reaches the server's
        // log, and the log covers a refresh that has already ended and dropped its mark.
        return sent || m_client->inFlight().value(QStringLiteral("config"));
    }

    // Shared by all rows, so tests compare its running counts as differences or clear its logs
    // first.
    std::unique_ptr<test::ApiTestServer> m_api;
    std::unique_ptr<ApiClient> m_client;
    // The seam holds a plain pointer to this object, so it must outlive m_seam. The order of
    // declaration and the order in cleanup() both keep to that.
    std::unique_ptr<LocaleService> m_locale;
    // An optional, so that emplace() in init() and reset() in cleanup() limit its life to one row.
    std::optional<test::FakeCoreSeam> m_seam;
};

void TstApiClient::initTestCase()
{
    devserver::ServerOptions options;
    // failures() asks the running server for the port in use, so no test depends on a fixed
    // number.
    options.tlsFailurePort = 0;
    m_api = std::make_unique<test::ApiTestServer>(options);
    QString error;
    // If this check fails, Qt Test runs none of the test functions, which all rely on m_api.
    QVERIFY2(m_api->start(&error), qPrintable(error));
}

void TstApiClient::init()
{
    // Comes first, because the lines below write into the state it resets.
    test::resetAppState();
    QString error;
    QVERIFY2(m_api->writeSettings({}, &error), qPrintable(error));
    locator().registerSingletonAsync<AnalyticsService>(&AnalyticsService::create);
    // The service is created asynchronously; without the wait, a failure early in a test could
    // come before analytics is ready to log it.
    QVERIFY(test::waitUntil([] { return locator().isReadyNow<AnalyticsService>(); }));
    // Cleared after the service is ready, so that nothing recorded during its start counts in
    // tests that expect exactly one event or none.
    platform::AnalyticsRecorder::instance().clear();
    platform::AnalyticsRecorder::instance().initialize({});

    // The address patterns in addresses_data() expect this very value as device=device-1.
    appContext().deviceId = QStringLiteral("device-1");
    // The tests for a changed host start from the working list set up here and empty it.
    m_api->useAsChosenHost();
    m_locale = std::make_unique<LocaleService>();
    // Before the asset files arrive, so these win over them.
    m_locale->mergeAssetTexts(m_locale->currentLanguage(), keyShowingTexts());
    m_seam.emplace();
    m_seam->locale = m_locale.get();
    // failureEventText() puts this token into a message and expects it to come out as [HIDDEN], so
    // the two texts must stay the same.
    m_seam->token = QStringLiteral("user-token-77");
    // The server outlives the row. Left-over scripts could answer a later test, and left-over
    // requests would spoil checks for an exact number of them.
    server().clearScripts();
    server().clearRequests();
    // Built last, when settings, chosen host, texts and seam are in place.
    m_client = std::make_unique<ApiClient>();
}

void TstApiClient::cleanup()
{
    // Taken down in the reverse order of use: the client first, then the seam, then the locale
    // service the seam points to.
    m_client.reset();
    m_seam.reset();
    m_locale.reset();
    // A failed check leaves the test function at once, so the clock is released here too, however
    // far lastModifiedOfAnswers() got.
    AppClock::setFixedNow(std::nullopt);
}

void TstApiClient::cleanupTestCase() { m_api.reset(); }

void TstApiClient::answers_data()
{
    QTest::addColumn<devserver::ScriptedAnswer>("scripted");
    // With raw set, the server's object comes back without being wrapped in "data" or "error",
    // whatever the status.
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QJsonObject>("expected"); // empty: only the error code is compared
    // When set, the request must end as a format failure with this code and exactly one event;
    // when empty, no event may be logged.
    QTest::addColumn<QString>("errorCode");

    const QString notFound = QStringLiteral("error_503_with_code|error_503 code=404 phrase=Not Found");
    // The server's "reason" replaces the one taken from the status line, while "message" is still
    // built from the phrase Not Found. The unknown field "msg" is carried along.
    QJsonObject merged{{"code", 404}, {"reason", "from server"}, {"message", notFound}, {"msg", "x"}};

    // Callers look for the payload under "data", so {"a":1} becomes {"data":{"a":1}}.
    QTest::newRow("object without data is wrapped") << answer(200, R"({"a":1})") << false << json(R"({"data":{"a":1}})") << QString();
    // A "data" member of another type, here an array, is enough to leave the object alone, and "x"
    // beside it survives.
    QTest::newRow("object with data as it is") << answer(200, R"({"data":[1],"x":2})") << false << json(R"({"data":[1],"x":2})")
                                               << QString();
    // 299 is the last status of the success range.
    QTest::newRow("any 2xx succeeds") << answer(299, R"({"a":1})") << false << json(R"({"data":{"a":1}})") << QString();
    // A line break after the object or inside it makes the body text despite the JSON content
    // type. "data" then holds the unparsed string with its break.
    QTest::newRow("trailing line break is text")
        << answer(200, "{\"a\":1}\n") << false << QJsonObject{{"data", "{\"a\":1}\n"}} << QString();
    QTest::newRow("object over lines is text") << answer(200, "{\r\n\"a\":1}") << false << QJsonObject{{"data", "{\r\n\"a\":1}"}}
                                               << QString();
    QTest::newRow("html is text") << answer(200, "<p>hi</p>", "text/html") << false << QJsonObject{{"data", "<p>hi</p>"}} << QString();
    // An empty body gives an empty object under "data", not an empty string.
    QTest::newRow("empty 2xx body") << answer(200, "") << false << json(R"({"data":{}})") << QString();
    // Raw mode has no object to pass on here, so even a status of 200 comes back as an error
    // object carrying code 200.
    QTest::newRow("raw with empty body")
        << answer(200, "", "") << true
        << QJsonObject{{"error",
                        QJsonObject{{"code", 200}, {"reason", "OK"}, {"message", "error_503_with_code|error_503 code=200 phrase=OK"}}}}
        << QString();
    QTest::newRow("404 without error merges the server's fields")
        << answer(404, R"({"msg":"x","reason":"from server"})") << false << QJsonObject{{"error", merged}} << QString();
    // An "error" member from the server is kept as it is: no code, reason or message is added, and
    // "x" stays beside it.
    QTest::newRow("404 with error is unchanged")
        << answer(404, R"({"error":{"message":"nope"},"x":1})") << false << json(R"({"error":{"message":"nope"},"x":1})") << QString();
    // The phrase comes from the status line the server sent, not from a table of standard phrases.
    QTest::newRow("own reason phrase")
        << answer(502, "", "", {}, "Upstream Gone") << false
        << QJsonObject{{"error", QJsonObject{{"code", 502},
                                             {"reason", "Upstream Gone"},
                                             {"message", "error_503_with_code|error_503 code=502 phrase=Upstream Gone"}}}}
        << QString();
    // Qt's own HTTP layer gave these statuses network error codes of their own.
    QTest::newRow("400 with the server's error and a session reason")
        << answer(400, R"({"error":{"reason":"invalid token"}})") << false << json(R"({"error":{"reason":"invalid token"}})") << QString();
    QTest::newRow("407 is an answer")
        << answer(407, "", "", {}, "Proxy Authentication Required") << false
        << QJsonObject{{"error", QJsonObject{{"code", 407},
                                             {"reason", "Proxy Authentication Required"},
                                             {"message", "error_503_with_code|error_503 code=407 phrase=Proxy Authentication Required"}}}}
        << QString();
    // The body has no "reason" here, so the phrase of the status line stays, unlike in the 404 row
    // with "from server".
    QTest::newRow("418 with its own phrase")
        << answer(418, R"({"msg":"x"})", "application/json", {}, "Short And Stout") << false
        << QJsonObject{{"error", QJsonObject{{"code", 418},
                                             {"reason", "Short And Stout"},
                                             {"message", "error_503_with_code|error_503 code=418 phrase=Short And Stout"},
                                             {"msg", "x"}}}}
        << QString();
    QTest::newRow("raw object whatever the status") << answer(404, R"({"mark":1})") << true << json(R"({"mark":1})") << QString();
    // The lone byte e9 is é in Latin-1 and is not valid UTF-8, so the row passes only if a missing
    // charset is read as Latin-1.
    QTest::newRow("no charset reads Latin-1") << answer(200, "{\"a\":\"\xe9\"}") << false
                                              << QJsonObject{{"data", QJsonObject{{"a", QStringLiteral("\u00e9")}}}} << QString();
    // The bytes c3 a9 are one é in UTF-8; read as Latin-1 they would give two characters.
    QTest::newRow("declared UTF-8") << answer(200, "{\"a\":\"\xc3\xa9\"}", "application/json", "UTF-8") << false
                                    << QJsonObject{{"data", QJsonObject{{"a", QStringLiteral("\u00e9")}}}} << QString();
    // The byte ff never occurs in UTF-8. Decoding has to be strict, since a lenient decoder would
    // put in a replacement character and report success.
    QTest::newRow("invalid UTF-8 declared as UTF-8")
        << answer(200, "{\"a\":\"\xff\"}", "application/json", "utf-8") << false << QJsonObject() << api::code::other;
    // The pair c0 af spells the slash, 2f, in two bytes where one is enough. UTF-8 forbids such
    // long forms, so this must fail as well.
    QTest::newRow("overlong UTF-8 in an object")
        << answer(200, "{\"a\":\"\xc0\xaf\"}", "application/json", "utf-8") << false << QJsonObject() << api::code::other;
    // Strict decoding also holds for bodies that are passed on as text and never parsed.
    QTest::newRow("invalid UTF-8 in a text body")
        << answer(200, "<p>\xff</p>", "text/html", "utf-8") << false << QJsonObject() << api::code::other;
    // US-ASCII ends at 127 and e9 is 233, so the byte has no meaning in the declared charset.
    QTest::newRow("US-ASCII with a byte above 127")
        << answer(200, "{\"a\":\"\xe9\"}", "application/json", "us-ascii") << false << QJsonObject() << api::code::other;
    // This is on one line and enclosed in braces, so it counts as an object and has to parse. It
    // does not fall back to text as the bodies with line breaks do.
    QTest::newRow("broken JSON object") << answer(200, R"({"a":})") << false << QJsonObject() << api::code::other;
}

void TstApiClient::answers()
{
    QFETCH(devserver::ScriptedAnswer, scripted);
    QFETCH(bool, raw);
    QFETCH(QJsonObject, expected);
    QFETCH(QString, errorCode);
    server().script("/answer", scripted);

    GetOptions options;
    options.raw = raw;
    // The path has no leading slash although the script is stored under "/answer"; the client has
    // to put it in.
    const QJsonObject result = get(QStringLiteral("answer"), options);
    if (!expected.isEmpty()) QCOMPARE(result, expected);
    if (!errorCode.isEmpty()) {
        const QJsonObject error = result.value("error").toObject();
        QCOMPARE(error.value("error_code").toString(), errorCode);
        QCOMPARE(error.value("raw").toObject().value("type").toString(), api::failure::format);
        // Equal to the code behind "t:", which shows that the message was looked up by the error
        // code itself.
        QCOMPARE(error.value("message").toString(), QStringLiteral("t:") + errorCode);
        QCOMPARE(events().size(), 1);
    } else {
        QVERIFY(events().isEmpty()); // an answer, not a failure
    }
    // The server checks each signed request. signatureTableIsShared() makes its bad signatures on
    // a second server, so they do not show up here.
    QCOMPARE(server().badSignatureCount(), 0);
}

void TstApiClient::retriesOn503_data()
{
    // How many 503 answers come before the scripted one; "sends" is the total number of requests
    // expected.
    QTest::addColumn<int>("unavailable");
    QTest::addColumn<int>("sends");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("first answer") << 0 << 1 << true;
    QTest::newRow("one 503") << 1 << 2 << true;
    QTest::newRow("three 503s, fourth answers") << 3 << 4 << true;
    // Four sends is the ceiling, one first try and three repeats, so any number of 503s from four
    // upwards would end the same way.
    QTest::newRow("503 every time") << 10 << 4 << false;
}

void TstApiClient::retriesOn503()
{
    QFETCH(int, unavailable);
    QFETCH(int, sends);
    QFETCH(bool, succeeds);
    devserver::ScriptedAnswer scripted = answer(200, R"({"ok":1})");
    scripted.unavailableTimes = unavailable;
    server().script("/busy", scripted);

    const QJsonObject result = get(QStringLiteral("/busy"));
    QCOMPARE(int(server().requestsTo("/busy").size()), sends);
    if (succeeds) {
        QCOMPARE(result, json(R"({"data":{"ok":1}})"));
    } else {
        // After the last repeat, the 503 itself is handed to the caller as an error object.
        const QJsonObject error = result.value("error").toObject();
        QCOMPARE(error.value("code").toInt(), 503);
        QCOMPARE(error.value("reason").toString(), QStringLiteral("Service Unavailable"));
        QVERIFY(events().isEmpty()); // an HTTP error is an answer, not a failure
    }
    // Every repeat is the same signed request, after a pause of 0.5 s x 1.5^n (scaled here).
    const auto requests = server().requestsTo("/busy");
    // 500 ms, then 500 x 1.5 = 750, then 750 x 1.5 = 1125. Three entries suffice, because the
    // number of requests was checked above and is at most four.
    const double pausesMs[] = {500, 750, 1125};
    for (size_t i = 1; i < requests.size(); ++i) {
        // The target holds the timestamp and the sign, so equal targets mean that a repeat is not
        // signed anew.
        QCOMPARE(requests[i].target, requests.front().target);
        const auto gap = std::chrono::duration<double, std::milli>(requests[i].received - requests[i - 1].received).count();
        // Only a lower bound is checked, since a busy machine can stretch a pause. For the first
        // pause it is 0.9 x 500 x 0.1 = 45 ms; the factor 0.9 allows for timer inaccuracy.
        QVERIFY2(gap >= 0.9 * pausesMs[i - 1] * 0.1, qPrintable(QStringLiteral("pause %1: %2 ms").arg(i).arg(gap)));
    }
}

// In one row a single answer comes too late. In the other each answer comes at once, and the
// pauses between repeats use up the time.
void TstApiClient::timeoutOption_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("unavailable");
    QTest::newRow("slow answer") << 5000 << 0;
    QTest::newRow("503 pauses outlast it") << 0 << 10;
}

void TstApiClient::timeoutOption()
{
    QFETCH(int, delayMs);
    QFETCH(int, unavailable);
    devserver::ScriptedAnswer scripted = answer(200, "{}");
    scripted.delay = std::chrono::milliseconds(delayMs);
    scripted.unavailableTimes = unavailable;
    server().script("/slow", scripted);

    GetOptions options;
    options.timeout = 1000ms; // the pauses of three repeats add up to 2375 ms
    const QJsonObject error = get(QStringLiteral("/slow"), options).value("error").toObject();
    // This is the code for the limit on the whole call. A time-out reported by the socket has a
    // code of its own, clientTimeout, in failureClassification_data().
    QCOMPARE(error.value("error_code").toString(), api::code::requestTimeout);
    QCOMPARE(error.value("raw").toObject().value("type").toString(), api::failure::timeout);
    // The limit spans the repeats too. Before scaling, sends fall at 0 and 500 ms and the next
    // would be due at 1250 ms, past the limit of 1000 ms, so the fourth is never reached.
    QVERIFY(server().requestsTo("/slow").size() < 4);
    // Unlike a 503 that outlasts its repeats, a time-out is logged as a failure.
    QCOMPARE(events().size(), 1);
    QCOMPARE(events().first().parameters.value("code").toString(), api::code::requestTimeout);
}

void TstApiClient::failures_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("event");
    QTest::newRow("refused connection") << Failure::Refused << api::code::clientError << api::failure::client << api::event::errorAppApi;
    // The TLS handshake has succeeded by the time the server hangs up, so this counts as a client
    // error, not a TLS one.
    QTest::newRow("closed without an answer") << Failure::ClosedWithoutAnswer << api::code::clientError << api::failure::client
                                              << api::event::errorAppApi;
    QTest::newRow("TLS handshake refused") << Failure::TlsHandshake << api::code::tls << api::failure::tls << api::event::errorAppApi;
    QTest::newRow("untrusted certificate") << Failure::UntrustedCertificate << api::code::tls << api::failure::tls
                                           << api::event::errorAppApi;
    QTest::newRow("host changed") << Failure::HostChanged << api::code::other << api::failure::plain << api::event::errorAppApi;
    // A failed heartbeat is logged under an event name of its own, and that event carries no
    // "url".
    QTest::newRow("heartbeat refused") << Failure::HeartbeatRefused << api::code::clientError << api::failure::client
                                       << api::event::invalidDomain;
}

void TstApiClient::failures()
{
    QFETCH(Failure, failure);
    QFETCH(QString, code);
    QFETCH(QString, type);
    QFETCH(QString, event);

    // The token is planted so that the checks at the end can prove it appears in neither the
    // answer nor the event.
    QString path = QStringLiteral("/light/dispatch/v2?cmd=status&token=s3cret-token");
    GetOptions options;
    // Declared before the server that keeps its state there, so the server is destroyed first and
    // the directory removed afterwards.
    QTemporaryDir otherCa;
    std::unique_ptr<devserver::Server> stranger;
    // Puts the host on the working list as well. Otherwise the host check would refuse it, and the
    // row would show a changed host instead of the intended failure.
    auto useHost = [](const QString &host) {
        hostState().chosenHost = host;
        hostState().workingHostList = {host};
    };
    switch (failure) {
    case Failure::Refused: useHost(QStringLiteral("https://127.0.0.1:%1").arg(closedPort())); break;
    case Failure::ClosedWithoutAnswer: {
        devserver::ScriptedAnswer hangUp;
        hangUp.closeWithoutAnswer = true;
        server().script("/light/dispatch/v2", hangUp);
        break;
    }
    case Failure::TlsHandshake: useHost(m_api->httpsBase(server().tlsFailurePort())); break;
    case Failure::UntrustedCertificate: {
        devserver::ServerOptions other;
        // With a state directory of its own this server does not share the CA of m_api, so the
        // client has no reason to trust its certificate.
        other.stateDir = otherCa.filePath("state").toStdString();
        other.verifySignatures = false;
        stranger = std::make_unique<devserver::Server>(other);
        std::string error;
        QVERIFY2(stranger->start(&error), error.c_str());
        useHost(m_api->httpsBase(stranger->httpsPort()));
        break;
    }
    // The chosen host stays as it is and still answers; it is merely no longer on the list.
    case Failure::HostChanged: hostState().workingHostList.clear(); break;
    case Failure::HeartbeatRefused: {
        const QString host = QStringLiteral("https://127.0.0.1:%1").arg(closedPort());
        path = host + api::heartbeatPath;
        // An absolute address is not held against the working list, so the refused connection
        // itself comes to light.
        options.absolute = true;
        options.hostPrefix = host;
        options.commonFields = false;
        break;
    }
    }
    // The host the event should name: the given prefix for the heartbeat, otherwise the chosen
    // host as the row has just set it.
    const QString base = options.absolute ? options.hostPrefix : hostState().chosenHost;

    const QJsonObject result = get(path, options);
    QCOMPARE(result.keys(), QStringList{"error"});
    const QJsonObject error = result.value("error").toObject();
    QCOMPARE(error.value("error_code").toString(), code);
    QCOMPARE(error.value("message").toString(), QStringLiteral("t:") + code);
    QCOMPARE(error.value("raw").toObject().value("type").toString(), type);
    // "reason" repeats the raw failure text word for word, while "message" is the translated text.
    QCOMPARE(error.value("reason").toString(), error.value("raw").toObject().value("text").toString());

    QCOMPARE(events().size(), 1);
    const auto logged = events().first();
    QCOMPARE(logged.name, event);
    const QVariantMap &params = logged.parameters;
    QCOMPARE(params.value("code").toString(), code);
    QCOMPARE(params.value("type").toString(), type);
    QCOMPARE(params.value("host").toString(), base);
    QCOMPARE(params.contains("url"), event == api::event::errorAppApi);
    // Neither the token nor the fields the client adds, such as app, timestamp and sign, remain in
    // the logged address; the harmless "cmd" does.
    if (event == api::event::errorAppApi) QCOMPARE(params.value("url").toString(), QStringLiteral("/light/dispatch/v2?cmd=status"));
    if (failure == Failure::Refused) QCOMPARE(params.value("reason").toString(), QStringLiteral("Connection refused"));
    if (failure == Failure::HostChanged) QCOMPARE(params.value("reason").toString(), api::failure::hostChanged);

    // Neither the answer nor the event tells the token, the sign or the address.
    const QString everything =
        QString::fromUtf8(QJsonDocument(result).toJson()) + QJsonDocument(QJsonObject::fromVariantMap(params)).toJson();
    QVERIFY2(!everything.contains("s3cret-token"), qPrintable(everything));
    QVERIFY2(!everything.contains("sign="), qPrintable(everything));
    QVERIFY2(!everything.contains("timestamp="), qPrintable(everything));
}

void TstApiClient::hostCheck_data()
{
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("manualHost");
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<bool>("unlistedWhileAnswering");
    QTest::addColumn<bool>("accepted");
    // A request to the chosen host is accepted if the host is on the working list or equals the
    // one stored in the preferences. Absolute addresses are exempt.
    QTest::newRow("listed host") << true << false << false << false << true;
    QTest::newRow("the manually chosen host") << false << true << false << false << true;
    QTest::newRow("neither") << false << false << false << false << false;
    QTest::newRow("absolute address") << false << false << true << false << true;
    // The host is checked again once the answer is in, so a good answer is dropped if its host has
    // left the list in the meantime.
    QTest::newRow("dropped from the list meanwhile") << true << false << false << true << false;
}

void TstApiClient::hostCheck()
{
    QFETCH(bool, listed);
    QFETCH(bool, manualHost);
    QFETCH(bool, absolute);
    QFETCH(bool, unlistedWhileAnswering);
    QFETCH(bool, accepted);

    QTemporaryDir dir;
    auto prefs = std::make_shared<Preferences>(dir.filePath("prefs.json"));
    // Registered before the request goes out, because the manually chosen host is looked up in
    // these preferences.
    locator().registerSingleton<Preferences>(prefs);
    if (manualHost) QVERIFY(prefs->setString(QStringLiteral("host"), m_api->httpsBase()));
    // For the manually chosen host this leaves the preference as the one thing that can make the
    // request acceptable.
    if (!listed) hostState().workingHostList.clear();

    devserver::ScriptedAnswer scripted = answer(200, R"({"ok":1})");
    // Leaves time to empty the list between the arrival of the request and its answer.
    if (unlistedWhileAnswering) scripted.delay = 300ms;
    server().script("/check", scripted);

    GetOptions options;
    options.absolute = absolute;
    const QString path = absolute ? m_api->httpsBase() + QStringLiteral("/check") : QStringLiteral("/check");
    // Not awaited yet, since the list may have to change while the request is under way.
    auto pending = m_client->apiGet(path, options);
    if (unlistedWhileAnswering) {
        // Once the server has logged the request, any check before sending is past, so a refusal
        // can come only from the check on the answer.
        QVERIFY(test::waitUntil([&] { return !server().requestsTo("/check").empty(); }));
        hostState().workingHostList.clear();
    }
    const QJsonObject result = test::await(std::move(pending));
    if (accepted) {
        QCOMPARE(result, json(R"({"data":{"ok":1}})"));
    } else {
        QCOMPARE(result.value("error").toObject().value("reason").toString(), QStringLiteral("Exception: Host changed"));
        QCOMPARE(result.value("error").toObject().value("error_code").toString(), api::code::other);
    }
}

void TstApiClient::addresses_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<GetOptions>("options");
    // Names of attribution entries to send, separated by "|".
    QTest::addColumn<QString>("clipboardKeys"); // null: no remote entry
    QTest::addColumn<QString>("target");        // a pattern of the whole target
    QTest::addColumn<QVariantMap>("fields");    // as the server decodes them
    QTest::addColumn<QStringList>("absent");

    // The order of the common fields is part of the expectation, as the pattern covers the target
    // from end to end.
    const QString common = QStringLiteral("app=zatra&version=[^&]*&lang=en&platform=macos&device=device-1&channel=zatra_501");
    // Thirteen digits are a time in milliseconds since 1970. The signature pair comes last, after
    // all other fields.
    const QString signature = QStringLiteral("timestamp=\\d{13}&sign=[0-9a-f]{32}");
    GetOptions defaults;
    GetOptions bare;
    bare.commonFields = false;
    GetOptions unsignedBare = bare;
    unsignedBare.isSigned = false;

    // "a" and "b" must be absent: addresses() fills the attribution map for each row, yet without
    // a remote entry nothing of it is sent.
    QTest::newRow("no query: ? then fields") << "/p" << defaults << QString() << "^/p\\?" + common + "&" + signature + "$"
                                             << QVariantMap{{"app", "zatra"}} << QStringList{"a", "b"};
    // The path also lacks its leading slash, which the client adds.
    QTest::newRow("with query: & then fields") << "p?x=1" << defaults << QString() << "^/p\\?x=1&" + common + "&" + signature + "$"
                                               << QVariantMap{{"x", "1"}} << QStringList{};
    QTest::newRow("empty path is the root") << "" << bare << QString() << "^/\\?" + signature + "$" << QVariantMap{} << QStringList{};
    QTest::newRow("bare and signed") << "/p" << bare << QString() << "^/p\\?" + signature + "$" << QVariantMap{} << QStringList{"app"};
    QTest::newRow("bare with query") << "/p?x=1" << bare << QString() << "^/p\\?x=1&" + signature + "$" << QVariantMap{} << QStringList{};
    QTest::newRow("unsigned bare") << "/p" << unsignedBare << QString() << "^/p$" << QVariantMap{} << QStringList{"timestamp", "sign"};

    // 200 times c and then an X. The pattern wants exactly 200 c before the next "&", so the X
    // must be gone.
    const QString channel201 = QString(200, QLatin1Char('c')) + QLatin1Char('X');
    GetOptions longChannel;
    longChannel.channelOverride = channel201;
    QTest::newRow("channel override of 201 is cut to 200")
        << "/p" << longChannel << QString() << "^/p\\?.*&channel=c{200}&" + signature + "$"
        << QVariantMap{{"channel", QString(200, QLatin1Char('c'))}} << QStringList{};
    GetOptions overrides;
    overrides.channelOverride = QString(200, QLatin1Char('d'));
    overrides.languageOverride = QStringLiteral("zh_hans");
    // Exactly at the limit nothing is cut. Both overrides also keep the usual places of "lang" and
    // "channel" among the common fields.
    QTest::newRow("overrides of 200") << "/p" << overrides << QString() << "^/p\\?.*&lang=zh_hans&.*&channel=d{200}&" + signature + "$"
                                      << QVariantMap{{"lang", "zh_hans"}, {"channel", QString(200, QLatin1Char('d'))}} << QStringList{};

    GetOptions typed = bare;
    typed.query = {{"q", "a+b&c=d#e f"}, {"k&=", "\u00e9"}};
    // The names and values in "query" are encoded one by one, so "a+b&c=d#e f" travels as
    // a%2Bb%26c%3Dd%23e%20f and arrives as one field. "c" and "e" must not turn up as fields.
    QTest::newRow("typed values cannot add fields")
        << "/p" << typed << QString() << "^/p\\?q=a%2Bb%26c%3Dd%23e%20f&k%26%3D=%C3%A9&" + signature + "$"
        << QVariantMap{{"q", "a+b&c=d#e f"}, {"k&=", "\u00e9"}} << QStringList{"c", "e"};
    // In a path written by the caller, characters with a meaning in addresses stay, such as ; : @
    // $ and the comma. Those not allowed there are encoded: é as %C3%A9, the space as %20, the
    // brackets as %5B and %5D.
    QTest::newRow("caller's text is encoded as a whole URI")
        << "/p/\u00e9 [x]!*'();:@$,~" << unsignedBare << QString() << "^/p/%C3%A9%20%5Bx%5D!\\*'\\(\\);:@\\$,~$" << QVariantMap{}
        << QStringList{};

    // "a" is listed but has no entry in the map, so it is left out. "c" has an entry with an empty
    // value and is sent as "c=". The "&x=1" inside the value of "b" is encoded and does not become
    // a field.
    QTest::newRow("attribution: only keys with a value, encoded")
        << "/p" << bare << "a|b|c"
        << "^/p\\?b=v%26x%3D1&c=&" + signature + "$" << QVariantMap{{"b", "v&x=1"}, {"c", ""}} << QStringList{"a", "x"};
    QTest::newRow("attribution without remote entry")
        << "/p" << bare << QString() << "^/p\\?" + signature + "$" << QVariantMap{} << QStringList{"b"};

    GetOptions heartbeat;
    heartbeat.absolute = true;
    heartbeat.hostPrefix = m_api->httpsBase();
    heartbeat.commonFields = false;
    heartbeat.raw = true;
    // The same options as the refused heartbeat in failures(), with raw added. Signing stays on by
    // default, so addresses() also requires the server to find this signature valid.
    QTest::newRow("heartbeat is signed over the path alone")
        << m_api->httpsBase() + api::heartbeatPath << heartbeat << "b"
        << "^/light/link\\?b=v%26x%3D1&" + signature + "$" << QVariantMap{{"b", "v&x=1"}} << QStringList{"app"};
    GetOptions absolute = unsignedBare;
    absolute.absolute = true;
    // The address already has a query, so the attribution follows with "&"; being unsigned, the
    // target ends there.
    QTest::newRow("absolute address gets attribution too")
        << m_api->httpsBase() + "/p?x=1" << absolute << "b"
        << "^/p\\?x=1&b=v%26x%3D1$" << QVariantMap{{"x", "1"}, {"b", "v&x=1"}} << QStringList{};
}

void TstApiClient::addresses()
{
    QFETCH(QString, path);
    QFETCH(GetOptions, options);
    QFETCH(QString, clipboardKeys);
    QFETCH(QString, target);
    QFETCH(QVariantMap, fields);
    QFETCH(QStringList, absent);

    // Null leaves the remote configuration without an entry, which is not the same as an entry
    // with an empty list.
    if (!clipboardKeys.isNull()) appConfig().remoteConfig.insert(api::reqAppendClipboardData, clipboardKeys);
    // "a" is left out and "c" is empty, so the attribution rows can tell a missing value from an
    // empty one.
    appContext().attributionMap = {{"b", "v&x=1"}, {"c", ""}};
    // Scripts are stored under the decoded path, so the address with é and brackets is listed as
    // plain text and not in its encoded form.
    for (const char *scripted : {"/", "/p", "/light/link", "/p/\u00e9 [x]!*'();:@$,~"}) {
        devserver::ScriptedAnswer ok = answer(200, R"({"mark":1})");
        // A missing signature is tolerated just in the rows that ask for an unsigned request;
        // elsewhere it makes the test fail.
        ok.acceptUnsigned = !options.isSigned;
        server().script(scripted, ok);
    }

    const QJsonObject result = get(path, options);
    QVERIFY2(!result.contains("error"), QJsonDocument(result).toJson().constData());
    const auto requests = server().requests();
    // Exactly one request: neither a repeat nor a request made on the side.
    QCOMPARE(int(requests.size()), 1);
    const devserver::RecordedRequest &sent = requests.front();
    const QString sentTarget = QString::fromStdString(sent.target);
    // The patterns are anchored at both ends, so a field too many or in the wrong place fails
    // unless the row allows for it with ".*".
    QVERIFY2(QRegularExpression(target).match(sentTarget).hasMatch(), qPrintable(sentTarget));
    if (options.isSigned) QCOMPARE(devserver::signatureStateName(sent.signature.state), "valid");
    // Compares what the server decoded, which shows that the encoding in the target can be undone
    // without loss.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const auto field = sent.params.find(it.key().toStdString());
        QVERIFY2(field != sent.params.end(), qPrintable(it.key()));
        QCOMPARE(QString::fromStdString(field->second), it.value().toString());
    }
    for (const QString &name : absent) QVERIFY2(!sent.params.count(name.toStdString()), qPrintable(name));
}

void TstApiClient::postBody_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<bool>("callerSign"); // the caller's params carry a "sign" of their own
    QTest::newRow("version 2") << 2 << true << false;
    QTest::newRow("version 3") << 3 << true << false;
    // The body must hold one "sign", the client's own in last place, and the server must find it
    // valid.
    QTest::newRow("signed: the caller's sign is dropped") << 3 << true << true;
    QTest::newRow("unsigned: the caller's sign is kept") << 2 << false << true;
}

void TstApiClient::postBody()
{
    QFETCH(int, version);
    QFETCH(bool, isSigned);
    QFETCH(bool, callerSign);
    // Attribution entries go into the body of a POST, as they go into the query of a GET.
    appConfig().remoteConfig.insert(api::reqAppendClipboardData, QStringLiteral("b"));
    appContext().attributionMap = {{"b", "v"}};
    devserver::ScriptedAnswer ok = answer(200, R"({"data":{"id":7}})");
    ok.acceptUnsigned = !isSigned;
    server().script("/api/v2/thing", ok);

    // Values that are not text are signed in version 3 as their compact JSON text.
    OrderedJsonObject params{
        {"z", "1"},
        {"lang", "caller"},
        {"nested", QJsonObject{{"b", 1}, {"a", "q\"uote\\ and\nline"}}},
        {QStringLiteral("\u00e9"), QStringLiteral("\u00fc\u2028")},
        {"n", 1.5},
        {"yes", true},
        {"none", QJsonValue::Null},
        {"list", QJsonArray{1, "a", false}},
    };
    if (callerSign) params.insert("sign", "guest");
    PostOptions options;
    options.signVersion = version;
    options.isSigned = isSigned;
    const QJsonObject result = test::await(m_client->apiPost(QStringLiteral("/api/v2/thing"), params, options));
    QCOMPARE(result, json(R"({"data":{"id":7}})"));

    const auto sent = server().requestsTo("/api/v2/thing");
    QCOMPARE(int(sent.size()), 1);
    QCOMPARE(sent.front().method, std::string("POST"));
    QCOMPARE(sent.front().contentType, std::string("application/json; charset=utf-8"));
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(sent.front().body)).object();
    // The app's language replaces the value "caller" that the params carried.
    QCOMPARE(body.value("lang").toString(), QStringLiteral("en"));
    QCOMPARE(body.value("channel").toString(), AppContext::channel);
    QStringList names{"z", "lang", "nested", QStringLiteral("\u00e9"), "n", "yes", "none", "list"};
    // Unsigned, the caller's "sign" is an ordinary field, and no timestamp is added. The order of
    // names is checked for signed bodies only.
    if (!isSigned) {
        QCOMPARE(body.value("sign").toString(), QStringLiteral("guest"));
        QVERIFY(!body.contains("timestamp"));
        return;
    }
    QCOMPARE(sent.front().signature.version, version);
    QCOMPARE(devserver::signatureStateName(sent.front().signature.state), "valid");
    // The caller's entries first, "lang" in its place with the app's language.
    names += QStringList{"app", "version", "platform", "device", "channel", "b", "timestamp", "sign"};
    QCOMPARE(memberNames(sent.front().body), names);
}

void TstApiClient::signatureTableIsShared_data()
{
    QTest::addColumn<QString>("serverTable");
    // Null passes no table in the settings. The first row still expects valid signatures, so the
    // client must then be working with the server's table.
    QTest::addColumn<QString>("clientTable");
    QTest::addColumn<bool>("valid");
    QTest::newRow("a table with digits and a non-ASCII character") << QStringLiteral("1x2345\u00e96789") << QString() << true;
    // Eleven characters, like the table in the row above, so the client accepts it and signs
    // differently from the server.
    QTest::newRow("tables differ") << QString(api::defaultSignatureSubstitution) << QStringLiteral("ABCDEFGHIJK") << false;
    // Five characters are not accepted as a table. The client falls back to the default, which is
    // also the server's table here.
    QTest::newRow("a malformed table falls back to the default")
        << QString(api::defaultSignatureSubstitution) << QStringLiteral("short") << true;
}

void TstApiClient::signatureTableIsShared()
{
    QFETCH(QString, serverTable);
    QFETCH(QString, clientTable);
    QFETCH(bool, valid);

    devserver::ServerOptions options;
    options.httpsPort = 0;
    options.signatureSubstitution = serverTable.toStdString();
    // Runs beside m_api, so the counts checked below belong to this test alone.
    test::ApiTestServer other(options);
    QJsonObject settings;
    if (!clientTable.isNull()) settings.insert("signatureSubstitution", clientTable);
    QString error;
    QVERIFY2(other.start(&error, settings), qPrintable(error));
    other.useAsChosenHost();
    // The client from init() was built before these settings and this host were in place, so it is
    // replaced.
    m_client = std::make_unique<ApiClient>();
    other.server().script("/t", answer(200, "{}"));

    // All ten digits, an empty value and empty fields between "&" signs: client and server must
    // derive the same text to sign from such a query too.
    const QJsonObject got = test::await(m_client->apiGet(QStringLiteral("/t?n=0123456789&m=&&")));
    const QJsonObject posted = test::await(m_client->apiPost(QStringLiteral("/t"), OrderedJsonObject{{"n", "0&9"}}));
    // One bad signature for the GET and one for the POST, so a request answered with 401 is not
    // sent again.
    QCOMPARE(other.server().badSignatureCount(), valid ? 0 : 2);
    QCOMPARE(got.contains("error"), !valid);
    QCOMPARE(posted.contains("error"), !valid);
    if (!valid) QCOMPARE(got.value("error").toObject().value("code").toInt(), 401);
}

void TstApiClient::overCapAnswersCloseTheConnection_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<qint64>("limit"); // 0: the default
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("tooLarge");
    constexpr qint64 mib = 1024 * 1024;
    // Far beyond the cap, so the server is still writing when the client closes.
    QTest::newRow("GET, chunked") << false << qint64(0) << 64 * mib << true << true;
    QTest::newRow("GET, declared length") << false << qint64(0) << 64 * mib << false << true;
    QTest::newRow("POST, chunked") << true << qint64(0) << 64 * mib << true << true;
    QTest::newRow("POST, declared length") << true << qint64(0) << 64 * mib << false << true;
    // A smaller limit given with the request takes the place of the default.
    QTest::newRow("a backup page's cap") << false << mib << 64 * mib << true << true;
    // The limit is inclusive: 1048576 bytes pass with a limit of 1048576. The answer is chunked,
    // so its length is not announced beforehand.
    QTest::newRow("exactly at the cap") << false << mib << mib << true << false;
}

void TstApiClient::overCapAnswersCloseTheConnection()
{
    QFETCH(bool, post);
    QFETCH(qint64, limit);
    QFETCH(qint64, bytes);
    QFETCH(bool, chunked);
    QFETCH(bool, tooLarge);
    devserver::ScriptedAnswer big;
    big.streamBytes = size_t(bytes);
    big.streamChunked = chunked;
    big.contentType = "text/plain";
    server().script("/big", big);
    // The server is shared between rows, so its stream counts are compared as differences from
    // this point.
    const devserver::StreamCounts before = server().streams();

    // Eight MiB through TLS may take longer than the scaled default limit here.
    constexpr std::chrono::milliseconds generous = 600s;
    QJsonObject result;
    if (post) {
        PostOptions options;
        options.timeout = generous;
        result = test::await(m_client->apiPost(QStringLiteral("/big"), {}, options));
    } else {
        GetOptions options;
        options.timeout = generous;
        // At 0 the option is left alone, so the client's default limit applies.
        if (limit > 0) options.bodyLimit = limit;
        result = get(QStringLiteral("/big"), options);
    }
    if (!tooLarge) {
        // The content type names no charset, so each byte becomes one Latin-1 character and the
        // text is as long as the stream.
        QCOMPARE(result.value("data").toString().size(), bytes);
        // Polled, because the server may count the stream as finished a little after the client
        // has the last byte.
        QTRY_COMPARE(server().streams().finished, before.finished + 1);
        return;
    }
    const QJsonObject error = result.value("error").toObject();
    QCOMPARE(error.value("raw").toObject().value("text").toString(), QStringLiteral("Exception: Answer too large"));
    QCOMPARE(error.value("error_code").toString(), api::code::other);
    QVERIFY(!result.contains("data"));
    QCOMPARE(events().size(), 1);
    QCOMPARE(events().first().name, QStringLiteral("error_app_api"));
    QCOMPARE(events().first().parameters.value("reason").toString(), QStringLiteral("Answer too large"));
    // Closed while the server was still sending.
    QTRY_COMPARE(server().streams().cutShort, before.cutShort + 1);
    // Together with the raised cutShort count this proves that the client closed the connection
    // and did not read the rest and throw it away.
    QCOMPARE(server().streams().finished, before.finished);
    // An answer that is too large is not asked for again.
    QCOMPARE(server().requestsTo("/big").size(), size_t(1));
}

void TstApiClient::malformedAddress()
{
    // Without a chosen host "/x" has neither scheme nor host, so no address can be formed.
    hostState().chosenHost.clear();
    const QJsonObject error = get(QStringLiteral("/x")).value("error").toObject();
    QCOMPARE(error.value("error_code").toString(), api::code::other);
    QCOMPARE(error.value("raw").toObject().value("type").toString(), api::failure::format);
    // Nothing was sent, and nothing is logged either, in contrast to the format failures in
    // answers(), which log one event each.
    QVERIFY(events().isEmpty());
    QVERIFY(server().requests().empty());
}

void TstApiClient::lastModifiedOfAnswers()
{
    hostState().apiHostKnown = true;
    // The refresh runs on the app's client, which here is the test's.
    locator().registerSingleton<ApiClient>(std::shared_ptr<ApiClient>(m_client.get(), [](ApiClient *) {}));
    // A minute in the past leaves room on both sides: a change at 70 s ago is older than this
    // fetch, and the present is clearly later.
    const QDateTime fetched = QDateTime::currentDateTimeUtc().addSecs(-60);
    // markFetched() takes its time from AppClock, so fixing the clock dates the fetch back.
    AppClock::setFixedNow(fetched);
    m_client->markFetched(QStringLiteral("config"));
    // Released before the requests, so that a new fetch time is the real present and differs from
    // "fetched".
    AppClock::setFixedNow(std::nullopt);

    // Sends a request whose answer states when things last changed, in two notations: "config" in
    // milliseconds since 1970 and "ads" as a date text.
    auto answerWith = [&](qint64 configMs) {
        const QByteArray body =
            QStringLiteral(R"({"data":{},"last_modified":{"config":%1,"ads":"2024-05-01 10:00:00"}})").arg(configMs).toUtf8();
        server().script("/lm", answer(200, body));
        return get(QStringLiteral("/lm"));
    };

    // Older than the fetch: the configuration is still current and counts as fetched now.
    QVERIFY(!answerWith(fetched.addSecs(-10).toMSecsSinceEpoch()).contains("error"));
    QVERIFY(!configRefreshStarted());
    // Fetch times are kept by language and then by name, here "en" and "config". The time has
    // moved from a minute ago to the present.
    QVERIFY(m_client->fetchTimes().value("en").value("config") > fetched);
    // The date text carries no zone and is read as UTC.
    QCOMPARE(*m_client->serverModified().value("ads"), QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));

    // Newer than the fetch: a refresh by server time starts.
    QVERIFY(!answerWith(QDateTime::currentDateTimeUtc().addSecs(60).toMSecsSinceEpoch()).contains("error"));
    QVERIFY(configRefreshStarted());
    // The refresh has to end first; its in-flight mark would make the last check below report a
    // new one.
    QTRY_VERIFY(!m_client->inFlight().value(QStringLiteral("config")));

    // Without a fetch of the configuration in this language nothing starts.
    server().clearRequests();
    appConfig().languageCode = QStringLiteral("zh_hans");
    // Newer than any fetch so far, so it is only the missing fetch time for zh_hans that holds the
    // refresh back.
    QVERIFY(!answerWith(QDateTime::currentDateTimeUtc().addSecs(120).toMSecsSinceEpoch()).contains("error"));
    QVERIFY(!configRefreshStarted());
}

void TstApiClient::failureEventText_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("typeParam");
    // failureEventText() builds the same address for itself. The two must match, since the row
    // below expects the host api.example to be replaced.
    const QString address = QStringLiteral("https://api.example:8443/u?cmd=x&token=abc&timestamp=1&sign=ffff");
    // Both the leading exception name and the trailing ", uri=" part, which holds the token and
    // sign, are cut off.
    QTest::newRow("uri part removed") << "ClientException"
                                      << "ClientException: Connection refused, uri=" + address << "Connection refused"
                                      << "ClientException";
    QTest::newRow("host named in the text") << "ClientException"
                                            << "ClientException: Failed host lookup: api.example"
                                            << "Failed host lookup: HOST"
                                            << "ClientException";
    // The text before the first ": " is cut off. It says more than the type, so it is kept behind
    // the type in the "type" parameter.
    QTest::newRow("two exception names keep the cut-off part") << "ClientException"
                                                               << "ClientException with SocketException: reset"
                                                               << "reset"
                                                               << "ClientException: ClientException with SocketException";
    // Two kinds of secret are hidden: values of known field names anywhere in the text, and the
    // token of the signed-in user, which init() sets on the seam.
    QTest::newRow("stray secrets") << "Exception"
                                   << "Exception: at /u?token=abc&sign=ffff user-token-77"
                                   << "at /u?token=[HIDDEN]&sign=[HIDDEN] [HIDDEN]"
                                   << "Exception";
    // Names are matched whole: the value of "code" is hidden, while "invitation_code" keeps its
    // value although it ends in the same word.
    QTest::newRow("stray passwords and codes") << "Exception"
                                               << "Exception: at /u?password=p%26w&code=246810&invitation_code=R1"
                                               << "at /u?password=[HIDDEN]&code=[HIDDEN]&invitation_code=R1"
                                               << "Exception";
    QTest::newRow("no prefix to cut") << "Exception"
                                      << "plain words"
                                      << "plain words"
                                      << "Exception";
}

void TstApiClient::failureEventText()
{
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    QFETCH(QString, typeParam);
    const QString address = QStringLiteral("https://api.example:8443/u?cmd=x&token=abc&timestamp=1&sign=ffff");
    const FailureEvent event = failureEvent({type, text, api::code::other}, address);
    QCOMPARE(event.name, api::event::errorAppApi);
    QCOMPARE(event.parameters.value("reason").toString(), reason);
    QCOMPARE(event.parameters.value("type").toString(), typeParam);
    // Of the query just "cmd" is left; token, timestamp and sign are removed together with their
    // names.
    QCOMPARE(event.parameters.value("url").toString(), QStringLiteral("/u?cmd=x"));
    QCOMPARE(event.parameters.value("host").toString(), QStringLiteral("https://api.example:8443"));
}

void TstApiClient::failureClassification_data()
{
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<QString>("text");
    // Matters for a connection closed by the server: before the handshake is done it counts as a
    // TLS failure, afterwards as a client error.
    QTest::addColumn<bool>("handshakeDone");
    QTest::addColumn<QString>("code");
    QTest::newRow("refused") << QNetworkReply::ConnectionRefusedError << "Connection refused" << false << api::code::clientError;
    QTest::newRow("socket timed out") << QNetworkReply::TimeoutError << "Socket operation timed out" << false << api::code::clientTimeout;
    QTest::newRow("host not found") << QNetworkReply::HostNotFoundError << "Host x not found" << false << api::code::clientError;
    QTest::newRow("handshake failed") << QNetworkReply::SslHandshakeFailedError << "SSL handshake failed" << false << api::code::tls;
    QTest::newRow("closed during the handshake") << QNetworkReply::RemoteHostClosedError << "Connection closed" << false << api::code::tls;
    QTest::newRow("closed after the handshake")
        << QNetworkReply::RemoteHostClosedError << "Connection closed" << true << api::code::clientError;
}

void TstApiClient::failureClassification()
{
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(QString, text);
    QFETCH(bool, handshakeDone);
    QFETCH(QString, code);
    // Calls the classification directly, because states such as a close in mid-handshake are hard
    // to bring about reliably over a real connection.
    QCOMPARE(failureFromNetworkError(error, text, QStringLiteral("https://h/x"), true, handshakeDone).code, code);
}

void TstApiClient::apiException_data()
{
    QTest::addColumn<QJsonObject>("errorMap");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    // With a reason the text reads "reason -> message"; without one, as in the next row, the arrow
    // is left out.
    QTest::newRow("server message and reason") << json(R"({"message":"m","reason":"invalid token"})") << "m"
                                               << "ApiException: invalid token -> m";
    // An empty map falls back to the translated text of error_503, which the test's texts show as
    // "t:error_503".
    QTest::newRow("nothing from the server") << QJsonObject() << "t:error_503"
                                             << "ApiException: t:error_503";
}

void TstApiClient::apiException()
{
    QFETCH(QJsonObject, errorMap);
    QFETCH(QString, message);
    QFETCH(QString, text);
    const ApiException e = initApiException(errorMap);
    QCOMPARE(e.message, message);
    QCOMPARE(e.toString(), text);
    QCOMPARE(QString::fromUtf8(e.what()), text);
}

void TstApiClient::addressHelpers()
{
    QCOMPARE(querySeparator("/a"), QStringLiteral("?"));
    // A question mark already in the path is enough, even without a value behind it.
    QCOMPARE(querySeparator("/a?b"), QStringLiteral("&"));
    QCOMPARE(portSuffix(QUrl("https://h")), QString());
    // 443 is left out for plain http as well, though it is not the default port of that scheme.
    QCOMPARE(portSuffix(QUrl("http://h:443")), QString());
    QCOMPARE(portSuffix(QUrl("https://h:8443")), QStringLiteral(":8443"));
    QCOMPARE(portSuffix(QUrl("ftp://h")), QString());
    // No value gives an empty result, while an empty string is hashed like any other and gives the
    // MD5 sum of zero bytes.
    QCOMPARE(md5Hex(std::nullopt), QString());
    QCOMPARE(md5Hex(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(md5Hex(QStringLiteral("\u00e9")), QStringLiteral("66ddcd97cfdeabb2f6fb8a999b4bc76f"));
}

void TstApiClient::trustStore()
{
    // The installation's CA is read at the client's first request, which it lets through.
    devserver::ScriptedAnswer ok;
    ok.body = R"({"ok":1})";
    server().script("/trusted", ok);
    // Has to come before the lists are read, as it is this request that brings in the
    // installation's CA looked for at the end.
    QVERIFY(!get(QStringLiteral("/trusted")).contains(QStringLiteral("error")));
    addLegacyRootCertificate();
    const QList<QSslCertificate> once = QSslConfiguration::defaultConfiguration().caCertificates();
    addLegacyRootCertificate(); // already there: no error, nothing added
    const QList<QSslCertificate> twice = QSslConfiguration::defaultConfiguration().caCertificates();
    // The lists must agree in content and order, so a second call may not move the certificate
    // either.
    QCOMPARE(twice, once);
    // fromPath() gives an empty list where the system has no such file, and value(0) then gives a
    // null certificate, so the count is checked just on systems that have it.
    const QSslCertificate legacy = QSslCertificate::fromPath(QStringLiteral("/etc/ssl/certs/ISRG_Root_X1.pem")).value(0);
    if (!legacy.isNull()) QCOMPARE(twice.count(legacy), 1);
    const QSslCertificate local = QSslCertificate::fromPath(QString::fromStdString(server().caCertificatePath())).value(0);
    QCOMPARE(twice.count(local), 1);
    // Added, not set: the system's roots are not read into the list but keep loading on demand.
}

// The table exists in three places: the shipped settings, the client's constant and the
// development server's constant. They must change together; where two sides differ, signed
// requests end in 401, as in signatureTableIsShared().
void TstApiClient::shippedSignatureTable()
{
    // Read from the source tree, so the test needs the sources at hand when it runs.
    QFile shipped(test::TestEnvironment::sourceDir() + QStringLiteral("/host/resources/settings.json"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    const QString table = QJsonDocument::fromJson(shipped.readAll()).object().value("signatureSubstitution").toString();
    QCOMPARE(table, api::defaultSignatureSubstitution);
    QCOMPARE(table, QString::fromUtf8(devserver::defaultSignatureSubstitution));
}

// The class with Q_OBJECT is declared in a .cpp, so the moc output has to be included below it for
// its meta-object code to be compiled.
ZATRA_TEST_MAIN(TstApiClient)
#include "tst_api_client.moc"
