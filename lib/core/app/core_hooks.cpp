#include "core/app/core_hooks.h"

namespace zatra {

CoreHooks &coreHooks()
{
    static CoreHooks hooks;
    return hooks;
}

} // namespace zatra
