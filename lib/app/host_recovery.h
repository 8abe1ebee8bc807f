#pragma once

#include <functional>

namespace zatra {

// Behind hostHooks().finishHostRetry, so the timer, the scaffold's buttons
// and the return to the foreground all end in the context reset: hostOnly
// false is its reset mode. Returns at once; the reset closes the loading
// dialog and clears hostRetryRunning. Main thread.
void finishHostRetry(bool hostOnly, bool silent, std::function<void()> closeLoading);

} // namespace zatra
