/*
 * Checks how startup fills the shared appContext() from the device, the stored values and the host
 * state, what it passes on to analytics, and how clipboard text turns into attribution entries. A
 * startup test sets the fake device record, calls startServices(), stores whatever else the row
 * needs, and then runs initAppContext() before reading the results. That order matters:
 * startServices() resets the state, so anything stored earlier would be lost. The clipboard tests
 * need no services and call applyAttributionText() directly on the shared map.
 */
#include "analytics/analytics_recorder.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/clipboard_attribution.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/hosts/host_state.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "deviceinfo/device_info.h"
#include "engine/engine.h"
#include "engine/plugin_keys.h"
#include "support/test_environment.h"
#include "support/test_main.h"

using namespace zatra;

namespace {

// read() returns the record as it is at the time of the call, so a test can change it up to the
// moment startup reads it.
class FakeDeviceInfo : public platform::DeviceInfo {
public:
    platform::DeviceRecord record;
    platform::DeviceRecord read() const override { return record; }
};

// Keeps "no value" apart from "empty text": QVariant() gives nullopt, while QVariant(QString())
// gives an optional holding an empty string. Several rows differ in nothing else.
std::optional<QString> optionalText(const QVariant &value)
{
    return value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
}

} // namespace

class TstAppContext : public QObject {
    Q_OBJECT

    FakeDeviceInfo m_device;

    // The memory store is registered after registerServices(), so that it is the one in place when
    // ids are written and read. The device is published by pointer, so m_device has to stay alive
    // while services use it, which it does as a member.
    void startServices()
    {
        test::resetAppState();
        engine::Engine::instance().registry().registrarForPlugin(engine::plugin_keys::deviceInfo)->publish(&m_device);
        test::await(registerServices());
        locator().registerSingleton<SecureStorage>(std::make_shared<MemorySecureStorage>(secureStorageAccount(AppContext::appId())));
    }

private Q_SLOTS:
    // A complete device for every row; a test then overrides just the field it is about.
    void init()
    {
        m_device.record = {};
        m_device.record.computerName = QStringLiteral("Studio");
        m_device.record.model = QStringLiteral("Mac15,13");
        m_device.record.systemGuid = QStringLiteral("guid-1");
    }

    // The order of preference is a stored id that is not empty, then the MD5 of the GUID, then a
    // random id. An empty GUID still counts as a GUID.
    void deviceId_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("guid");
        QTest::addColumn<QString>("expected"); // "random" for a fresh random id

