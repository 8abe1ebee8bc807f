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
    if (cached) return *cached;
    if (locator().isReadyNow<platform::PackageInfo>()) {
        cached = locator().get<platform::PackageInfo>();
        return *cached;
    }
    return platform::PackageInfo::read();
}

} // namespace

QString AppContext::appId()
{
    if (!s_appId) {
        const auto prefs = preferences();
        const auto stored = prefs ? prefs->getString(QStringLiteral("app")) : std::nullopt;
        s_appId = stored ? *stored : QStringLiteral("zatra");
    }
    return *s_appId;
}

void AppContext::setAppId(const QString &id) { s_appId = id; }

QString AppContext::osVersion()
{
    if (!s_osVersion) s_osVersion = QSysInfo::productVersion();
    return *s_osVersion;
}

std::shared_ptr<Preferences> AppContext::preferences()
{
    return locator().isReadyNow<Preferences>() ? locator().get<Preferences>() : nullptr;
}

std::shared_ptr<AnalyticsService> AppContext::analytics()
{
    return locator().isReadyNow<AnalyticsService>() ? locator().get<AnalyticsService>() : nullptr;
}

void AppContext::resetForTests()
{
    s_appId.reset();
    s_osVersion.reset();
    sourceWord = QStringLiteral("zatra");
    attributionMap.clear();
    deviceId.clear();
    systemDeviceId.clear();
    deviceName.clear();
    deviceBrand.clear();
    deviceModel.clear();
    deviceModelName.clear();
    deviceData.clear();
    chosenHost.clear();
    apiHostKnown = false;
    chosenHostListed = false;
    workingHostList.clear();
    storedHostList.clear();
    workingNeedleList.clear();
    storedNeedleList.clear();
    hostTestResults = {};
    lastDiscoveryStart.reset();
    hostRetryRunning = false;
}

QString AppConfig::appVersion() { return packageInfo().version; }
QString AppConfig::buildNumber() { return packageInfo().buildNumber; }
QString AppConfig::bundleId() { return packageInfo().bundleId; }

NavigatorKey &AppConfig::navigatorKey()
{
    static NavigatorKey key;
    return key;
}

void AppConfig::resetForTests()
{
    languageCode = QStringLiteral("en");
    remoteConfig.clear();
    updateInfo = {};
    assetCache.clear();
}

} // namespace zatra
