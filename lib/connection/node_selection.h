#pragma once

#include "connection/node_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace zatra {

// Whether a user's plan may use a node type, and which refusal tells them.
enum class NodeTypeVerdict {
    Allowed,
    NeedsVip,  // the "vip" keys: no user, or a regular type for a free user
    NeedsSvip, // the "svip" keys: a vip type for a user below vip
};
// userType: the plan type of the user, "free" when they have none.
NodeTypeVerdict nodeTypeVerdict(const QString &nodeType, bool hasUser, const QString &userType);

// Checks the selection against the node lists: drops it when its region or
// node is gone (reselecting in the region with retest), follows the list's
// disabled flag, and with retest probes the selected node without waiting.
// Behind NodeService::revalidateSelection; never raises.
QCoro::Task<> revalidateNodeSelection(NodeService &nodes, SelectionRevalidation options);
// Reads the stored selection at start-up and revalidates it with retest. A
// selection made meanwhile is kept. Behind NodeService::restoreSelectedNode.
QCoro::Task<> restoreNodeSelection(NodeService &nodes);

} // namespace zatra
