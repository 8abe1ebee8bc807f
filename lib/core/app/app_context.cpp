/*
 * Gives access to the app's context, configuration and build information through the service
 * locator. The app id and OS version are looked up once and then kept in the context object, so a
 * fresh context looks them up again. Services that become ready later are asked for without
 * waiting, and callers get null or a direct read until then.
 */
#include "core/app/app_context.h"

#include "base/package_info.h"
#include "core/analytics/analytics_service.h"
#include "core/app/service_locator.h"
#include "core/storage/preferences.h"

#include <QSysInfo>

namespace zatra {

std::optional<QString> supportDirPath;

namespace {

platform::PackageInfo packageInfo()
{
    // Read from the asynchronous singleton once it is ready; before that from the bundle.
    static std::shared_ptr<platform::PackageInfo> cached;
    // Only the locator's copy is kept; earlier calls read the bundle each time.
    if (cached) return *cached;
    if (locator().isReadyNow<platform::PackageInfo>()) {
        cached = locator().get<platform::PackageInfo>();
        return *cached;
    }
    return platform::PackageInfo::read();
}

} // namespace

AppContext &appContext() { return locator().state<AppContext>(); }

AppConfig &appConfig() { return locator().state<AppConfig>(); }

QString AppContext::appId()
{
    std::optional<QString> &id = appContext().m_appId;
    if (!id) {
        // Preferences must be ready before the first call: otherwise the default is stored in
        // m_appId and the preference is not consulted again.
        const auto prefs = preferences();
        const auto stored = prefs ? prefs->getString(QStringLiteral("app")) : std::nullopt;
        id = stored ? *stored : QStringLiteral("zatra");
    }
    return *id;
}

void AppContext::setAppId(const QString &id) { appContext().m_appId = id; }

QString AppContext::osVersion()
{
    std::optional<QString> &version = appContext().m_osVersion;
    if (!version) version = QSysInfo::productVersion();
    return *version;
}

std::shared_ptr<Preferences> AppContext::preferences()
{
    // Null until the service is ready, so callers check the result.
    return locator().isReadyNow<Preferences>() ? locator().get<Preferences>() : nullptr;
}

std::shared_ptr<AnalyticsService> AppContext::analytics()
{
    return locator().isReadyNow<AnalyticsService>() ? locator().get<AnalyticsService>() : nullptr;
}

QString AppConfig::appVersion() { return packageInfo().version; }
QString AppConfig::buildNumber() { return packageInfo().buildNumber; }
QString AppConfig::bundleId() { return packageInfo().bundleId; }

NavigatorKey &AppConfig::navigatorKey()
{
    static NavigatorKey key;
    return key;
}

} // namespace zatra
