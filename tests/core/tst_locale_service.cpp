/*
 * Runs the app's text and language code against a scripted local server and compares what comes
 * out: which language is picked, how templates are filled, which source of texts wins, and what a
 * refused session sets off. The per-test set-up clears the shared state, starts the server,
 * registers the services and then makes the server the chosen host. Tests that need server texts
 * script the answer first and trigger the load second, then count the requests the server saw.
 * Much of what is checked lives in process-wide state such as the configuration, the preferences
 * and the navigator, so a test must not lean on what an earlier one left.
 */
#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/config/remote_config.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "support/api_test_server.h"
#include "support/fake_seams.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QJsonDocument>
#include <QSignalSpy>

using namespace zatra;

class TstLocaleService : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ApiTestServer> m_server;

    // Wraps the texts in an object under "data" and sets that as the answer for the translation
    // path. It has to run before the load it is meant for.
    void serveTranslations(const QJsonObject &texts)
    {
        devserver::ScriptedAnswer answer;
        answer.body = QJsonDocument(QJsonObject{{QStringLiteral("data"), texts}}).toJson(QJsonDocument::Compact).toStdString();
        m_server->server().script("/api/all/translation", answer);
    }

    // Goes through the requests the server recorded and counts those where both the path and the
    // "lang" parameter match. A request without "lang" is passed over, so find() is checked
    // against end() before its value is read.
    size_t translationRequests(const std::string &lang)
    {
        size_t count = 0;
        for (const auto &request : m_server->server().requests()) {
            const auto field = request.params.find("lang");
            if (request.path == "/api/all/translation" && field != request.params.end() && field->second == lang) ++count;
        }
        return count;
    }

