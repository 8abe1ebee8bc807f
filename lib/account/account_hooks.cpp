/*
 * Holds the program's one AccountHooks, created empty on first use.
 */
#include "account/account_hooks.h"

namespace zatra {

AccountHooks &accountHooks()
{
    static AccountHooks hooks;
    return hooks;
}

} // namespace zatra
