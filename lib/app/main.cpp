#include "app/app_seams.h"
#include "app/warm_up.h"
#include "core/app/startup.h"

// Entry point the engine resolves when it loads the library.
extern "C" __attribute__((visibility("default"))) void ZatraAppMain()
{
    zatra::startWarmUp();
    zatra::installAppSeamsAndPages();
    zatra::main();
}