private Q_SLOTS:
    // A failed QVERIFY here makes Qt Test skip the test function, so no test runs against a server
    // that did not start.
    void init()
    {
        test::resetAppState();
        // Static state: lookupsAndTemplates needs it to start without a value and leaves it set to
        // an address.
        RemoteState::officialWebDomain.reset();
        m_server = std::make_unique<test::ApiTestServer>();
        QVERIFY(m_server->start());
        test::await(registerServices());
        m_server->useAsChosenHost();
        hostState().apiHostKnown = true;
    }

    // sessionErrors points the navigator at a widget on its own stack. That widget is gone by now,
    // so the pointer is cleared here, which also covers a test that returned early on a failed
    // check.
    void cleanup()
    {
        AppConfig::navigatorKey().navigator = nullptr;
        m_server.reset();
    }

    void languageChoice_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("language");
        // "fr" is not a language the app offers, so the stored choice is dropped and the system
        // name decides: a Chinese name gives "zh_hans", even this one for the traditional script.
        QTest::newRow("unsupported stored, zh_Hant_TW")
            << QStringLiteral("fr") << QStringLiteral("zh_Hant_TW") << QStringLiteral("zh_hans");
        QTest::newRow("en_US") << QString() << QStringLiteral("en_US") << QStringLiteral("en");
        // A system language the app has no texts for falls back to English, and so does a missing
        // name further down.
        QTest::newRow("de_DE") << QString() << QStringLiteral("de_DE") << QStringLiteral("en");
        QTest::newRow("zh alone") << QString() << QStringLiteral("zh") << QStringLiteral("zh_hans");
        QTest::newRow("stored wins") << QStringLiteral("zh_hans") << QStringLiteral("en_GB") << QStringLiteral("zh_hans");
        QTest::newRow("no system name") << QString() << QString() << QStringLiteral("en");
    }

    void languageChoice()
    {
        QFETCH(QString, stored);
        QFETCH(QString, system);
        QFETCH(QString, language);
        // An empty cell in the table stands for "nothing stored" and is passed as nullopt, not as
        // an empty string.
        QCOMPARE(chooseLanguage(stored.isEmpty() ? std::nullopt : std::optional<QString>(stored), system), language);
    }

    void lookupsAndTemplates()
    {
        LocaleService locale;
        // Three kinds of placeholder: ones the caller fills, ones the service knows by itself
        // (lang, officialWeb), and ones that must stay as they are.
        locale.mergeAssetTexts(QStringLiteral("en"), {{QStringLiteral("hello"), QStringLiteral("Hello {{name}} in {{lang}}")},
                                                      {QStringLiteral("web"), QStringLiteral("Visit {{officialWeb}}")},
                                                      {QStringLiteral("braces"), QStringLiteral("{{{lang}}} {{unknown}}")}});

        // {{name}} was not passed and becomes empty, which leaves two spaces; {{lang}} is filled
        // with the current language.
        QCOMPARE(locale.translate(QStringLiteral("hello")), QStringLiteral("Hello  in en"));
        // A parameter from the caller goes before the service's own value, so "fr" replaces the
        // current "en".
        QCOMPARE(locale.translate(QStringLiteral("hello"),
                                  {{QStringLiteral("lang"), QStringLiteral("fr")}, {QStringLiteral("name"), QStringLiteral("Ann")}}),
                 QStringLiteral("Hello Ann in fr"));
        // Triple braces and unknown names are left untouched, so such text shows up exactly as
        // written.
        QCOMPARE(locale.translate(QStringLiteral("braces")), QStringLiteral("{{{lang}}} {{unknown}}"));
        // With no text and no default, the key itself is used as the template: "missing_{{lang}}"
        // becomes "missing_en".
        QCOMPARE(locale.translate(QStringLiteral("missing_{{lang}}")), QStringLiteral("missing_en"));
        // A default from the caller is returned as given, without filling its placeholders.
        QCOMPARE(locale.translate(QStringLiteral("missing"), {}, QStringLiteral("Default {{lang}}")), QStringLiteral("Default {{lang}}"));
        // Keys are tried in order: "nope" has no text, so "hello" is used and filled.
        QCOMPARE(locale.translateFirst({QStringLiteral("nope"), QStringLiteral("hello")}, {{QStringLiteral("name"), QStringLiteral("B")}}),
                 QStringLiteral("Hello B in en"));
        // When no key has a text, the last one comes back unfilled, unlike the single-key lookup
        // above, which would give "last_en".
        QCOMPARE(locale.translateFirst({QStringLiteral("nope"), QStringLiteral("last_{{lang}}")}), QStringLiteral("last_{{lang}}"));
        QCOMPARE(locale.translateFirst({}), QString());

        // The official web address is unknown until a configuration has been applied.
        QCOMPARE(locale.translate(QStringLiteral("web")), QStringLiteral("Visit {{officialWeb}}"));
        // A known but empty address counts as a value: the placeholder goes away and nothing takes
        // its place.
        RemoteState::officialWebDomain = QString();
        QCOMPARE(locale.translate(QStringLiteral("web")), QStringLiteral("Visit "));
        RemoteState::officialWebDomain = QStringLiteral("https://www.example.com");
        QCOMPARE(locale.translate(QStringLiteral("web")), QStringLiteral("Visit https://www.example.com"));
        // No template in, no text out; nullopt is not turned into an empty string.
        QCOMPARE(expandTemplate(std::optional<QString>()), std::nullopt);
    }

    void serverTextsOverlayFilesWhicheverComesFirst()
    {
        LocaleService locale;
        // "app_name" is also in the bundled English file, so it shows which source wins, while
        // "only_server" has a name of its own.
        serveTranslations(
            {{QStringLiteral("app_name"), QStringLiteral("Server Zatra")}, {QStringLiteral("only_server"), QStringLiteral("S")}});
        QSignalSpy changed(&locale, &LocaleService::changed);
        test::await(locale.loadServerTranslations());
        test::await(locale.loaded());
        // Only a minimum is asked for, so the test does not depend on how many signals a load
        // sends.
        QVERIFY(changed.count() >= 1);
        QCOMPARE(locale.translate(QStringLiteral("app_name")), QStringLiteral("Server Zatra"));

        // The file arriving late keeps the server's texts and adds its own.
        locale.mergeAssetTexts(QStringLiteral("en"), {{QStringLiteral("app_name"), QStringLiteral("File Zatra")},
                                                      {QStringLiteral("only_file"), QStringLiteral("F")}});
        QCOMPARE(locale.translate(QStringLiteral("app_name")), QStringLiteral("Server Zatra"));
        QCOMPARE(locale.translate(QStringLiteral("only_file")), QStringLiteral("F"));

        // Fresh now: a second load does not fetch.
        test::await(locale.loadServerTranslations());
        // The first load made the one request; a second fetch would raise the count to 2.
        QCOMPARE(translationRequests("en"), size_t(1));
    }

    void assetFilesOfTheBundle()
    {
        LocaleService locale;
        // No load is asked for here: making the service is enough to start reading the bundle, and
        // the wait gives the reading time to finish. English is then checked without another wait,
        // so it must be in place by the time Chinese is.
        QVERIFY(test::waitUntil([&] { return locale.translations().contains(QStringLiteral("zh_hans")); }));
        QVERIFY(locale.translations().value(QStringLiteral("en")).contains(QStringLiteral("app_name")));
    }

    void setLanguage()
    {
        LocaleService locale;
        QSignalSpy changed(&locale, &LocaleService::changed);
        QString reported;
        // Two calls that must change nothing: a language that is not offered, and the one already
        // in use. Neither may send the signal or store a preference.
        locale.setLanguage(QStringLiteral("ja"), [&](const QString &code) { reported = code; });
        locale.setLanguage(locale.currentLanguage(), [&](const QString &code) { reported = code; });
        QCOMPARE(changed.count(), 0);
        QVERIFY(!AppContext::preferences()->containsKey(prefkey::langCode));

        // Takes whichever of the two languages is not current, so the call below is a real change
        // whatever language the set-up ended with.
        const QString other = locale.currentLanguage() == QLatin1String("en") ? QStringLiteral("zh_hans") : QStringLiteral("en");
        // Scripted before the switch, because setLanguage starts the fetch for the new language
        // itself.
        serveTranslations({{QStringLiteral("app_name"), QStringLiteral("X")}});
        locale.setLanguage(other, [&](const QString &code) { reported = code; });
        // Checked without waiting: the callback, the configuration and the stored preference must
        // all be done when setLanguage returns.
        QCOMPARE(reported, other);
        QCOMPARE(appConfig().languageCode, other);
        QCOMPARE(AppContext::preferences()->getString(prefkey::langCode), std::optional<QString>(other));
        QVERIFY(changed.count() >= 1);
        // The fetch runs on after the call, so this one needs a wait. Later events are then tagged
        // with the new language too.
        QVERIFY(test::waitUntil([&] { return translationRequests(other.toStdString()) == 1; }));
        QCOMPARE(AppContext::analytics()->defaultEventParams().value(QStringLiteral("lang_code")).toString(), other);
    }

    void countryCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("twToCn");
        QTest::addColumn<QString>("plain");
        QTest::newRow("us_auto") << QStringLiteral("us_auto") << false << QStringLiteral("us");
        // The "_auto" ending is cut and the rest lowered, giving "tw"; the flag then turns "tw"
        // into "cn". Without the flag the next row stays "tw".
        QTest::newRow("TW_auto, flag") << QStringLiteral("TW_auto") << true << QStringLiteral("cn");
        QTest::newRow("TW_auto") << QStringLiteral("TW_auto") << false << QStringLiteral("tw");
        QTest::newRow("empty") << QString() << true << QString();
    }

    void countryCodes()
    {
        QFETCH(QString, code);
        QFETCH(bool, twToCn);
        QFETCH(QString, plain);
        QCOMPARE(plainCountryCode(code, twToCn), plain);
    }

    // The service's reason tells an ended session; the message is the user's text.
    void sessionErrors_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason"); // "status:…": a status refusal with that reason
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("steps");
        // The order counts: the user is told first and signed out second.
        const QStringList signsOut{QStringLiteral("showDeviceLoggedOut"), QStringLiteral("signOutKeepingToken")};
        QTest::newRow("invalid user, signed in")
            << QStringLiteral("Signed in elsewhere") << QStringLiteral("invalid user") << true << signsOut;
        QTest::newRow("invalid token, signed in") << QStringLiteral("invalid token") << QStringLiteral("invalid token") << true << signsOut;
        // StatusRefused is built from the reason alone, so the message cell stays empty.
        QTest::newRow("a status refusal") << QString() << QStringLiteral("status:invalid token") << true << signsOut;
        // The reason must match as a whole; extra text after "invalid token" means the session is
        // left alone.
        QTest::newRow("more text after it") << QStringLiteral("invalid token (expired)") << QStringLiteral("invalid token (expired)")
                                            << true << QStringList{};
        QTest::newRow("only the message says it")
            << QStringLiteral("invalid token") << QStringLiteral("server busy") << true << QStringList{};
        // A null cell becomes "no reason" in the test below. The message reads like an ended
        // session but must not be used to decide.
        QTest::newRow("no reason") << QStringLiteral("invalid user") << QString() << true << QStringList{};
        QTest::newRow("not signed in") << QStringLiteral("invalid user") << QStringLiteral("invalid user") << false << QStringList{};
    }

    void sessionErrors()
    {
        QFETCH(QString, message);
        QFETCH(QString, reason);
        QFETCH(bool, signedIn);
        QFETCH(QStringList, steps);
        // Stands in as the root of the window for the navigator; the fake seam notes the calls
        // made instead of showing or signing out anything.
        QWidget root;
        AppConfig::navigatorKey().navigator = &root;
        test::FakeCoreSeam seam;
        seam.signedIn = signedIn;
        const QString status = QStringLiteral("status:");
        std::exception_ptr error;
        // The prefix picks the exception type and is cut off: "status:invalid token" gives
        // StatusRefused("invalid token"). A null reason does not start with it and goes on to
        // ApiException.
        if (reason.startsWith(status)) error = std::make_exception_ptr(StatusRefused(reason.mid(status.size())));
        else error = std::make_exception_ptr(ApiException(message, reason.isNull() ? std::nullopt : std::optional<QString>(reason)));
        test::await(handleSessionError(error));
        QCOMPARE(seam.calls, steps);
    }
};

ZATRA_TEST_MAIN(TstLocaleService)
#include "tst_locale_service.moc"
