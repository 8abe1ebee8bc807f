/*
 * Checks a cancelled run before the tunnel's state; an established tunnel with zero connections
 * and no run in progress reads as connecting.
 */
#include "connection/home_status.h"

namespace zatra {

QString homeStatusKey(bool inProgress, bool cancelRequested, bool tunneled, int connectedCount)
{
    if (inProgress && cancelRequested) return home_status::disconnecting;
    if (!tunneled) return inProgress ? home_status::disconnecting : home_status::disconnected;
    if (connectedCount > 0 && !inProgress) return home_status::connected;
    return home_status::connecting;
}

} // namespace zatra
