/*
 * Extends the service rig with status nodes on this machine and scripted node lists. statusNode
 * starts a listener and returns a Node that points at it, serveNodeList makes the server list such
 * nodes, and probesOf counts the connections a node took. The node's id links the three, as it
 * also gives the listener's index. planUser and settleEvents stand apart from the bed.
 */
#include "support/node_test_bed.h"

#include "connection/node_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "support/test_main.h"

#include <QJsonDocument>
#include <QStringList>
#include <QTimer>

namespace zatra::test {

namespace {

RigOptions bedOptions(const QString &appId)
{
    RigOptions options;
    options.appId = appId;
    options.statusNodes = true;
    return options;
}

} // namespace

NodeTestBed::NodeTestBed(const QString &appId) : ServiceRig(bedOptions(appId)) {}

bool NodeTestBed::start(QString *error)
{
    // The rest needs what the base start sets up: the channel host to answer on and the app id
    // that the keyring entries belong to.
    if (!ServiceRig::start(error)) return false;
    host().answer(QStringLiteral("get_status"), engine::ChannelResult::notImplemented());
    // Both keys are the test's own app id's.
    await(secureDelete(securekey::node));
    await(secureDelete(securekey::user));
    return true;
}

Node NodeTestBed::statusNode(const QString &region, devserver::StatusScript script, const QString &type)
{
    // Ids count from 1 without gaps, since a failed add ends the process. probesOf relies on that.
    const int id = m_nextId++;
    devserver::StatusNodeOptions options;
    options.host = "n" + std::to_string(id) + ".nodes.test";
    options.script = std::move(script);
    std::string error;
    const int index = statusNodes().add(options, &error);
    if (index < 0) qFatal("status node: %s", error.c_str());
    Node node;
    node.type = type;
    node.id = QString::number(id);
    node.name = QStringLiteral("Node %1").arg(id);
    node.host = QString::fromStdString(options.host);
    node.ip = QStringLiteral("127.0.0.1");
    node.statusIp = node.ip;
    node.port = QString::number(statusNodes().port(size_t(index)));
    node.region = region;
    return node;
}

// The index is the id less one, so the node with id 3 is looked up at 2. The node must come from
// this bed's statusNode.
int NodeTestBed::probesOf(const Node &node) const { return statusNodes().connections(size_t(node.id.value_or(QString()).toInt() - 1)); }

void NodeTestBed::serveNodeList(const NodeListing &listing) { server().script("/light/dispatch/v2", nodeListAnswer(listing)); }

devserver::ScriptedAnswer NodeTestBed::nodeListAnswer(const NodeListing &listing)
{
    QStringList types;
    for (const auto &[type, list] : listing) {
        QStringList entries;
        for (const Node &node : list) entries.append(node.toString());
        // Two texts in one arg call are filled in together, so a %1 or %2 inside a node's own text
        // stays as it is. A type without nodes becomes an empty array.
        types.append(QStringLiteral(R"("%1":[%2])").arg(type, entries.join(u',')));
    }
    devserver::ScriptedAnswer answer;
    answer.body = QStringLiteral(R"({"status":"ok","node":{%1}})").arg(types.join(u',')).toStdString();
    return answer;
}

// Goes through User::fromStatusReply, so the user is read as from a server's reply. The values are
// pasted into JSON unescaped and must not hold quotes. They are filled in as token, roles, type,
// which is not the order of the parameters.
User planUser(const QString &token, const QString &type, const QString &roles)
{
    const QString reply =
        QStringLiteral(
            R"({"status":"ok","token":{"token":"%1"},"user":{"uid":"10001","oid":"p1","name":"ann","roles":"%2","access":{"type":"%3"},"endtime":"%4"}})")
            .arg(token, roles, type, AppClock::now().addDays(30).toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return User::fromStatusReply(QJsonDocument::fromJson(reply.toUtf8()).object());
}

void settleEvents()
{
    // Each round waits for a zero timer queued behind the events already there. Three rounds let
    // handlers queue further work, though a longer chain may still be going.
    for (int turn = 0; turn < 3; ++turn) {
        bool passed = false;
        QTimer::singleShot(0, [&passed] { passed = true; });
        QVERIFY(waitUntil([&passed] { return passed; }));
    }
}

} // namespace zatra::test
