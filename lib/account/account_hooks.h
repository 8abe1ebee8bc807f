#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

namespace zatra {

// Where the account service calls parts that are built later; an empty hook
// does nothing (and nodeListHeld answers false).
struct AccountHooks {
    std::function<void()> preloadAds;
    // Whether the node service holds a node list.
    std::function<bool()> nodeListHeld;
    // Checks the stored node selection against the user's plan, re-testing the selected node.
    std::function<QCoro::Task<>()> revalidateSelection;
};

AccountHooks &accountHooks();

} // namespace zatra
