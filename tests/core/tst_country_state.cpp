/*
 * Checks how the country code survives between launches, how a new code is accepted or refused,
 * and how it becomes a display name. Each test writes a preferences file, calls relaunch() to
 * build a LocaleService from it, then compares what the service reports with what is stored. The
 * stored text carries two facts, the code and, through the suffix "_auto", whether it was
 * detected. The service lives in one member that relaunch() replaces, so a reference from an
 * earlier launch ends with the next one.
 */
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QSignalSpy>

using namespace zatra;

// The country state kept on LocaleService, across launches on one preferences file.
class TstCountryState : public QObject {
    Q_OBJECT

    std::unique_ptr<LocaleService> m_locale;

    // A launch: the preferences read afresh from the file, and a new LocaleService.
    LocaleService &relaunch()
    {
        // The old service is destroyed before the state under it is reset, and the new one is
        // built only once registration has finished, because it takes its start values from the
        // preferences.
        m_locale.reset();
        test::resetAppState();
        test::await(registerServices());
        m_locale = std::make_unique<LocaleService>();
        return *m_locale;
    }
    // An absent key gives nullopt, which the comparisons below keep apart from a stored empty
    // text.
    std::optional<QString> storedCode() const { return AppContext::preferences()->getString(prefkey::countryCode); }

private Q_SLOTS:
    void cleanup() { m_locale.reset(); }

    void startValues_data()
    {
        QTest::addColumn<QVariant>("stored"); // null: nothing stored
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("automatic");
        QTest::newRow("nothing stored") << QVariant() << "" << true;
        QTest::newRow("US_auto") << QVariant(QStringLiteral("US_auto")) << "US" << true;
        QTest::newRow("DE") << QVariant(QStringLiteral("DE")) << "DE" << false;
    }

    void startValues()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, code);
        QFETCH(bool, automatic);
        QJsonObject values;
        // A null variant leaves the key out of the file altogether; an empty text would be a
        // stored value and mean something else (see the end of this test).
        if (!stored.isNull()) values.insert(prefkey::countryCode, stored.toString());
        QVERIFY(test::writePreferencesFile(values));
        LocaleService &first = relaunch();
        QCOMPARE(first.currentCountryCode(), code);
        QCOMPARE(first.autoCountry(), automatic);

        // Turning detection off keeps the code and drops "_auto", for the next launch too.
        QSignalSpy changed(&first, &LocaleService::changed);
        first.setAutoCountry(false);
        // With detection already off, as in the "DE" row, the call changes nothing and must not
        // signal.
        QCOMPARE(changed.count(), automatic ? 1 : 0);
        // This destroys the service behind `first`, so the signal count is read before it and
        // `first` must not be used after it.
        LocaleService &second = relaunch();
        QCOMPARE(second.currentCountryCode(), code);
        QVERIFY(!second.autoCountry());
        // For "US_auto" the stored text becomes "US". For "nothing stored" it becomes an empty
        // text, and that present but empty value is what tells the next launch that detection is
        // off.
        if (automatic) QCOMPARE(storedCode(), std::optional<QString>(code));
    }

    void setCountryCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("taken");
        // Lower case is accepted and kept as given: "de" is reported as "de" and stored as
        // "de_auto".
        QTest::newRow("new code") << "de" << true;
        QTest::newRow("same code") << "US" << false;
        QTest::newRow("three letters") << "USA" << false;
        QTest::newRow("letter and digit") << "u1" << false;
        QTest::newRow("empty") << "" << false;
        // Two characters long, so a check of the length alone would let it through.
        QTest::newRow("not ASCII") << "ÜS" << false;
    }

    void setCountryCode()
    {
        QFETCH(QString, code);
        QFETCH(bool, taken);
        QVERIFY(test::writePreferencesFile({{prefkey::countryCode, QStringLiteral("US_auto")}}));
        LocaleService &locale = relaunch();
        // Fetch times are not recorded while no API host is known (tst_fetch_freshness.cpp tests
        // this), and the refused rows need marks that can survive.
        hostState().apiHostKnown = true;
        const auto client = locator().get<ApiClient>();
        // Two languages are marked because taking a new code has to forget the node list in both,
        // not just in the current one.
        for (const char *language : {"en", "zh_hans"}) {
            MarkOptions mark;
            mark.language = QString::fromLatin1(language);
            client->markFetched(QStringLiteral("node_list"), mark);
        }
        QSignalSpy changed(&locale, &LocaleService::changed);

        locale.setCountryCode(code);
        QCOMPARE(locale.currentCountryCode(), taken ? code : QStringLiteral("US"));
        // Setting a code does not turn detection off: the suffix stays whether the code is taken
        // or refused.
        QCOMPARE(storedCode(), std::optional<QString>(taken ? code + QStringLiteral("_auto") : QStringLiteral("US_auto")));
        for (const char *language : {"en", "zh_hans"})
            QCOMPARE(client->hasFetchTime(QStringLiteral("node_list"), QString::fromLatin1(language)), !taken);
        QCOMPARE(changed.count(), taken ? 1 : 0);
    }

    void countryNames_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name"); // empty: the text of "not_applicable"
        QTest::newRow("US, en") << "en"
                                << "US"
                                << "United States";
        QTest::newRow("us, zh_hans") << "zh_hans"
                                     << "us"
                                     << "美国";
        QTest::newRow("CN, en") << "en"
                                << "CN"
                                << "China";
        QTest::newRow("CN, zh_hans") << "zh_hans"
                                     << "CN"
                                     << "中国";
        QTest::newRow("DE, en") << "en"
                                << "DE"
                                << "Germany";
        QTest::newRow("DE, zh_hans") << "zh_hans"
                                     << "DE"
                                     << "德国";
        // Well formed but without a name, so the fallback text is expected.
        QTest::newRow("unknown QQ") << "en"
                                    << "QQ"
                                    << "";
        // setCountryCode() refuses such a code, but a preferences file can still hold it, so the
        // name lookup has to cope with it.
        QTest::newRow("U1 stored") << "zh_hans"
                                   << "U1"
                                   << "";
        QTest::newRow("no code") << "en"
                                 << ""
                                 << "";
    }

    void countryNames()
    {
        QFETCH(QString, language);
        QFETCH(QString, code);
        QFETCH(QString, name);
        QVERIFY(test::writePreferencesFile({{prefkey::langCode, language}, {prefkey::countryCode, code}}));
        LocaleService &locale = relaunch();
        // The asset files arrive on the next turn.
        QTRY_VERIFY(!locale.translations().value(language).isEmpty());
        const QString notApplicable = locale.translate(QStringLiteral("not_applicable"));
        // Makes sure the fallback is real text. If translate() merely gave the key back, the rows
        // without a name could pass with no translation loaded.
        QVERIFY(notApplicable != QLatin1String("not_applicable"));
        QCOMPARE(locale.locationCountryName(), name.isEmpty() ? notApplicable : name);
    }
};

ZATRA_TEST_MAIN(TstCountryState)
#include "tst_country_state.moc"
