#pragma once

#include "core/hosts/host_retry_options.h"

#include <functional>

namespace zatra {

// How a retry of host discovery that found a host ends in the app. Until the
// app context reset lands, this is what reloads the state a launch without
// a host could not load. Main thread.

// The launch ran its init sequence without an API host: the next retry that
// finds one loads what it could not.
void noteLaunchWithoutHost();

// Behind hostHooks().finishHostRetry, so the timer, the scaffold's buttons
// and the return to the foreground all end this way. After a launch without
// a host, the first retry that finds one loads, once, the configuration, the
// translations, the user's status, the registration, the node list and a
// signed-in user's plan periods, then lets the location card choose a first
// location. The reset mode (hostOnly false) also drops a manually chosen host
// and another app id, switches the tunnel off, always reloads and ends on the
// home page. Then it closes the loading dialog and clears hostRetryRunning,
// also when a step fails. Returns at once.
void finishHostRetry(HostRetryOptions options, std::function<void()> closeLoading);

} // namespace zatra
