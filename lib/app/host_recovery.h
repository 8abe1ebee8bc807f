#pragma once

#include "core/hosts/host_retry_options.h"

#include <functional>

namespace zatra {

// How a retry of host discovery that found a host ends in the app. Main thread.

// The launch ran its init sequence without an API host: the next retry that
// finds one also registers the installation, which the launch could not.
void noteLaunchWithoutHost();

// Behind CoreSeam::finishHostRetry, so the timer, the scaffold's buttons
// and the return to the foreground all end in the context reset: options.hostOnly
// false is its reset mode. Returns at once; the reset closes the loading
// dialog and clears hostRetryRunning.
void finishHostRetry(HostRetryOptions options, std::function<void()> closeLoading);

} // namespace zatra
