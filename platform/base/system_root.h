#pragma once

#include <QString>

namespace platform {

// Root under which system paths live (ZATRA_SYSTEM_ROOT, default "/").
// Qt Core only: the helper and the launchd stand-in use it too.
QString systemRoot();
QString systemPath(const QString &relative);

} // namespace platform
