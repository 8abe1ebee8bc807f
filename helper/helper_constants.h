#pragma once

#include <QString>

namespace helper {

inline const QString serviceName = QStringLiteral("com.orvanta.app.helper");
// Written at install time: the users besides root who may call, and the bundle whose core library may be loaded.
inline const QString settingsPath = QStringLiteral("Library/Application Support/com.orvanta.app.helper/settings.json");
inline const QString coreLibraryInBundle = QStringLiteral("/Contents/Frameworks/core.dylib");

namespace key {
inline const QString allowedUsers = QStringLiteral("allowedUsers");
inline const QString appBundle = QStringLiteral("appBundle");
} // namespace key

// Messages of VEKHelperProtocol.
namespace selector {
inline const QString exitHelper = QStringLiteral("exitHelper");
inline const QString getVersion = QStringLiteral("getVersionWithCompletion:");
inline const QString access = QStringLiteral("access:completion:");
inline const QString tunnelInit = QStringLiteral("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:");
inline const QString getTunnelVersion = QStringLiteral("getTunnelVersion:completion:");
inline const QString on = QStringLiteral("iosOn::completion:");
inline const QString off = QStringLiteral("iosOff:completion:");
inline const QString setHive = QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:");
inline const QString setToken = QStringLiteral("setToken:app:uid:token:device:version:completion:");
inline const QString setForce = QStringLiteral("setForce:state:completion:");
inline const QString setRule = QStringLiteral("setRule:rules:completion:");
} // namespace selector

// Codes of a failed access; its name text is what could not be looked up.
namespace code {
inline const QString coreMissing = QStringLiteral("core_missing");
inline const QString coreNotAllowed = QStringLiteral("core_not_allowed");
inline const QString coreNotLoaded = QStringLiteral("core_not_loaded");
inline const QString coreSymbolMissing = QStringLiteral("core_symbol_missing");
} // namespace code

// Every text but the rules is a name, a number or a path; the rules are held
// to the frame cap alone.
inline constexpr qsizetype maxTextLength = 4096;

} // namespace helper
