#pragma once

#include "base/system_root.h"

#include <QString>

namespace xpc {

// A service name is a reverse-DNS label: letters, digits, ".", "-", "_".
bool isServiceName(const QString &name);

// Where a named service listens: <system root>/var/run/<name>.sock, the
// system root read from ZATRA_SYSTEM_ROOT ("/" when unset).
using platform::systemPath;
using platform::systemRoot;
QString serviceSocketPath(const QString &name);

} // namespace xpc
