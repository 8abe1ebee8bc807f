#include "ui/content_hooks.h"

namespace zatra {

ContentHooks &contentHooks()
{
    static ContentHooks hooks;
    return hooks;
}

} // namespace zatra
