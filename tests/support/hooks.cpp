/*
 * Puts the core and kit seams and both hook structs back to their defaults in one call.
 */
#include "support/hooks.h"

#include "app/launch_hooks.h"
#include "core/app/core_seam.h"
#include "ui/content_hooks.h"
#include "ui/kit_seam.h"

namespace zatra::test {

void resetHooks()
{
    setCoreSeam(nullptr);
    setKitSeam(nullptr);
    contentHooks() = ContentHooks{};
    launchHooks() = LaunchHooks{};
}

} // namespace zatra::test
