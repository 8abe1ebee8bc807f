#include "app/app_seams.h"
#include "app/warm_up.h"
#include "core/app/app_id.h"
#include "core/app/startup.h"
#include "core/storage/secure_storage.h"

// Run by the engine on its loading thread once the library is linked, while
// the window is still being made.
extern "C" __attribute__((visibility("default"))) void ZatraAppPrepare()
{
    zatra::readKeyringEarly(zatra::secureStorageAccount(zatra::defaultAppId), QStringLiteral("deviceID"));
}

// Entry point the engine resolves when it loads the library.
extern "C" __attribute__((visibility("default"))) void ZatraAppMain()
{
    zatra::startWarmUp();
    zatra::installAppSeamsAndPages();
    zatra::main();
}
