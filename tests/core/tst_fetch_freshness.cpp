/*
 * Pins down when fetched content counts as stale. FetchFreshness weighs a recorded fetch time,
 * kept per key, suffix and language, against the server's last-modified time, an optional maximum
 * age and an in-flight flag. The tests fix the clock, record fetches and server times, then ask
 * isStale(). The clock, the host state and the app configuration are shared by the whole process,
 * so init() sets them up before each test and cleanup() releases the clock. The parsing of server
 * dates is tested on its own at the end.
 */
#include "core/api/fetch_freshness.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/hosts/host_state.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace zatra;
using namespace std::chrono_literals;

namespace {

// In UTC, so the expected values do not depend on the machine's time zone. As a Unix time it is
// 1714557600 seconds, the number used below for a count in the wrong unit.
const QDateTime t0 = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);

qint64 ms(const QDateTime &time) { return time.toMSecsSinceEpoch(); }

// With these options a fetched key with no known server time is stale, where the defaults call it
// fresh.
StaleOptions strictOptions()
{
    StaleOptions options;
    options.freshWithoutServerTime = false;
    return options;
}

} // namespace

class TstFetchFreshness : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firstFetchPerLanguage();
    void inFlightIsNeverStale();
    void serverTimeDecides_data();
    void serverTimeDecides();
    void withoutServerTime();
    void maxAge_data();
    void maxAge();
    void markFetchedNeedsAKnownHost();
    void forgetAll();
    void lastModifiedValues_data();
    void lastModifiedValues();
    void laterTimesOnly();
    void unreadableTimeSticks();
    void clearFetchRecords();
    void parseServerDate_data();
    void parseServerDate();

private:
    void fetchAt(const QDateTime &time, const QString &key, const MarkOptions &options = {})
    {
        // The clock is set before marking because the mark takes its time from it. It stays at
        // that time afterwards, so later isStale() calls see it too.
        AppClock::setFixedNow(time);
        m_freshness.markFetched(key, options);
    }

    FetchFreshness m_freshness;
};

void TstFetchFreshness::init()
{
    test::resetAppState();
    // The same test object serves all tests, so its records must be replaced by hand.
    m_freshness = FetchFreshness();
    // Without a known host markFetched() records nothing, and nearly all tests here need their
    // marks.
    hostState().apiHostKnown = true;
    AppClock::setFixedNow(t0);
}

// The fixed time is global and would otherwise stay in force after the test.
void TstFetchFreshness::cleanup() { AppClock::setFixedNow(std::nullopt); }

void TstFetchFreshness::firstFetchPerLanguage()
{
    QVERIFY(m_freshness.isStale("translation"));
    fetchAt(t0, "translation");
    QVERIFY(!m_freshness.isStale("translation"));
    StaleOptions chinese;
    chinese.language = QStringLiteral("zh_hans");
    QVERIFY(m_freshness.isStale("translation", chinese));
    // A call without a language uses the current one, so switching it makes the key stale again
    // although its English mark is still there.
    appConfig().languageCode = QStringLiteral("zh_hans");
    QVERIFY(m_freshness.isStale("translation"));
}

void TstFetchFreshness::inFlightIsNeverStale()
{
    m_freshness.setInFlight("ads", true);
    StaleOptions always;
    always.byServerTime = false;
    // Never fetched and asked to fetch regardless, yet not stale: the in-flight flag outranks the
    // other rules.
    QVERIFY(!m_freshness.isStale("ads", always));
    m_freshness.setInFlight("ads", false);
    QVERIFY(m_freshness.isStale("ads", always));
    // byServerTime off without maxAge: fetch unless in flight, even right after a fetch.
    fetchAt(t0, "ads");
    QVERIFY(m_freshness.isStale("ads", always));
}

void TstFetchFreshness::serverTimeDecides_data()
{
    QTest::addColumn<qint64>("serverOffsetMs");
    QTest::addColumn<bool>("stale");
    QTest::newRow("earlier") << qint64(-1) << false;
    QTest::newRow("equal") << qint64(0) << false;
    QTest::newRow("later") << qint64(1) << true;
}

void TstFetchFreshness::serverTimeDecides()
{
    QFETCH(qint64, serverOffsetMs);
    QFETCH(bool, stale);
    fetchAt(t0, "node_regions");
    // The first field left empty means the current language; the suffix gives this fetch a record
    // of its own.
    fetchAt(t0, "node_regions", MarkOptions{std::nullopt, QStringLiteral("_misc"), false});
    // Only the plain key gets a server time. The comparison is strict: a server time equal to the
    // fetch time is still fresh, and one millisecond later is stale.
    m_freshness.applyLastModified(QJsonObject{{"node_regions", ms(t0) + serverOffsetMs}});
    QCOMPARE(m_freshness.isStale("node_regions"), stale);
    // The content key's time governs its suffixed fetch keys too.
    StaleOptions misc;
    misc.suffix = QStringLiteral("_misc");
    QCOMPARE(m_freshness.isStale("node_regions", misc), stale);
}

