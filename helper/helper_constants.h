#pragma once

#include "protocol/helper_protocol.h"

#include <QString>

namespace helper {

inline const QString &serviceName = ::helper_protocol::serviceName;
// Written at install time: the users besides root who may call, and the bundle whose core library may be loaded.
inline const QString settingsPath = QStringLiteral("Library/Application Support/com.orvanta.app.helper/settings.json");

namespace key {
inline const QString allowedUsers = QStringLiteral("allowedUsers");
inline const QString appBundle = QStringLiteral("appBundle");
inline const QString coreCopy = QStringLiteral("coreCopy");
inline const QString coreSha256 = QStringLiteral("coreSha256");
} // namespace key

namespace selector = ::helper_protocol::selector;

namespace code = ::helper_protocol::code;

// A core library larger than this is not hashed.
inline constexpr qint64 maxCoreBytes = 256 * 1024 * 1024;

} // namespace helper
