/*
 * Keeps the chosen node in step between memory, the tunnel, secure storage and the fetched node
 * lists. restoreNodeSelection puts the stored node back into memory and passes it to
 * revalidateNodeSelection, which compares it with the lists and may start a probe. Their findings
 * lead to selectNode, clearSelection or reselectInRegion, which all change memory through
 * setSelection. During a co_await another selection can be made or the service can end, so the
 * pointer, and where it matters the selection, is checked again afterwards.
 */
#include "connection/node_selection.h"

#include "account/account_service.h"
#include "connection/node_probe.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "ui/snack_bar.h"
#include "ui/view_services.h"

#include <QJsonValue>

#include <algorithm>

namespace zatra {
namespace {

namespace key {
const QString type = QStringLiteral("type");
const QString region = QStringLiteral("region");
const QString selected = QStringLiteral("selected");
} // namespace key

namespace param {
const QString nodeName = QStringLiteral("node_name");
const QString nodeType = QStringLiteral("node_type");
} // namespace param

const QString clearedWhileConnected = QStringLiteral("location_cleared_connected_msg");

// An absent text becomes an invalid QVariant, so both event parameters are passed even when
// nothing is selected.
QVariant textOrNull(const std::optional<QString> &text) { return text ? QVariant(*text) : QVariant(); }

bool signedInAdmin()
{
    const AccountService *account = viewService<AccountService>(rootContext());
    return account && isAdmin(*account);
}

// The lists of a type a user may be given: the enabled ones, and for an
// administrator the disabled ones appended region by region.
NodesByRegion candidatesOf(const NodeService &nodes, const QString &type)
{
    // A copy, so appending leaves the service's lists alone. Enabled {us: [a]} and disabled {us:
    // [b], jp: [c]} give an administrator {us: [a, b], jp: [c]}.
    NodesByRegion candidates = nodes.enabledNodes().value(type);
    if (!signedInAdmin()) return candidates;
    const NodesByRegion disabled = nodes.disabledNodes().value(type);
    for (auto it = disabled.begin(); it != disabled.end(); ++it) candidates[it.key()] += it.value();
    return candidates;
}

bool holds(const NodeService &nodes, const Node &node) { return nodes.selection() && sameNode(nodes.selection()->selected, node); }

// After a refresh: a node that asks for a delay gives way to a silent test of
// its region while the tunnel is down; one whose IPv6 answer changed is handed over again.
// An error ends the selection only while it still holds the probed node, so
// an old probe never clears a node chosen since.
QCoro::Task<> probeSelected(QPointer<NodeService> nodes, QString type, QString region, QList<Node> list)
{
    if (!nodes || !nodes->selection()) co_return;
    // The probe writes its IPv6 answer to the target's copy of the node, so the old value is kept
    // for comparison.
    const bool noted = nodes->selection()->selected.ipv6Enable;
    // This target is shared with no other probe, so a later probe of an equal node cannot cancel
    // this one.
    auto target = std::make_shared<ProbeTarget>(nodes->selection()->selected);
    std::optional<int> delay;
    bool failed = false;
    // Capturing locals by reference works because this frame waits until the probe has finished.
    const ProbeResultCallback onResult = [&delay](const Node &, int answered) { delay = answered; };
    const ProbeErrorCallback onError = [&failed](const ProbeError &) { failed = true; };
    try {
        co_await testNodeLatency(target, onResult, onError);
    } catch (...) {
        failed = true; // the probe's own hand-over to the tunnel failed
    }
    if (!nodes || !holds(*nodes, target->node)) co_return;
    const std::shared_ptr<TunnelService> tunnel = locator().getIfReady<TunnelService>();
    const bool tunneled = tunnel && tunnel->tunneled();
    if (failed) {
        co_await nodes->clearSelection();
        // With a single node in the region, the test could pick just the one that failed.
        if (nodes && list.size() > 1 && !nodes->testing()) co_await nodes->reselectInRegion(type, region, list);
        co_return;
    }
    if (!delay) co_return;
    // A delay of 0 keeps the node. With a delay of 2000, three nodes and the tunnel down, the
    // region is tested again; with the tunnel up, the IPv6 comparison below still applies.
    if (*delay > 0 && list.size() > 1 && !nodes->testing() && !tunneled) {
        co_await nodes->reselectInRegion(type, region, list);
    } else if (target->node.ipv6Enable != noted) {
        co_await nodes->selectNode(type, region, target->node);
    }
}

} // namespace

// The node's own text goes in without quotes, so it must be a JSON object: fromJson refuses any
// other selected value.
QString NodeSelection::toJsonText() const
{
    return QStringLiteral("{\"type\":") + compactJsonText(type) + QStringLiteral(",\"region\":") + compactJsonText(region)
           + QStringLiteral(",\"selected\":") + selected.toString() + u'}';
}

// A missing type or region becomes an empty string; a missing node refuses the whole selection.
std::optional<NodeSelection> NodeSelection::fromJson(const QJsonObject &object)
{
    const QJsonValue selected = object.value(key::selected);
    if (!selected.isObject()) return std::nullopt;
    return NodeSelection{object.value(key::type).toString(), object.value(key::region).toString(), Node::fromJson(selected.toObject())};
}

// The order decides: free types pass even without a user, and a missing user gives NeedsVip before
// the type is looked at. A free user gets NeedsVip for "regular" but NeedsSvip for "vip"; a
// signed-in user may use a type not named here.
NodeTypeVerdict nodeTypeVerdict(const QString &nodeType, bool hasUser, const QString &userType)
{
    if (nodeType == QStringLiteral("free") || nodeType == QStringLiteral("free_signup")) return NodeTypeVerdict::Allowed;
    if (!hasUser || (nodeType == QStringLiteral("regular") && userType == QStringLiteral("free"))) return NodeTypeVerdict::NeedsVip;
    if (nodeType == QStringLiteral("vip") && userType != QStringLiteral("vip")) return NodeTypeVerdict::NeedsSvip;
    return NodeTypeVerdict::Allowed;
}

// Changes memory and the analytics parameters. Storing, telling the tunnel and emitting changed
// are left to the callers.
void NodeService::setSelection(std::optional<NodeSelection> selection)
{
    m_selection = std::move(selection);
    const std::optional<QString> name = m_selection ? m_selection->selected.name : std::nullopt;
    const std::optional<QString> type = m_selection ? m_selection->selected.type : std::nullopt;
    setDefaultEventParams({{param::nodeName, textOrNull(name)}, {param::nodeType, textOrNull(type)}});
}

// True means the tunnel took the settings and the write was started. On false the new selection is
// not rolled back, and this call neither stores it nor emits changed.
QCoro::Task<bool> NodeService::selectNode(QString type, QString region, Node node)
{
    QPointer<NodeService> self(this);
    // Set before the hand-over, because sendHiveSettings is given no node as an argument.
    setSelection(NodeSelection{type, region, node});
    const std::shared_ptr<TunnelService> tunnel = locator().getIfReady<TunnelService>();
    if (!tunnel) co_return false;
    try {
        co_await tunnel->sendHiveSettings();
    } catch (...) {
        co_return false;
    }
    // The selection may have been cleared or replaced during the hand-over; what is stored is the
    // current one, not the arguments.
    if (!self || !m_selection) co_return false;
    detach(secureWrite(securekey::node, m_selection->toJsonText()));
    Q_EMIT changed();
    co_return true;
}

QCoro::Task<> NodeService::clearSelection()
{
    // An unreachable service never removes the selection.
    if (!hostState().apiHostKnown) co_return;
    QPointer<NodeService> self(this);
    setSelection(std::nullopt);
    if (const std::shared_ptr<TunnelService> tunnel = locator().getIfReady<TunnelService>()) {
        // A connection that ends without a tap says why.
        if (tunnel->tunneled()) {
            SnackBarOptions notice;
            notice.text = localeServiceOf().translate(clearedWhileConnected);
            showSnackBar(notice);
        }
        // Not awaited, so the stored node is deleted and changed emitted even while the tunnel is
        // still closing.
        detach(tunnel->disconnect());
    }
    co_await secureDelete(securekey::node);
    if (self) Q_EMIT changed();
}

QCoro::Task<> NodeService::reselectInRegion(QString type, QString region, QList<Node> nodes)
{
    QPointer<QWidget> context = rootContext();
    if (!context) co_return;
    QPointer<NodeService> self(this);
    const std::optional<NodeSelection> kept = m_selection;
    // A silent test stops at its first picker tick if a selection exists, so the current one is
    // set aside first.
    setSelection(std::nullopt);
    co_await testAndSelectNode(type, region, nodes, context, RegionTestMode::Silent);
    if (!self) co_return;
    // A node picked or chosen during the test stays; otherwise the earlier selection returns to
    // memory.
    if (!m_selection) setSelection(kept);
    Q_EMIT changed();
}

// Checks from the outside in: type, then region, then node. A node that was disabled is missing
// from the candidates of a user who is no administrator, so it is cleared like a removed one.
QCoro::Task<> revalidateNodeSelection(NodeService &service, SelectionRevalidation options)
{
    QPointer<NodeService> nodes(&service);
    if (!nodes->selection()) co_return;
    const NodeSelection selection = *nodes->selection();
    const NodesByRegion candidates = candidatesOf(*nodes, selection.type);
    if (candidates.isEmpty()) {
        // restoreNodeSelection passes false here, so a restored node survives while the lists hold
        // nothing for its type.
        if (options.clearOnEmptyType) co_await nodes->clearSelection();
        co_return;
    }
    if (!candidates.contains(selection.region)) {
        co_await nodes->clearSelection();
        co_return;
    }
    const QList<Node> list = candidates.value(selection.region);
    const auto found = std::find_if(list.begin(), list.end(), [&](const Node &node) { return sameNode(node, selection.selected); });
    if (found == list.end()) {
        co_await nodes->clearSelection();
        // One listed node is enough here, unlike after a failed probe, since the list does not
        // contain the lost node.
        if (nodes && options.retest && !nodes->testing()) co_await nodes->reselectInRegion(selection.type, selection.region, list);
        co_return;
    }
    Node listed = *found;
    // The IPv6 answer comes from a probe of the selected node, so it is carried over to the listed
    // copy.
    listed.ipv6Enable = selection.selected.ipv6Enable;
    if (listed.disabled != selection.selected.disabled) {
        co_await nodes->selectNode(selection.type, selection.region, listed);
        if (!nodes) co_return;
    }
    // Runs on its own: connecting and answering may take 5 s each, and the caller should not wait
    // for that.
    if (options.retest && !nodes->testing()) detach(probeSelected(nodes, selection.type, selection.region, list));
}

QCoro::Task<> restoreNodeSelection(NodeService &service)
{
    QPointer<NodeService> nodes(&service);
    const std::optional<QJsonValue> stored = co_await secureReadJson(securekey::node);
    if (!nodes || !stored || !stored->isObject()) co_return;
    std::optional<NodeSelection> selection = NodeSelection::fromJson(stored->toObject());
    // A selection made while the store was read is newer than the stored one.
    if (!selection || nodes->selection()) co_return;
    // Not selectNode: the node came from the store, so it needs no new write, and the tunnel is
    // not contacted at this point.
    nodes->setSelection(std::move(selection));
    const SelectionRevalidation retest{.retest = true, .clearOnEmptyType = false};
    co_await revalidateNodeSelection(*nodes, retest);
    // Revalidation can end without a signal, so listeners are told of the restored selection here.
    if (nodes) Q_EMIT nodes->changed();
}

} // namespace zatra
