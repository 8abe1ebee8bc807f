/*
 * Reduces a user's remaining time, data and reason to two used-up flags; the account overload
 * collects the figures first, and the rule itself then looks at those alone.
 */
#include "account/plan_used_up.h"

#include "account/account_keys.h"
#include "account/account_service.h"

namespace zatra {

bool reasonSaysUsedUp(const QString &reason) { return reason == account::reason::notTime || reason == account::reason::notFlow; }

PlanUsedUp planUsedUp(const PlanFigures &figures)
{
    PlanUsedUp used;
    // 999 ms left counts as used up and 1000 ms does not, unless the reason is notTime.
    used.time = figures.timeLeft < std::chrono::seconds(1) || figures.reason == account::reason::notTime;
    used.data = figures.noDataLeft || figures.reason == account::reason::notFlow;
    return used;
}

PlanFigures planFigures(const AccountService &account)
{
    PlanFigures figures;
    figures.timeLeft = remainingTime(account);
    figures.noDataLeft = dataUsedUp(account);
    if (account.user()) figures.reason = account.user()->data.value(account::key::reason).toString();
    return figures;
}

PlanUsedUp planUsedUp(const AccountService &account) { return planUsedUp(planFigures(account)); }

} // namespace zatra
