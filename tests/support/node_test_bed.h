#pragma once

#include "account/user.h"
#include "connection/node.h"
#include "devserver/status_nodes.h"
#include "support/page_rig.h"

#include <QList>
#include <QString>

#include <memory>
#include <utility>

namespace zatra::test {

// Node type -> its nodes, in the order the server lists them.
using NodeListing = QList<std::pair<QString, QList<Node>>>;

// What the node tests stand on: a service rig with the demo routes, a fake
// host on the tunnel channel that tells no status, no stored "node" or
// "user", and status nodes on this machine that answer over TLS.
class NodeTestBed : public ServiceRig {
public:
    // appId: the test's own keyring account, whose "node" and "user" start empty.
    explicit NodeTestBed(const QString &appId);

    bool start(QString *error);

    // A node of the region whose status service answers as scripted; the
    // n-th one made has the id n and the host "n<id>.nodes.test".
    Node statusNode(const QString &region, devserver::StatusScript script = {}, const QString &type = QStringLiteral("free"));
    // The TLS connections the node's status service took.
    int probesOf(const Node &node) const;
    // The node list the server answers with from now on (and every other
    // command on the same path), until the scripts are cleared.
    void serveNodeList(const NodeListing &listing);
    // The answer serveNodeList scripts, for a test that scripts it otherwise.
    static devserver::ScriptedAnswer nodeListAnswer(const NodeListing &listing);

private:
    int m_nextId = 1;
};

// A signed-in user with the token, plan type and roles, and 30 days of plan left.
User planUser(const QString &token, const QString &type, const QString &roles = QStringLiteral("user"));
// Every event queued by now has been handled, and what it queued in turn.
void settleEvents();

} // namespace zatra::test
