/*
 * Brings the app up in stages: services, clipboard attribution and the window manager first, then
 * the device identity and the tunnel, then tray, window and app root. Each stage reads what
 * earlier ones left in the locator and the shared app context, so their order matters. A failure
 * in the service, identity or tunnel steps ends start-up, while one in the tray or window steps is
 * only logged. Detached work reports its errors through the handler installed at the very
 * beginning.
 */
#include "core/app/startup.h"

#include "base/bundle.h"
#include "base/package_info.h"
#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/async.h"
#include "core/app/clipboard_attribution.h"
#include "core/app/core_seam.h"
#include "core/app/device_model_names.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "deviceinfo/device_info.h"
#include "engine/engine.h"
#include "engine/plugin_keys.h"
#include "windowing/window_manager.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QRandomGenerator>

#include <stdexcept>

namespace zatra {
namespace {

// Prefers the object published in the engine's registry and otherwise builds one of its own, kept
// for the life of the process.
const platform::DeviceInfo &deviceInfo()
{
    if (auto *published = engine::Engine::instance().registry().published<platform::DeviceInfo>(engine::plugin_keys::deviceInfo))
        return *published;
    static platform::DeviceInfo fallback;
    return fallback;
}

platform::WindowManager &windowManager()
{
    auto *manager = engine::Engine::instance().registry().published<platform::WindowManager>(engine::plugin_keys::windowManager);
    // Callers get a reference, so absence has to be an exception; startupBody() catches it in
    // whichever stage it occurs.
    if (!manager) throw std::runtime_error("no window manager is registered");
    return *manager;
}

void reportInitFailure(std::exception_ptr error)
{
    const QString reason = errorText(error);
    appLog(reason);
    // The failure may come from registering the services themselves, and get() throws for one that
    // is not ready, so the log may be the only record.
    if (locator().isReadyNow<AnalyticsService>())
        locator().get<AnalyticsService>()->logEvent(QStringLiteral("error_app_init"), {{QStringLiteral("reason"), reason}});
}

// The launch notification is handled only after set-up has finished; if set-up throws, it is
// skipped and the error goes to detach()'s handler.
QCoro::Task<> notificationsThenLaunchNotification()
{
    co_await coreSeam().setUpNotifications();
    coreSeam().handleLaunchNotification();
}

// An invalid QVariant stands for "no value", so the key stays in the map either way.
QVariant noneUnless(bool present, const QVariant &value) { return present ? value : QVariant(); }

QVariantMap defaultEventParams()
{
    const auto prefs = AppContext::preferences();
    const auto host = prefs ? prefs->getString(QStringLiteral("host")) : std::nullopt;
    const std::optional<bool> globalMode = coreSeam().globalMode();
    // "test_hub" carries the stored host only while the chosen host is not a listed one.
    // "clipboard_source" is filled only when the source word differs from "zatra".
    return {
        {QStringLiteral("test_hub"), noneUnless(!hostState().chosenHostListed && host.has_value(), host.value_or(QString()))},
        {QStringLiteral("app"), AppContext::appId()},
        {QStringLiteral("version"), AppConfig::appVersion()},
        {QStringLiteral("build"), AppConfig::buildNumber()},
        {QStringLiteral("clipboard_source"), noneUnless(appContext().sourceWord != QLatin1String("zatra"), appContext().sourceWord)},
        {QStringLiteral("source"), QStringLiteral("zatra")},
        {QStringLiteral("channel"), AppContext::channel},
        {QStringLiteral("platform"), QStringLiteral("macos")},
        {QStringLiteral("device"), appContext().deviceId},
        {QStringLiteral("device_model"), appContext().deviceModelName},
        {QStringLiteral("os_version"), AppContext::osVersion()},
        {QStringLiteral("is_physical_device"), QVariant()},
        {QStringLiteral("global_mode"), globalMode ? QVariant(*globalMode) : QVariant()},
    };
}

} // namespace

QCoro::Task<> registerServices()
{
    auto &services = locator();
    // Lets registerServices() run again in the same process; otherwise makeEntry() would throw for
    // types already registered.
    services.allowReassignment(true);

    // On a repeated run the existing Preferences object is kept and reloaded, so holders of its
    // pointer go on sharing the same one.
    if (services.isRegistered<Preferences>()) {
        co_await services.isReady<Preferences>();
        services.get<Preferences>()->reload();
    } else {
        services.registerSingletonAsync<Preferences>([] { return Preferences::load(platform::preferencesPath()); });
    }

    services.registerSingletonAsync<AnalyticsService>(&AnalyticsService::create);
    services.registerSingletonAsync<platform::PackageInfo>([]() -> QCoro::Task<std::shared_ptr<platform::PackageInfo>> {
        co_return std::make_shared<platform::PackageInfo>(platform::PackageInfo::read());
    });

    services.registerSingleton<ApiClient>(std::make_shared<ApiClient>());
    coreSeam().registerTunnelService();

    if (!supportDirPath) {
        const QString path = platform::appSupportPath();
        // The path is published only once the folder exists; until then it stays unset and
        // oldAppFilePath() returns none.
        if (!path.isEmpty() && QDir().mkpath(path)) supportDirPath = path;
    }
    if (!appLoggerExists()) createAppLogger();

    // Has to come after Preferences is registered: dependencies are looked up at this call, and a
    // missing one makes the entry fail instead of waiting for it.
    services.registerSingletonWithDependencies<SecureStorage, Preferences>([] { return createSecureStorage(AppContext::appId()); });

    co_await services.allReady();
}

// Chooses the device id in order: the stored one, the MD5 of the system's id, then the MD5 of
// random bytes.
QCoro::Task<> initAppContext()
{
    std::optional<QString> stored = co_await secureRead(QStringLiteral("deviceID"));
    // An empty stored id counts as none, so it cannot become the device id.
    if (stored && stored->isEmpty()) stored.reset();

    const platform::DeviceRecord device = deviceInfo().read();
    appContext().deviceData = device.data;
    appContext().systemDeviceId = device.systemGuid.value_or(QString());

    QString id;
    if (!stored) id = md5Hex(device.systemGuid);

    appContext().deviceName = device.computerName;
    appContext().deviceBrand = QStringLiteral("apple");
    appContext().deviceModel = device.model;
    const QString modelName = deviceModelName(device.model);
    appContext().deviceModelName = modelName.isEmpty() ? device.model : modelName;

    if (!stored && id.isEmpty()) {
        QByteArray random(32, Qt::Uninitialized);
        // Fills the 32 bytes as eight 32-bit words (32 / 4), since fillRange() counts elements,
        // not bytes.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / int(sizeof(quint32)));
        id = md5Hex(QString::fromLatin1(random.toBase64()));
    }
    // Not written back: without a stored id it is derived again at every start.
    appContext().deviceId = stored ? *stored : id;

    // Comes last because the parameters copy the device id and model name set above; later changes
    // to the context do not reach this map.
    setDefaultEventParams(defaultEventParams());
}

QCoro::Task<> setUpWindow()
{
    // The manager belongs to the view controller, which may go while the bounds are set.
    QPointer<platform::WindowManager> manager(&windowManager());
    const qreal ratio = manager->devicePixelRatio();
    const QSize size(windowWidth, windowHeight);
    co_await manager->setBounds(size, ratio);
    // QPointer turns null if the manager was destroyed during the wait, and the calls below would
    // then use a dead object.
    if (!manager) co_return;
    // The same size serves as both limits, leaving no range to resize within. Neither task is
    // awaited, so their errors go to the uncaught-error handler.
    detach(manager->setMinimumSize(size, ratio));
    detach(manager->setMaximumSize(size, ratio));
}

QCoro::Task<> startupBody()
{
    try {
        // The cast also rejects a plain QCoreApplication, which cannot host widgets.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) throw std::runtime_error("the toolkit has no application object");
        engine::Engine::instance();

        // QCoro tasks start when called, so these three overlap, and the awaits below only collect
        // their results. Service errors surface first.
        auto services = registerServices();
        auto attribution = readClipboardAttribution();
        auto window = windowManager().ensureInitialized();
        co_await services;
        co_await attribution;
        co_await window;
        appLog(QStringLiteral("Service set up"));

        // Must run after the clipboard was read and before initAppContext(), which puts the source
        // word into the default event parameters.
        if (const auto source = appContext().attributionMap.constFind(QStringLiteral("source"));
            source != appContext().attributionMap.constEnd())
            appContext().sourceWord = *source;

        co_await initAppContext();
        appLog(QStringLiteral("App context init"));

        co_await coreSeam().startTunnel();
        appLog(QStringLiteral("Tunnel Init"));

        // Detached so that slow notification set-up does not hold back the tray and window.
        detach(notificationsThenLaunchNotification());
    } catch (...) {
        reportInitFailure(std::current_exception());
        // Without services, identity or tunnel there is nothing to show, so tray, window and app
        // root are all skipped.
        co_return;
    }

    // A tray failure also skips setUpWindow(), as both share this try block, but the app root
    // still runs afterwards.
    try {
        co_await coreSeam().setUpTray();
        co_await setUpWindow();
    } catch (...) {
        appLog(errorText(std::current_exception()));
    }

    try {
        appLog(QStringLiteral("Window set up"));
        coreSeam().runAppRoot();
    } catch (...) {
        reportInitFailure(std::current_exception());
    }
}

void main()
{
    // Installed before detach(), because startupBody() begins running inside that call and may
    // detach work of its own.
    setUncaughtErrorHandler([](std::exception_ptr error) {
        const QString reason = errorText(error);
        appLog(reason);
        if (locator().isReadyNow<AnalyticsService>())
            locator().get<AnalyticsService>()->logEvent(QStringLiteral("error_app_async"), {{QStringLiteral("reason"), reason}});
    });
    // Returns as soon as start-up first suspends; the remaining stages continue from the event
    // loop.
    detach(startupBody());
}

} // namespace zatra
