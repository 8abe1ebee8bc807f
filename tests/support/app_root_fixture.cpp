#include "support/app_root_fixture.h"

#include "app/app_root.h"
#include "app/app_router.h"
#include "support/test_environment.h"
#include "ui/page_registry.h"

namespace zatra::test {

AppRoot *freshAppRoot()
{
    resetAppState();
    AppRouter::resetForTests();
    clearPageBuildersForTests();
    auto *root = new AppRoot;
    root->resize(420, 720);
    root->show();
    return root;
}

} // namespace zatra::test
