#pragma once

#include <QString>

#include <exception>

namespace zatra {

namespace api::reason {
// The service's reasons for a session it no longer knows, exact texts.
inline const QString invalidToken = QStringLiteral("invalid token");
inline const QString invalidUser = QStringLiteral("invalid user");
} // namespace api::reason

// Whether the service's reason says that it ended this device's session.
bool reasonEndsSession(const QString &reason);

// An ApiException or StatusRefused whose server reason ends the session. The
// message is never read: it is for the user, and a text that merely says
// "invalid token" ends nothing.
bool refusalEndsSession(const std::exception_ptr &error);

} // namespace zatra
