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
} // namespace key

namespace selector = ::helper_protocol::selector;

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
