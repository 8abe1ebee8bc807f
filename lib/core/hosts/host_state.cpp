/*
 * Hands out the service locator's HostState by reference, for changing in place.
 */
#include "core/hosts/host_state.h"

#include "core/app/service_locator.h"

namespace zatra {

HostState &hostState() { return locator().state<HostState>(); }

} // namespace zatra
