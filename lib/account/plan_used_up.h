#pragma once

#include <QString>

#include <chrono>

namespace zatra {

class AccountService;

// What the "plan used up" rule reads of a user.
struct PlanFigures {
    std::chrono::milliseconds timeLeft{0};
    // dataUsedUp of the user: a limited flow that is not above 0.
    bool noDataLeft = false;
    // The status reply's "reason".
    QString reason;
};

struct PlanUsedUp {
    bool time = false;
    bool data = false;
    bool any() const { return time || data; }
    bool operator==(const PlanUsedUp &) const = default;
};

// The one definition of a used-up plan, asked at the launch, by the plan
// tile, at the connect click, after a status reply and on the return to the
// foreground; each keeps its own condition, notice and event. Time: under one
// second left or the reason "not time"; data: none left or the reason "not flow".
PlanUsedUp planUsedUp(const PlanFigures &figures);
// The figures of the service's user; without one, no time and no data.
PlanFigures planFigures(const AccountService &account);
PlanUsedUp planUsedUp(const AccountService &account);
// The server's reason alone: "not time" or "not flow".
bool reasonSaysUsedUp(const QString &reason);

} // namespace zatra
