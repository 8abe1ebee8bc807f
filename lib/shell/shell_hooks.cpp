/*
 * Keeps the one process-wide set of shell hooks, built on the first call with each hook empty.
 */
#include "shell/shell_hooks.h"

namespace zatra {

ShellHooks &shellHooks()
{
    static ShellHooks hooks;
    return hooks;
}

} // namespace zatra
