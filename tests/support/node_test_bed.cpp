#include "support/node_test_bed.h"

#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "devserver/demo_service.h"
#include "support/test_main.h"

#include <QStringList>

namespace zatra::test {

bool NodeTestBed::start(QString *error)
{
    nextId = 1;
    api = std::make_unique<ApiTestServer>();
    devserver::addDemoRoutes(api->server());
    if (!api->start(error)) return false;
    await(registerServices());
    host = std::make_unique<FakeChannelHandler>();
    host->answer(QStringLiteral("get_status"), engine::ChannelResult::notImplemented());
    locator().registerSingleton<TunnelService>(std::make_shared<TunnelService>());
    api->useAsChosenHost();
    hostState().apiHostKnown = true;
    // Both keys are the test's own app id's.
    await(secureDelete(securekey::node));
    await(secureDelete(securekey::user));
    statusNodes = std::make_unique<devserver::StatusNodes>(api->server().options().stateDir);
    return true;
}

void NodeTestBed::stop()
{
    statusNodes.reset();
    host.reset();
    api.reset();
}

Node NodeTestBed::statusNode(const QString &region, devserver::StatusScript script, const QString &type)
{
    const int id = nextId++;
    devserver::StatusNodeOptions options;
    options.host = "n" + std::to_string(id) + ".nodes.test";
    options.script = std::move(script);
    std::string error;
    const int index = statusNodes->add(options, &error);
    if (index < 0) qFatal("status node: %s", error.c_str());
    Node node;
    node.type = type;
    node.id = QString::number(id);
    node.name = QStringLiteral("Node %1").arg(id);
    node.host = QString::fromStdString(options.host);
    node.ip = QStringLiteral("127.0.0.1");
    node.statusIp = node.ip;
    node.port = QString::number(statusNodes->port(size_t(index)));
    node.region = region;
    return node;
}

int NodeTestBed::probesOf(const Node &node) const { return statusNodes->connections(size_t(node.id.value_or(QString()).toInt() - 1)); }

void NodeTestBed::serveNodeList(const NodeListing &listing)
{
    QStringList types;
    for (const auto &[type, list] : listing) {
        QStringList entries;
        for (const Node &node : list) entries.append(node.toString());
        types.append(QStringLiteral(R"("%1":[%2])").arg(type, entries.join(u',')));
    }
    devserver::ScriptedAnswer answer;
    answer.body = QStringLiteral(R"({"status":"ok","node":{%1}})").arg(types.join(u',')).toStdString();
    api->server().script("/light/dispatch/v2", answer);
}

} // namespace zatra::test