void TstFetchFreshness::withoutServerTime()
{
    fetchAt(t0, "faq");
    QVERIFY(!m_freshness.isStale("faq"));
    QVERIFY(m_freshness.isStale("faq", strictOptions()));
    StaleOptions strictWithAge = strictOptions();
    strictWithAge.maxAge = 1h;
    // A maximum age settles the missing server time: the fetch is zero hours old against a limit
    // of one, so even the strict options call it fresh.
    QVERIFY(!m_freshness.isStale("faq", strictWithAge));
}

// The limit itself still counts as fresh: 6 hours are 21,600,000 ms, and the key turns stale at
// 21,600,001.
void TstFetchFreshness::maxAge_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<bool>("stale");
    QTest::newRow("younger") << qint64(6 * 3600 * 1000 - 1) << false;
    QTest::newRow("exactly the age") << qint64(6 * 3600 * 1000) << false;
    QTest::newRow("older") << qint64(6 * 3600 * 1000 + 1) << true;
}

void TstFetchFreshness::maxAge()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(bool, stale);
    fetchAt(t0, "ads");
    AppClock::setFixedNow(t0.addMSecs(elapsedMs));
    StaleOptions ads = strictOptions();
    ads.maxAge = 6h;
    // No server time is known here, so the age decides. The same answer is expected below with the
    // server time switched off.
    QCOMPARE(m_freshness.isStale("ads", ads), stale);
    ads.byServerTime = false;
    QCOMPARE(m_freshness.isStale("ads", ads), stale);
}

void TstFetchFreshness::markFetchedNeedsAKnownHost()
{
    hostState().apiHostKnown = false;
    fetchAt(t0, "config");
    // The fetch leaves no record at all, so the key is asked for again once a host is known.
    QVERIFY(m_freshness.fetchTimes().isEmpty());
    QVERIFY(m_freshness.isStale("config"));
}

void TstFetchFreshness::forgetAll()
{
    fetchAt(t0, "node_list");
    fetchAt(t0, "node_list", MarkOptions{QStringLiteral("zh_hans"), QString(), false});
    fetchAt(t0, "faq");
    // The last field turns the call into the opposite of a mark: it drops the key's records in
    // both languages, though none is named, and adds no new one. Other keys keep theirs.
    m_freshness.markFetched("node_list", MarkOptions{std::nullopt, QString(), true});
    StaleOptions chinese;
    chinese.language = QStringLiteral("zh_hans");
    QVERIFY(m_freshness.isStale("node_list"));
    QVERIFY(m_freshness.isStale("node_list", chinese));
    QVERIFY(!m_freshness.isStale("faq"));
}

void TstFetchFreshness::lastModifiedValues_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QDateTime>("expected"); // invalid: no time kept
    QTest::newRow("milliseconds as a number") << QJsonValue(ms(t0)) << t0;
    QTest::newRow("milliseconds as digits") << QJsonValue(QString::number(ms(t0))) << t0;
    // No unit is guessed: t0 in seconds is taken as milliseconds and lands about 20 days after the
    // start of 1970.
    QTest::newRow("ten digits are seconds read as milliseconds")
        << QJsonValue(qint64(1714557600)) << QDateTime::fromMSecsSinceEpoch(1714557600, Qt::UTC);
    QTest::newRow("date text without zone is UTC") << QJsonValue("2024-05-01 10:00:00") << t0;
    QTest::newRow("date text with offset") << QJsonValue("2024-05-01T12:00:00+02:00") << t0;
    QTest::newRow("unreadable text") << QJsonValue("soon") << QDateTime();
    // Only whole numbers are taken; the fraction is not rounded away.
    QTest::newRow("fraction of a millisecond count") << QJsonValue(1.5) << QDateTime();
    QTest::newRow("null") << QJsonValue() << QDateTime();
}

void TstFetchFreshness::lastModifiedValues()
{
    QFETCH(QJsonValue, value);
    QFETCH(QDateTime, expected);
    m_freshness.applyLastModified(QJsonObject{{"faq", value}});
    const auto stored = m_freshness.serverModified().value("faq");
    // A missing key and a key without a readable time look alike through value();
    // unreadableTimeSticks() tells them apart.
    QCOMPARE(stored.has_value(), expected.isValid());
    if (expected.isValid()) QCOMPARE(*stored, expected);
}

