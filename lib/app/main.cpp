#include "app/app_hooks.h"
#include "core/app/startup.h"

// Entry point the engine resolves when it loads the library.
extern "C" __attribute__((visibility("default"))) void ZatraAppMain()
{
    zatra::installAppHooks();
    zatra::main();
}