        const QString md5Guid = md5Hex(QStringLiteral("guid-1"));
        QTest::newRow("stored id wins") << QVariant(QStringLiteral("saved")) << QVariant(QStringLiteral("guid-1"))
                                        << QStringLiteral("saved");
        QTest::newRow("empty stored id is ignored") << QVariant(QString()) << QVariant(QStringLiteral("guid-1")) << md5Guid;
        QTest::newRow("none stored: from the GUID") << QVariant() << QVariant(QStringLiteral("guid-1")) << md5Guid;
        QTest::newRow("empty GUID: md5 of the empty text")
            << QVariant() << QVariant(QString()) << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("no GUID: random") << QVariant() << QVariant() << QStringLiteral("random");
    }

    void deviceId()
    {
        QFETCH(QVariant, stored);
        QFETCH(QVariant, guid);
        QFETCH(QString, expected);

        m_device.record.systemGuid = optionalText(guid);
        startServices();
        // Goes between the two startup steps: the store has to exist first, and initAppContext()
        // has to find the id in it.
        if (!stored.isNull()) test::await(secureWrite(QStringLiteral("deviceID"), stored.toString()));
        test::await(initAppContext());

        // A missing GUID reads as empty text here, so this field cannot tell the last two rows
        // apart; deviceId can.
        QCOMPARE(appContext().systemDeviceId, guid.toString());
        if (expected != QLatin1String("random")) {
            QCOMPARE(appContext().deviceId, expected);
            return;
        }
        const QString first = appContext().deviceId;
        // As long as an MD5 in hex, so both kinds of id have the same shape.
        QCOMPARE(first.size(), 32);
        // Starting again in the same state also shows that the random id was not stored, since a
        // stored one would win and come back unchanged.
        test::await(initAppContext());
        QVERIFY2(appContext().deviceId != first, "a machine without a GUID gets a new id at each start");
    }

    void deviceFieldsAndModelName_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("modelName");
        QTest::newRow("known Mac") << QStringLiteral("Mac15,13") << QStringLiteral("MacBook Air (15-inch, M3, 2024)");
        QTest::newRow("unknown identifier sent unchanged") << QStringLiteral("Standard PC (Q35)") << QStringLiteral("Standard PC (Q35)");
        QTest::newRow("no model") << QString() << QString();
    }

    void deviceFieldsAndModelName()
    {
        QFETCH(QString, model);
        QFETCH(QString, modelName);
        m_device.record.model = model;
        startServices();
        test::await(initAppContext());
        // Name and brand are the same in every row: the brand stays "apple" even for a model that
        // is not in the list of known ones.
        QCOMPARE(appContext().deviceName, QStringLiteral("Studio"));
        QCOMPARE(appContext().deviceBrand, QStringLiteral("apple"));
        QCOMPARE(appContext().deviceModel, model);
        QCOMPARE(appContext().deviceModelName, modelName);
        // Analytics gets the readable name under "device_model", not the raw identifier that
        // appContext().deviceModel holds.
        QCOMPARE(platform::AnalyticsRecorder::instance().defaultEventParameters().value(QStringLiteral("device_model")).toString(),
                 modelName);
    }

    // clipboard_source is left out when the source word is the app's own, and an empty word is
    // still sent. test_hub carries the host only when the chosen host is not a listed one.
    void defaultEventParameters_data()
    {
        QTest::addColumn<QString>("sourceWord");
        QTest::addColumn<bool>("hostListed");
        QTest::addColumn<QVariant>("clipboardSource");
        QTest::addColumn<QVariant>("testHub");
        QTest::newRow("own source, manual host")
            << QStringLiteral("zatra") << false << QVariant() << QVariant(QStringLiteral("https://h.example"));
        QTest::newRow("other source, listed host")
            << QStringLiteral("partner") << true << QVariant(QStringLiteral("partner")) << QVariant();
        QTest::newRow("empty source") << QString() << false << QVariant(QString()) << QVariant(QStringLiteral("https://h.example"));
    }

    void defaultEventParameters()
    {
        QFETCH(QString, sourceWord);
        QFETCH(bool, hostListed);
        QFETCH(QVariant, clipboardSource);
        QFETCH(QVariant, testHub);

        startServices();
        // The same host is stored for all rows, so hostListed alone decides whether test_hub
        // appears.
        locator().get<Preferences>()->setString(QStringLiteral("host"), QStringLiteral("https://h.example"));
        appContext().sourceWord = sourceWord;
        hostState().chosenHostListed = hostListed;
        test::await(initAppContext());

        // The recorder drops keys whose value is none, as the vendor does.
        const QVariantMap params = platform::AnalyticsRecorder::instance().defaultEventParameters();
        // Comparing optionals tells a missing key from an empty value, which the "empty source"
        // row depends on; plain toString() would make them equal.
        QCOMPARE(optionalText(params.value(QStringLiteral("clipboard_source"))), optionalText(clipboardSource));
        QCOMPARE(optionalText(params.value(QStringLiteral("test_hub"))), optionalText(testHub));
        QCOMPARE(params.value(QStringLiteral("source")).toString(), QStringLiteral("zatra"));
        QCOMPARE(params.value(QStringLiteral("channel")).toString(), QStringLiteral("zatra_501"));
        QCOMPARE(params.value(QStringLiteral("platform")).toString(), QStringLiteral("macos"));
        QCOMPARE(params.value(QStringLiteral("device")).toString(), appContext().deviceId);
        QCOMPARE(params.value(QStringLiteral("app")).toString(), QStringLiteral("zatra"));
        QVERIFY(!params.contains(QStringLiteral("is_physical_device")));
    }

    void clipboardAttribution_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QVariantMap>("expected");
        // Names the list type, since a bare braced list gives newRow's << operator no type to work
        // with.
        const auto map = [](std::initializer_list<std::pair<QString, QVariant>> pairs) { return QVariantMap(pairs); };
        QTest::newRow("source without value") << QStringLiteral("source=") << map({{QStringLiteral("source"), QString()}});
        // The first "=" comes after the "?", so everything up to the "?" is cut and
        // "b=1&source=web" is left to split.
        QTest::newRow("inside a link") << QStringLiteral("https://x.example/a?b=1&source=web")
                                       << map({{QStringLiteral("b"), QStringLiteral("1")},
                                               {QStringLiteral("source"), QStringLiteral("web")}});
        // Even the "=" is encoded, so decoding has to come before splitting: the text becomes
        // "source=a+b", and the "+" is not turned into a space.
        QTest::newRow("percent-encoded, plus kept")
            << QStringLiteral("source%3Da%2Bb") << map({{QStringLiteral("source"), QStringLiteral("a+b")}});
        QTest::newRow("malformed escape kept as typed")
            << QStringLiteral("source=%zz") << map({{QStringLiteral("source"), QStringLiteral("%zz")}});
        // Without whitespace this is "k=v=w&=x&noequals". The first pair splits at its first "=",
        // giving k and "v=w"; "=x" has no key and "noequals" has no "=", so both are dropped.
        QTest::newRow("whitespace removed, later = kept")
            << QStringLiteral(" k = v=w \n& =x&noequals") << map({{QStringLiteral("k"), QStringLiteral("v=w")}});
        QTest::newRow("question mark after first = is not cut")
            << QStringLiteral("a=1?b=2") << map({{QStringLiteral("a"), QStringLiteral("1?b=2")}});
        QTest::newRow("no = never cut") << QStringLiteral("just text?") << map({});
        QTest::newRow("empty clipboard") << QString() << map({});
    }

    void clipboardAttribution()
    {
        QFETCH(QString, clipboard);
        QFETCH(QVariantMap, expected);
        // The map is shared and init() does not empty it, so entries from an earlier row would
        // show up in the comparison.
        appContext().attributionMap.clear();
        applyAttributionText(clipboard);
        // Copied into a QVariantMap because that is the type of the expected column.
        QVariantMap actual;
        for (auto it = appContext().attributionMap.begin(); it != appContext().attributionMap.end(); ++it)
            actual.insert(it.key(), it.value());
        QCOMPARE(actual, expected);
    }

    // A second text is merged into the map: "source" is overwritten with "y", while "a", which it
    // does not mention, stays.
    void attributionKeepsEarlierEntries()
    {
        appContext().attributionMap.clear();
        applyAttributionText(QStringLiteral("a=1&source=x"));
        applyAttributionText(QStringLiteral("source=y"));
        QCOMPARE(appContext().attributionMap.value(QStringLiteral("a")), QStringLiteral("1"));
        QCOMPARE(appContext().attributionMap.value(QStringLiteral("source")), QStringLiteral("y"));
    }
};

ZATRA_TEST_MAIN(TstAppContext)
#include "tst_app_context.moc"
