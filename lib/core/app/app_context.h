#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace zatra {

class Preferences;
class AnalyticsService;

// The latest heartbeat of one host. status: 0 under test or no reply,
// 1 replied with "mark", -1 replied without it or failed.
struct HostTestResult {
    QDateTime start;
    qint64 duration = 0; // whole ms from start to reply; 0 until a reply
    int status = 0;
    quint64 serial = 0; // which heartbeat made the entry
};

// App-wide state of the application library. There is no instance.
struct AppContext {
    // The preference "app" when present, else "zatra"; read at first use.
    static QString appId();
    static void setAppId(const QString &id);

    static inline QString sourceWord = QStringLiteral("zatra");
    static inline const QString channel = QStringLiteral("zatra_501");
    static inline QMap<QString, QString> attributionMap;

    static inline QString deviceId;
    static inline QString systemDeviceId;
    static inline QString deviceName;
    static inline QString deviceBrand;
    static inline QString deviceModel;
    static inline QString deviceModelName;
    static inline QVariantMap deviceData;
    static QString osVersion();

    // Host discovery state; filled in by host discovery.
    static inline QString chosenHost;
    static inline bool apiHostKnown = false;
    static inline bool chosenHostListed = false;
    static inline QStringList workingHostList;
    static inline QStringList storedHostList;
    static inline QStringList workingNeedleList;
    static inline QStringList storedNeedleList;
    static inline QMap<QString, HostTestResult> hostTestResults;
    static inline std::optional<QDateTime> lastDiscoveryStart;
    static inline bool hostRetryRunning = false;

    // Shortcuts into the service locator, taken at first use.
    static std::shared_ptr<Preferences> preferences();
    static std::shared_ptr<AnalyticsService> analytics();

    // Back to the values of a fresh process.
    static void resetForTests();

private:
    static inline std::optional<QString> s_appId;
    static inline std::optional<QString> s_osVersion;
};

// The root navigator's handle; code outside the view tree reaches the root
// context through it. The router sets it.
struct NavigatorKey {
    QPointer<QObject> navigator;
};

// Build information and server-fed maps. There is no instance.
struct AppConfig {
    static QString appVersion();
    static QString buildNumber();
    static QString bundleId();
    static inline QString languageCode = QStringLiteral("en");
    static NavigatorKey &navigatorKey();
    static inline QMap<QString, std::optional<QString>> remoteConfig;
    static inline QJsonObject updateInfo;
    static inline QMap<QString, QString> assetCache;

    static void resetForTests();
};

// The application-support folder, resolved once by registerServices.
extern std::optional<QString> supportDirPath;

} // namespace zatra
