#pragma once

#include "account/user.h"
#include "connection/node.h"
#include "devserver/status_nodes.h"
#include "support/api_test_server.h"
#include "support/fake_channel_handler.h"

#include <QList>
#include <QString>

#include <memory>
#include <utility>

namespace zatra::test {

// Node type -> its nodes, in the order the server lists them.
using NodeListing = QList<std::pair<QString, QList<Node>>>;

// What the node tests stand on: the devserver with its demo routes as the
// chosen API host, the app's services, a fake host on the tunnel channel that
// tells no status, no stored "node" or "user", and status nodes on this
// machine that answer over TLS.
struct NodeTestBed {
    // After freshAppRoot and the test's own app id; false with *error set.
    bool start(QString *error);
    // Everything stopped; after the app root is gone.
    void stop();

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

    std::unique_ptr<ApiTestServer> api;
    std::unique_ptr<FakeChannelHandler> host;
    std::unique_ptr<devserver::StatusNodes> statusNodes;
    int nextId = 1;
};

// A signed-in user with the token, plan type and roles, and 30 days of plan left.
User planUser(const QString &token, const QString &type, const QString &roles = QStringLiteral("user"));
// Every event queued by now has been handled, and what it queued in turn.
void settleEvents();

} // namespace zatra::test
