#pragma once

#include "protocol/helper_protocol.h"

#include <QString>

namespace helper {

inline const QString &serviceName = ::helper_protocol::serviceName;
// Written at install time: the users besides root who may call, and the bundle whose core library may be loaded.
inline const QString settingsPath = QStringLiteral("Library/Application Support/com.orvanta.app.helper/settings.json");
inline const QString coreLibraryInBundle = QStringLiteral("/Contents/Frameworks/core.dylib");

namespace key {
inline const QString allowedUsers = QStringLiteral("allowedUsers");
inline const QString appBundle = QStringLiteral("appBundle");
inline const QString coreCopy = QStringLiteral("coreCopy");
inline const QString coreSha256 = QStringLiteral("coreSha256");
} // namespace key

namespace selector = ::helper_protocol::selector;

// Codes of a failed access; its name text is what could not be looked up.
namespace code {
inline const QString coreMissing = QStringLiteral("core_missing");
inline const QString coreNotAllowed = QStringLiteral("core_not_allowed");
inline const QString coreNotLoaded = QStringLiteral("core_not_loaded");
inline const QString coreSymbolMissing = QStringLiteral("core_symbol_missing");
// The file, or a folder above it, could be changed by someone other than root.
inline const QString coreNotTrusted = QStringLiteral("core_not_trusted");
// The bundle's core library no longer matches the copy recorded at install time.
inline const QString coreOutdated = QStringLiteral("core_outdated");
} // namespace code

// A core library larger than this is not hashed.
inline constexpr qint64 maxCoreBytes = 256 * 1024 * 1024;

} // namespace helper
