/*
 * Ties the account's signals to the shell's menus, ads and update check. Call followAccountInShell
 * once per account, since a second call would connect each reaction again.
 */
#include "shell/account_reactions.h"

#include "account/account_service.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/config/update_offer.h"
#include "shell/ad_placements.h"
#include "shell/ad_service.h"
#include "shell/menu_links.h"
#include "shell/update_check.h"

namespace zatra {
namespace {

QCoro::Task<> checkHeldBackUpdate()
{
    if (!appConfig().updateInfo.value(update_keys::isUpdating).toBool(false)) co_return;
    // Cleared before the check is awaited, so a second signal arriving meanwhile stops at the test
    // above instead of starting another check.
    appConfig().updateInfo.insert(update_keys::isUpdating, false);
    UpdateCheckOptions quiet;
    quiet.refreshConfig = false;
    quiet.interactive = false;
    co_await checkForUpdate(quiet);
}

} // namespace

void followAccountInShell(AccountService &account)
{
    // The account is also the context object, so these connections end with it.
    QObject::connect(&account, &AccountService::typeChanged, &account, [] {
        loadMenusFromConfig();
        preloadAds();
    });
    QObject::connect(&account, &AccountService::placementAdWanted, &account,
                     [](const QString &placement) { detach(showPlacementAd(placement)); });
    QObject::connect(&account, &AccountService::deletedAccountLeft, &account,
                     [](PendingSteps &steps) { steps.add(checkHeldBackUpdate()); });
}

} // namespace zatra
