#pragma once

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

// App-wide identity of the application library: app id, source and channel
// words, device identity, attribution. Owned by the service locator; main
// thread only.
struct AppContext {
    // The preference "app" when present, else "zatra"; read at first use.
    static QString appId();
    static void setAppId(const QString &id);

    QString sourceWord = QStringLiteral("zatra");
    static inline const QString channel = QStringLiteral("zatra_501");
    QMap<QString, QString> attributionMap;

    QString deviceId;
    QString systemDeviceId;
    QString deviceName;
    QString deviceBrand;
    QString deviceModel;
    QString deviceModelName;
    QVariantMap deviceData;
    static QString osVersion();

    // Shortcuts into the service locator, taken at first use.
    static std::shared_ptr<Preferences> preferences();
    static std::shared_ptr<AnalyticsService> analytics();

private:
    std::optional<QString> m_appId;
    std::optional<QString> m_osVersion;
};

// The process's app context; a test makes it afresh.
AppContext &appContext();

// The root navigator's handle; code outside the view tree reaches the root
// context through it. The router sets it.
struct NavigatorKey {
    QPointer<QObject> navigator;
};

// Build information (read from the package) and the server-fed maps. Owned
// by the service locator; main thread only.
struct AppConfig {
    static QString appVersion();
    static QString buildNumber();
    static QString bundleId();
    static NavigatorKey &navigatorKey();

    QString languageCode = QStringLiteral("en");
    QMap<QString, std::optional<QString>> remoteConfig;
    QJsonObject updateInfo;
    QMap<QString, QString> assetCache;
};

// The process's app configuration; a test makes it afresh.
AppConfig &appConfig();

// The application-support folder, resolved once by registerServices.
extern std::optional<QString> supportDirPath;

} // namespace zatra
