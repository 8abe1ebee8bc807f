/*
 * Runs country detection against a local server and checks both the resulting country and the
 * requests made to get it. The expected path is /json first, then, if that gives no country field,
 * the caller's address from / and the country for that address. Each detection row calls
 * detectCountry() twice, because a failed /json is left out of the next call. The heartbeat rows
 * cover the other source, a code inside a heartbeat reply. init() and cleanup() build and
 * dismantle the server, services and locale around each row.
 */
#include "connection/country_detection.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/l10n/locale_service.h"
#include "devserver/country_lookup_service.h"
#include "support/api_test_server.h"
#include "support/fake_seams.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QJsonArray>

using namespace zatra;
using namespace std::chrono_literals;

namespace {

// How a lookup answers: "route" leaves it to the devserver's lookup route,
// "fail" is a 500, "hang:<body>" answers body long after the time limit, any
// other text is the body itself.
using Answers = QStringList; // /json, /, /v1/ip/country/<address>

devserver::ScriptedAnswer scripted(const QString &how)
{
    devserver::ScriptedAnswer answer;
    // Plain text even for JSON bodies: the row with DE on several lines passes without a fallback,
    // so detection goes by the body and not by the content type.
    answer.contentType = "text/plain";
    if (how == QLatin1String("fail")) {
        answer.status = 500;
    } else if (how.startsWith(QLatin1String("hang:"))) {
        // Drops the five characters of "hang:", leaving for instance {"country":"JP"} to be sent
        // late.
        answer.body = how.mid(5).toStdString();
        // The client gives up at its limit; the delay only has to outlast it.
        answer.delay = 60s;
    } else {
        answer.body = how.toStdString();
    }
    return answer;
}

} // namespace

