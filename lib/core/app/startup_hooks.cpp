#include "core/app/startup_hooks.h"

namespace zatra {

StartupHooks &startupHooks()
{
    static StartupHooks hooks;
    return hooks;
}

} // namespace zatra
