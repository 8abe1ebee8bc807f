/*
 * Checks how analytics data travels from the service to the recorder: the service cleans event
 * parameters and defaults, and the recorder keeps events in memory and writes them to a log of
 * JSON lines. The recorder is one instance for the whole process, so tests look at it directly to
 * see what arrived, and can make it fail on demand. App state is reset before each test, and most
 * tests then create their own service.
 */
#include "analytics/analytics_recorder.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace zatra;

class TstAnalytics : public QObject {
    Q_OBJECT

    platform::AnalyticsRecorder &client() { return platform::AnalyticsRecorder::instance(); }

    // Creation is asynchronous and can fail, so this waits for the result. A test that makes the
    // recorder fail has to call it before doing so.
    std::shared_ptr<AnalyticsService> makeService() { return test::await(AnalyticsService::create()); }

private Q_SLOTS:
    void init() { test::resetAppState(); }

    // Qt Test pairs this with sanitizing() by its name and runs that function once for each row
    // added here.
    void sanitizing_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");
        const QString text101(101, QLatin1Char('x'));
        // 111 UTF-16 units: 50 + 1 + 60. The expected cut at 100 keeps the first 51 and 49 of the
        // "y". In UTF-8 the first 50 characters alone take 150 bytes, so a limit counted in bytes
        // would cut much earlier.
        const QString pairs = QString(50, QChar(0x4e2d)) + QStringLiteral("…") + QString(60, QLatin1Char('y'));
        QTest::newRow("true") << QVariant(true) << QVariant(1);
        QTest::newRow("false") << QVariant(false) << QVariant(0);
        QTest::newRow("none stays none") << QVariant() << QVariant();
        QTest::newRow("number stays") << QVariant(2.5) << QVariant(2.5);
        // One unit over the limit: 101 go in, 100 come out, and no mark is added for the cut.
        QTest::newRow("101 characters") << QVariant(text101) << QVariant(QString(100, QLatin1Char('x')));
        QTest::newRow("cut in UTF-16 units") << QVariant(pairs) << QVariant(pairs.left(100));
        // Only a value at the top becomes 1 or 0. Inside a list that is turned into text, true
        // stays the word "true".
        QTest::newRow("list as text") << QVariant(QVariantList{QStringLiteral("a"), 1, true}) << QVariant(QStringLiteral("[a, 1, true]"));
        QTest::newRow("map as text") << QVariant(QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}})
                                     << QVariant(QStringLiteral("{k: v}"));
        // JSON values follow the same rules as the plain values they hold.
        QTest::newRow("JSON object") << QVariant(QJsonObject{{"k", "v"}, {"n", 2}}) << QVariant(QStringLiteral("{k: v, n: 2}"));
        QTest::newRow("JSON array") << QVariant(QJsonArray{"a", 1, true}) << QVariant(QStringLiteral("[a, 1, true]"));
        // Containers are written out at every depth, so the inner array appears in brackets inside
        // the map's text, and the whole number has no decimal point.
        QTest::newRow("JSON value: map") << QVariant(QJsonValue(QJsonObject{{"k", QJsonArray{1}}})) << QVariant(QStringLiteral("{k: [1]}"));
        QTest::newRow("JSON value: text") << QVariant(QJsonValue(QStringLiteral("t"))) << QVariant(QStringLiteral("t"));
        QTest::newRow("JSON value: true") << QVariant(QJsonValue(true)) << QVariant(1);
        QTest::newRow("JSON value: number") << QVariant(QJsonValue(2.5)) << QVariant(2.5);
        // A JSON null ends up as an invalid QVariant, just like a missing plain value, and not as
        // the text "null".
        QTest::newRow("JSON value: null") << QVariant(QJsonValue(QJsonValue::Null)) << QVariant();
        // A document counts as the array or object at its root.
        QTest::newRow("JSON document") << QVariant(QJsonDocument(QJsonArray{1, 2})) << QVariant(QStringLiteral("[1, 2]"));
    }

    void sanitizing()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        // Each value travels alone under the key "p". value() gives an invalid QVariant for an
        // absent key too, so the rows that expect none accept a key that is dropped as well as one
        // kept without a value.
        const QVariant actual = AnalyticsService::sanitizeEventParams({{QStringLiteral("p"), value}}).value(QStringLiteral("p"));
        QCOMPARE(actual, expected);
    }

    void eventsReachTheClientAndItsLog()
    {
        auto service = makeService();
        service->logEvent(QStringLiteral("connection_click"),
                          {{QStringLiteral("ok"), true}, {QStringLiteral("node"), QStringLiteral("Tokyo 1")}});
        const auto events = client().events();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().name, QStringLiteral("connection_click"));
        // The flag was passed as true; the recorder sees it after the service has cleaned it.
        QCOMPARE(events.first().parameters.value(QStringLiteral("ok")), QVariant(1));

        QFile log(client().logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        bool found = false;
        // The log can hold other records, so the event is looked up by name, and with several of
        // that name the last one decides. An empty piece after the final line break parses to an
        // empty object and matches nothing.
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (record.value(QStringLiteral("name")).toString() == QLatin1String("connection_click"))
                found =
                    record.value(QStringLiteral("params")).toObject().value(QStringLiteral("node")).toString() == QLatin1String("Tokyo 1");
        }
        QVERIFY(found);
    }

    void recorderKeepsMemoryAndFileBounded()
    {
        using Recorder = platform::AnalyticsRecorder;
        // This test calls the recorder without the service, whose cleaning would cut the bulk text
        // to 100 characters and keep the log from filling up.
        client().initialize({});
        // Both the log and its rotated predecessor must go, or a ".1" left from before would
        // satisfy the existence check without any rotation.
        QFile::remove(client().logPath());
        QFile::remove(client().logPath() + QStringLiteral(".1"));
        const QString bulk(64 * 1024, QLatin1Char('x'));
        // Enough events to pass the limit with room to spare, whatever its value. A limit of 1
        // MiB, for instance, would give 16 + 8 = 24 events with 1.5 MiB of payload.
        const qsizetype bulky = Recorder::rotateBytes / bulk.size() + 8;
        for (qsizetype i = 0; i < bulky; ++i) client().logEvent(QStringLiteral("bulk"), {{QStringLiteral("p"), bulk}});
        QVERIFY(QFileInfo::exists(client().logPath() + QStringLiteral(".1")));
        QVERIFY(QFileInfo(client().logPath()).size() < Recorder::rotateBytes);
        // The rotated log may be larger than the limit, since a record can carry it past that
        // point. Two bulk texts, 128 KiB, are the tolerance.
        QVERIFY(QFileInfo(client().logPath() + QStringLiteral(".1")).size() <= Recorder::rotateBytes + 2 * bulk.size());

        // As many small events as memory may hold, so every bulk event has to be pushed out. The
        // first kept event is then a small one and the last has the highest index.
        for (qsizetype i = 0; i < Recorder::keptEvents; ++i) client().logEvent(QStringLiteral("small"), {{QStringLiteral("i"), int(i)}});
        const auto events = client().events();
        QCOMPARE(events.size(), Recorder::keptEvents);
        QCOMPARE(events.first().name, QStringLiteral("small"));
        QCOMPARE(events.last().parameters.value(QStringLiteral("i")).toInt(), int(Recorder::keptEvents - 1));
    }

    void defaultsAndUserProperties()
    {
        auto service = makeService();
        // Defaults of earlier versions are cleared at creation, and stay known with none.
        QVERIFY(service->defaultEventParams().contains(QStringLiteral("testHost")));
        // A default without a value is still a known key: contains() is true while the value is
        // null.
        QVERIFY(service->defaultEventParams().value(QStringLiteral("testHost")).isNull());
        QVERIFY(service->userProperties().contains(QStringLiteral("type")));

        service->setDefaultEventParams({{QStringLiteral("lang_code"), QStringLiteral("en")}, {QStringLiteral("tunneled"), false}});
        QCOMPARE(service->defaultEventParams().value(QStringLiteral("lang_code")), QVariant(QStringLiteral("en")));
        // Defaults are cleaned on their way to the recorder in the same manner as event
        // parameters, so false arrives as 0.
        QCOMPARE(client().defaultEventParameters().value(QStringLiteral("tunneled")), QVariant(0));
        // Passing no value clears a default. The service remembers the key, while the recorder
        // loses it, so later events do not carry it.
        service->setDefaultEventParams({{QStringLiteral("lang_code"), QVariant()}});
        QVERIFY(service->defaultEventParams().contains(QStringLiteral("lang_code")));
        QVERIFY(!client().defaultEventParameters().contains(QStringLiteral("lang_code")));

        service->setAnalyticsUserId(QStringLiteral("u42"));
        service->setUserProperty(QStringLiteral("user_type"), QStringLiteral("vip"));
        QCOMPARE(client().userId(), std::optional<QString>(QStringLiteral("u42")));
        // The service also lists the user ID among its user properties, under the key "uid".
        QCOMPARE(service->userProperties().value(QStringLiteral("uid")), std::optional<QString>(QStringLiteral("u42")));
        QCOMPARE(client().userProperties().value(QStringLiteral("user_type")), QStringLiteral("vip"));
    }

    void sessionTimeoutFromRemoteConfig()
    {
        auto service = makeService();
        // The text that is no number comes first, while no timeout has been set, so the empty
        // result shows that it was ignored and not replaced by some default.
        appConfig().remoteConfig.insert(QStringLiteral("session_timeout_duration"), QStringLiteral("abc"));
        service->applySessionTimeout();
        QCOMPARE(client().sessionTimeoutMinutes(), std::nullopt);
        // The config holds text, which is read anew at each call: "30" becomes the number 30, in
        // minutes.
        appConfig().remoteConfig.insert(QStringLiteral("session_timeout_duration"), QStringLiteral("30"));
        service->applySessionTimeout();
        QCOMPARE(client().sessionTimeoutMinutes(), std::optional<int>(30));
    }

    void failuresAreSwallowed()
    {
        auto service = makeService();
        client().setFailing(true);
        // None of these three calls may let the recorder's failure reach the caller; an exception
        // here would end the test.
        service->logEvent(QStringLiteral("app_open"));
        service->setDefaultEventParams({{QStringLiteral("x"), 1}});
        service->setAnalyticsUserId(QStringLiteral("u"));
        client().setFailing(false);
        // The recorder works again by now, so it is the name, with its spaces and exclamation
        // mark, that keeps this event out. The empty list also shows that "app_open" was not saved
        // up and delivered late.
        service->logEvent(QStringLiteral("not a valid name!"));
        QVERIFY(client().events().isEmpty());
    }

    void clientThatCannotStartFailsCreation()
    {
        client().setFailing(true);
        bool failed = false;
        // Unlike the later calls on a service, creation passes the failure on. The handler writes
        // to a local variable by reference, so the wait below must keep this function alive until
        // it has run.
        AnalyticsService::create().then([](auto) {}, [&](const std::exception &) { failed = true; });
        QVERIFY(test::waitUntil([&] { return failed; }));
        QVERIFY(!client().isInitialized());
    }
};

// The class is declared in a .cpp, so its meta-object code has to be included here, after the
// class definition it refers to.
ZATRA_TEST_MAIN(TstAnalytics)
#include "tst_analytics.moc"
