#include "support/hooks.h"

#include "app/launch_hooks.h"
#include "core/app/core_seam.h"
#include "ui/content_hooks.h"
#include "ui/ui_hooks.h"

namespace zatra::test {

void resetHooks()
{
    setCoreSeam(nullptr);
    uiHooks() = UiHooks{};
    contentHooks() = ContentHooks{};
    launchHooks() = LaunchHooks{};
}

} // namespace zatra::test
