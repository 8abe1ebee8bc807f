#include "app/launch_hooks.h"

namespace zatra {

LaunchHooks &launchHooks()
{
    static LaunchHooks hooks;
    return hooks;
}

} // namespace zatra
