#pragma once

#include <QString>

namespace xpc {

// A service name is a reverse-DNS label: letters, digits, ".", "-", "_".
bool isServiceName(const QString &name);

// Where a named service listens: <system root>/var/run/<name>.sock, the
// system root read from ZATRA_SYSTEM_ROOT ("/" when unset).
QString serviceSocketPath(const QString &name);
QString systemPath(const QString &relative);

} // namespace xpc
