#pragma once

namespace zatra {

// How a search for a host started again (by the timer, a button or the
// return to the foreground) runs and ends.
struct HostRetryOptions {
    // False also resets the app to its defaults once discovery ends.
    bool hostOnly = true;
    // Without the loading dialog and the network-problem prompt.
    bool silent = false;
};

} // namespace zatra
