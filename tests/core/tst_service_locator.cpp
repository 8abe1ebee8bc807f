/*
 * Checks when the service locator hands out a service, how a failed creation reaches allReady(),
 * when a service may be replaced, and that registerServices() can run twice. The asynchronous
 * creators wait on one shared gate that a test opens by hand, so the state before readiness lasts
 * as long as the test needs. init() puts a fresh, closed gate in place each time.
 */
#include "base/bundle.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "engine/completer.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace zatra;

namespace {

struct Slow {
    int value = 0;
};
// Holds the value read from Slow at creation, which proves that Slow was ready first.
struct Dependent {
    int seen = 0;
};
struct Broken {};

engine::Completer<> gate;

QCoro::Task<std::shared_ptr<Slow>> makeSlow()
{
    co_await gate.future();
    co_return std::make_shared<Slow>(Slow{7});
}

QCoro::Task<std::shared_ptr<Broken>> makeBroken()
{
    // Waiting first makes the error surface after registration, through the task, and not from the
    // registering call.
    co_await gate.future();
    throw std::runtime_error("cannot make it");
}

bool writeStoredPreferences(const QJsonObject &values)
{
    // Opening a file for writing creates the file but not its directory.
    QDir().mkpath(QFileInfo(platform::preferencesPath()).absolutePath());
    QFile file(platform::preferencesPath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(QJsonDocument(values).toJson()) > 0;
}

} // namespace

class TstServiceLocator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        gate = engine::Completer<>();
    }

    void asyncSingletonFailsLookupUntilReady()
    {
        ServiceLocator &services = locator();
        services.registerSingletonAsync<Slow>(&makeSlow);
        // This creator calls get<Slow>(), which throws until Slow is ready, so the locator has to
        // hold it back until then.
        services.registerSingletonWithDependencies<Dependent, Slow>(
            [] { return std::make_shared<Dependent>(Dependent{locator().get<Slow>()->value}); });

        // Registered and ready are separate: the type is known at once, yet looking it up still
        // throws.
        QVERIFY(services.isRegistered<Slow>());
        QVERIFY_THROWS_EXCEPTION(LocatorError, services.get<Slow>());
        QVERIFY_THROWS_EXCEPTION(LocatorError, services.get<Dependent>());

        bool allReady = false;
        services.allReady().then([&] { allReady = true; });
        zatra::test::expectNothingFor(10, "ready while the gate is closed");
        QVERIFY(!allReady);

        gate.complete();
        QVERIFY(test::waitUntil([&] { return allReady; }));
        QCOMPARE(services.get<Slow>()->value, 7);
        QCOMPARE(services.get<Dependent>()->seen, 7);
    }

    void lookupOfUnregisteredTypeFails()
    {
        QVERIFY(!locator().isRegistered<Slow>());
        QVERIFY_THROWS_EXCEPTION(LocatorError, locator().get<Slow>());
    }

    void failedCreationFailsAllReady()
    {
        locator().registerSingletonAsync<Broken>(&makeBroken);
        bool failed = false;
        // The second callback receives the error from the creator; the first would run only if
        // everything became ready.
        locator().allReady().then([] {}, [&](const std::exception &) { failed = true; });
        gate.complete();
        QVERIFY(test::waitUntil([&] { return failed; }));
        QVERIFY(!locator().isReadyNow<Broken>());
    }

    void reassignmentOnlyWhenAllowed()
    {
        locator().registerSingleton(std::make_shared<Slow>(Slow{1}));
        // The refused call throws, and replacing works only after allowReassignment(true), so the
        // value goes from 1 to 3.
        QVERIFY_THROWS_EXCEPTION(LocatorError, locator().registerSingleton(std::make_shared<Slow>(Slow{2})));
        locator().allowReassignment(true);
        locator().registerSingleton(std::make_shared<Slow>(Slow{3}));
        QCOMPARE(locator().get<Slow>()->value, 3);
    }

    void secondRegistrationReloadsPreferences()
    {
        QVERIFY(writeStoredPreferences({{QStringLiteral("app"), QStringLiteral("first")}}));
        test::await(registerServices());
        const auto prefs = locator().get<Preferences>();
        QCOMPARE(prefs->getString(QStringLiteral("app")), std::optional<QString>(QStringLiteral("first")));
        // The account name is built from the stored "app" value, so the preferences must be loaded
        // before the secure storage is created.
        QCOMPARE(locator().get<SecureStorage>()->account(), QStringLiteral("first_app_config_service"));

        // Written behind the app's back, as another run of the app would.
        QVERIFY(writeStoredPreferences({{QStringLiteral("app"), QStringLiteral("first")}, {QStringLiteral("guest"), true}}));
        test::await(registerServices());
        // The second run keeps the same Preferences object and reads the file again, so a pointer
        // taken earlier sees the new "guest" value.
        QCOMPARE(locator().get<Preferences>(), prefs);
        QCOMPARE(prefs->getBool(QStringLiteral("guest")), std::optional<bool>(true));
        QVERIFY(locator().isReadyNow<SecureStorage>());
    }
};

ZATRA_TEST_MAIN(TstServiceLocator)
#include "tst_service_locator.moc"