void TstFetchFreshness::laterTimesOnly()
{
    fetchAt(t0, "faq");
    m_freshness.applyLastModified(QJsonObject{{"faq", ms(t0) + 1000}});
    m_freshness.applyLastModified(QJsonObject{{"faq", ms(t0) - 1000}});
    // The earlier time was ignored, so the server time is still one second after the fetch.
    QVERIFY(m_freshness.isStale("faq"));
    m_freshness.applyLastModified(QJsonArray{1, 2}); // not a map: ignored
    // The second argument lets the new value replace the old one even when it is earlier, which
    // turns the key fresh.
    m_freshness.applyLastModified(QJsonObject{{"faq", ms(t0) - 1000}}, true);
    QVERIFY(!m_freshness.isStale("faq"));
    QCOMPARE(*m_freshness.serverModified().value("faq"), t0.addMSecs(-1000));
    // A ten-digit count falls in January 1970, before any fetch.
    m_freshness.applyLastModified(QJsonObject{{"top_sites", qint64(1714557600)}});
    fetchAt(t0, "top_sites");
    QVERIFY(!m_freshness.isStale("top_sites"));
}

void TstFetchFreshness::unreadableTimeSticks()
{
    fetchAt(t0, "faq");
    m_freshness.applyLastModified(QJsonObject{{"faq", ms(t0) + 1000}});
    m_freshness.applyLastModified(QJsonObject{{"faq", "not a date"}});
    // The entry stays but its time is gone. That empty entry also blocks later readable times,
    // until a call that replaces values puts one in.
    QVERIFY(m_freshness.serverModified().contains("faq"));
    QVERIFY(!m_freshness.serverModified().value("faq").has_value());
    m_freshness.applyLastModified(QJsonObject{{"faq", ms(t0) + 5000}});
    QVERIFY(!m_freshness.serverModified().value("faq").has_value());
    // An empty entry counts as no server time: fresh by default, stale under the strict options.
    QVERIFY(!m_freshness.isStale("faq"));
    QVERIFY(m_freshness.isStale("faq", strictOptions()));
    m_freshness.applyLastModified(QJsonObject{{"faq", ms(t0) + 5000}}, true);
    QVERIFY(m_freshness.isStale("faq"));
}

void TstFetchFreshness::clearFetchRecords()
{
    fetchAt(t0, "faq");
    m_freshness.setInFlight("ads", true);
    m_freshness.applyLastModified(QJsonObject{{"faq", ms(t0)}});
    m_freshness.clearFetchRecords();
    QVERIFY(m_freshness.isStale("faq"));
    // The flag set above would have made this false, so clearing covers in-flight marks as well as
    // fetch and server times.
    QVERIFY(m_freshness.isStale("ads"));
    QVERIFY(m_freshness.serverModified().isEmpty());
}

void TstFetchFreshness::parseServerDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: none
    QTest::newRow("space, no zone") << "2024-05-01 10:00:00" << t0;
    QTest::newRow("T and Z") << "2024-05-01T10:00:00Z" << t0;
    QTest::newRow("negative offset") << "2024-05-01T05:30:00-04:30" << t0;
    QTest::newRow("basic format") << "20240501T100000" << t0;
    QTest::newRow("fraction") << "2024-05-01T10:00:00.250Z" << t0.addMSecs(250);
    QTest::newRow("minutes only") << "2024-05-01 10:00" << t0;
    QTest::newRow("date only") << "2024-05-01" << QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("month 13") << "2024-13-01" << QDateTime();
    // The whole text must parse; a readable date at the start is not enough.
    QTest::newRow("trailing words") << "2024-05-01 10:00:00 UTC" << QDateTime();
    QTest::newRow("not a date") << "yesterday" << QDateTime();
    // A null string, which the test turns into a missing input rather than an empty text.
    QTest::newRow("none") << QString() << QDateTime();
}

void TstFetchFreshness::parseServerDate()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const std::optional<QString> input = text.isNull() ? std::nullopt : std::optional<QString>(text);
    // Qualified because this test method has the same name and would hide the free function.
    const std::optional<QDateTime> parsed = zatra::parseServerDate(input);
    QCOMPARE(parsed.has_value(), expected.isValid());
    if (!parsed) return;
    QCOMPARE(*parsed, expected);
    // Comparing two date-times compares moments and not zones, so the conversion to local time
    // needs its own check.
    QCOMPARE(parsed->timeSpec(), Qt::LocalTime);
}

ZATRA_TEST_MAIN(TstFetchFreshness)
#include "tst_fetch_freshness.moc"
