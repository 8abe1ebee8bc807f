/*
 * Gives each platform plugin the string it is registered and looked up under. PluginRegistry
 * matches keys as whole, case-sensitive strings, and registrarForPlugin makes a new registrar for
 * a key it has not met, so a misspelt literal raises no error there; using these constants avoids
 * that.
 */
#pragma once

#include <QString>

namespace engine::plugin_keys {

// Keys (class names) of the platform plugins, in the order the host registers them.
inline const QString appLinks = QStringLiteral("AppLinksPlugin");
inline const QString deviceInfo = QStringLiteral("DeviceInfoPlugin");
inline const QString analytics = QStringLiteral("AnalyticsPlugin");
// A key of its own: lookup takes no prefixes, so this and the analytics key above lead to separate
// registrars.
inline const QString analyticsCore = QStringLiteral("AnalyticsCorePlugin");
inline const QString pushMessaging = QStringLiteral("PushMessagingPlugin");
inline const QString localNotifications = QStringLiteral("LocalNotificationsPlugin");
inline const QString secureStorage = QStringLiteral("SecureStoragePlugin");
inline const QString packageInfo = QStringLiteral("PackageInfoPlugin");
inline const QString pathProvider = QStringLiteral("PathProviderPlugin");
inline const QString screenInfo = QStringLiteral("ScreenInfoPlugin");
inline const QString share = QStringLiteral("SharePlugin");
inline const QString preferences = QStringLiteral("PreferencesPlugin");
inline const QString sqlite = QStringLiteral("SqlitePlugin");
inline const QString tray = QStringLiteral("TrayPlugin");
inline const QString urlLauncher = QStringLiteral("UrlLauncherPlugin");
inline const QString windowManager = QStringLiteral("WindowManagerPlugin");
inline const QString windowSize = QStringLiteral("WindowSizePlugin");

} // namespace engine::plugin_keys