// Detection against the devserver's three lookups over TLS, with the app's
// own time limit: a scaled one is shorter than a handshake on a busy machine.
class TstCountryDetection : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ApiTestServer> m_api;
    // Owned here while the seam holds a bare pointer to it, so cleanup() must drop the seam first.
    std::unique_ptr<LocaleService> m_locale;
    std::optional<test::FakeCoreSeam> m_seam;

    devserver::Server &server() { return m_api->server(); }

    // Returns the paths requested since the last call and empties the log, so a second check sees
    // the second detection alone.
    QStringList askedPaths()
    {
        QStringList paths;
        for (const auto &request : server().requests()) paths.append(QString::fromStdString(request.path));
        server().clearRequests();
        return paths;
    }

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        m_api = std::make_unique<test::ApiTestServer>();
        devserver::CountryLookupOptions lookups;
        // The address that / answers with, and so the last part of the by-address path the rows
        // expect.
        lookups.echoedAddress = "198.51.100.7";
        devserver::addCountryLookupRoutes(server(), lookups);
        QString error;
        QVERIFY2(m_api->start(&error), qPrintable(error));
        QVERIFY2(m_api->writeSettings(m_api->countryLookupsHere(), &error), qPrintable(error));
        QVERIFY(test::writePreferencesFile({}));
        test::await(registerServices());
        locator().registerSingleton<TunnelService>(std::make_shared<TunnelService>());
        m_locale = std::make_unique<LocaleService>();
        m_seam.emplace().locale = m_locale.get();
        // The asset files arrive on the next turn, with a notification of their own.
        QTRY_VERIFY(!m_locale->translations().isEmpty());
        // Delivers that notification now; left pending, it could reach the spy in detection() and
        // be counted as a country change.
        QCoreApplication::processEvents();
    }

    void cleanup()
    {
        m_seam.reset();
        m_locale.reset();
        // Held weakly so this variable doesn't keep the client alive; the wait below lets the last
        // owner finish before the server goes.
        std::weak_ptr<ApiClient> apiClient = locator().getIfReady<ApiClient>();
        locator().reset();
        QTRY_VERIFY(apiClient.expired());
        m_api.reset();
    }

    void detection_data()
    {
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<bool>("tunnelUp");
        QTest::addColumn<QString>("code");          // after the first call; "" is unchanged
        QTest::addColumn<QStringList>("asked");     // the first call's requests
        QTest::addColumn<QStringList>("askedNext"); // a second call's
        const QString json = QStringLiteral("/json");
        const QString echo = QStringLiteral("/");
        const QString byIp = QStringLiteral("/v1/ip/country/198.51.100.7");
        const QString route = QStringLiteral("route");

        QTest::newRow("good json") << Answers{route, route, route} << false << "US" << QStringList{json} << QStringList{json};
        QTest::newRow("json on several lines") << Answers{QStringLiteral("{\n  \"country\": \"DE\"\n}"), route, route} << false << "DE"
                                               << QStringList{json} << QStringList{json};
        // A reply without the country field counts as a failed lookup: detection goes on to the
        // address, and the second call starts at / without asking /json.
        QTest::newRow("json without country, by address from then on")
            << Answers{QStringLiteral("{\"city\":\"x\"}"), route, QStringLiteral("JP")} << false << "JP" << QStringList{json, echo, byIp}
            << QStringList{echo, byIp};
        QTest::newRow("json failing") << Answers{QStringLiteral("fail"), route, route} << false << "US" << QStringList{json, echo, byIp}
                                      << QStringList{echo, byIp};
        QTest::newRow("no json at all") << Answers{QStringLiteral("<html>"), route, route} << false << "US" << QStringList{json, echo, byIp}
                                        << QStringList{echo, byIp};
        // With no address there is nothing to look up, so detection stops and the code stays
        // unchanged; /json is still skipped next time.
        QTest::newRow("echo failing") << Answers{QStringLiteral("fail"), QStringLiteral("fail"), route} << false << ""
                                      << QStringList{json, echo} << QStringList{echo};
        QTest::newRow("echo with a path") << Answers{QStringLiteral("fail"), QStringLiteral("1.2.3.4/x"), route} << false << ""
                                          << QStringList{json, echo} << QStringList{echo};
        QTest::newRow("echo a host name") << Answers{QStringLiteral("fail"), QStringLiteral("example.com"), route} << false << ""
                                          << QStringList{json, echo} << QStringList{echo};
        // The reply is trimmed and its zone cut, so " fe80::1%eth0\n" is asked for as fe80::1.
        QTest::newRow("echo a scoped address") << Answers{QStringLiteral("fail"), QStringLiteral(" fe80::1%eth0\n"), route} << false << "US"
                                               << QStringList{json, echo, QStringLiteral("/v1/ip/country/fe80::1")}
                                               << QStringList{echo, QStringLiteral("/v1/ip/country/fe80::1")};
        // A country field that is present but not a valid code ends detection: no fallback
        // follows, the code stays unchanged and /json is asked again next time, unlike the rows
        // where the field is missing.
        QTest::newRow("country USA") << Answers{QStringLiteral("{\"country\":\"USA\"}"), route, route} << false << "" << QStringList{json}
                                     << QStringList{json};
        // Two characters are not enough; u1 is refused for its digit.
        QTest::newRow("country u1 by address") << Answers{QStringLiteral("fail"), route, QStringLiteral("u1")} << false << ""
                                               << QStringList{json, echo, byIp} << QStringList{echo, byIp};
        QTest::newRow("empty country") << Answers{QStringLiteral("{\"country\":\"\"}"), route, route} << false << "" << QStringList{json}
                                       << QStringList{json};
        // JP would show that the late body was taken; FR comes from the by-address lookup that
        // follows the timeout.
        QTest::newRow("hung json lookup ends at the limit")
            << Answers{QStringLiteral("hang:{\"country\":\"JP\"}"), route, QStringLiteral("FR")} << false << "FR"
            << QStringList{json, echo, byIp} << QStringList{echo, byIp};
        QTest::newRow("tunnel up") << Answers{route, route, route} << true << "" << QStringList{} << QStringList{};
    }

    void detection()
    {
        QFETCH(Answers, answers);
        QFETCH(bool, tunnelUp);
        QFETCH(QString, code);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, askedNext);
        const QStringList paths{QStringLiteral("/json"), QStringLiteral("/"), QStringLiteral("/v1/ip/country/.*")};
        for (int i = 0; i < answers.size(); ++i) {
            if (answers.at(i) == QLatin1String("route")) continue;
            // A script is for one exact path; the by-address one is known from the echo.
            const std::string path = i == 2 ? "/v1/ip/country/198.51.100.7" : paths.at(i).toStdString();
            server().script(path, scripted(answers.at(i)));
        }
        locator().get<TunnelService>()->setTunneled(tunnelUp);
        QSignalSpy changed(m_locale.get(), &LocaleService::changed);

        test::await(detectCountry());
        QCOMPARE(askedPaths(), asked);
        QCOMPARE(m_locale->currentCountryCode(), code);
        // An accepted code is announced once, however many lookups it took; a refused one isn't
        // announced.
        QCOMPARE(changed.count(), code.isEmpty() ? 0 : 1);
        // The answers are unchanged, so a difference in the requests comes from what the first
        // call left behind.
        test::await(detectCountry());
        QCOMPARE(askedPaths(), askedNext);
    }

    // The test starts from DE, so an expected DE means the reply was ignored.
    void heartbeatCountry_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<bool>("tunnelUp");
        QTest::addColumn<QString>("code");
        QTest::newRow("applied") << "JP" << true << false << "JP";
        QTest::newRow("picked by hand") << "JP" << false << false << "DE";
        QTest::newRow("tunnel up") << "JP" << true << true << "DE";
        QTest::newRow("empty") << "" << true << false << "DE";
        // Right length, wrong characters: the slash must not get through.
        QTest::newRow("refused") << "J/" << true << false << "DE";
    }

    void heartbeatCountry()
    {
        QFETCH(QString, reply);
        QFETCH(bool, automatic);
        QFETCH(bool, tunnelUp);
        QFETCH(QString, code);
        m_locale->setCountryCode(QStringLiteral("DE"));
        m_locale->setAutoCountry(automatic);
        locator().get<TunnelService>()->setTunneled(tunnelUp);
        // Nothing is awaited: the code is compared straight after the call, so it has to be
        // applied before this returns.
        applyHeartbeatCountry({{QStringLiteral("mark"), 1}, {QStringLiteral("country_code"), reply}});
        QCOMPARE(m_locale->currentCountryCode(), code);
    }
};

ZATRA_TEST_MAIN(TstCountryDetection)
#include "tst_country_detection.moc"
