#include "ui/ui_hooks.h"

namespace zatra {

UiHooks &uiHooks()
{
    static UiHooks hooks;
    return hooks;
}

} // namespace zatra
