#pragma once

#include <QString>

namespace platform {

// Root under which system paths live (ZATRA_SYSTEM_ROOT, default "/").
// Qt Core only: the helper and the launchd stand-in use it too.
QString systemRoot();
QString systemPath(const QString &relative);
// The folder that stands for the machine's own "/" (ZATRA_MACHINE_ROOT, default
// "/"): tests point it at a folder of their own to meet the rules of "/"
// without writing there. pkexec clears it with the rest of the environment.
QString machineRoot();
// The system root is the machine's own: installs follow its stricter rules.
bool atMachineRoot();
// The app bundle as the package installs it under the machine's root, root's
// along its whole path: the only bundle an install at the machine's root
// takes the helper and the core library from.
QString installedAppBundle();

} // namespace platform
