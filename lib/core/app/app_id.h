#pragma once

#include <QString>

namespace zatra {

// The app id every request carries; it also names a keyring account and a file.
inline const QString defaultAppId = QStringLiteral("zatra");

// Whether a trimmed app id may be used: ASCII letters and digits, ".", "_"
// and "-", at most 64 characters, not dots alone. The empty text (the
// default) passes.
bool isSafeAppId(const QString &id);

// Registers, in place of the current one, the secure storage of the account
// named after appId. Reads and writes that looked the storage up before the
// call keep the old account; later ones use the new one. Main thread.
void switchSecureStorage(const QString &appId);

} // namespace zatra
