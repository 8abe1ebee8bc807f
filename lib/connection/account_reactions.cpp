/*
 * Turns the account service's signals into work on the tunnel and the nodes. The account is also
 * the context object of the connections, so they end with it. Handlers look up the other services
 * when a signal arrives, not at wiring time, and do nothing when the one they need isn't there.
 * Where a signal carries a PendingSteps list, the handler adds its coroutine to that list, which
 * leaves the work in the emitter's hands; the others act at once or start a detached task.
 */
#include "connection/account_reactions.h"

#include "account/account_service.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "ui/view_services.h"

#include <QPointer>

#include <memory>

namespace zatra {
namespace {

const QString freeNodeType = QStringLiteral("free");

NodeService *rootNodes() { return rootContext() ? viewService<NodeService>(rootContext()) : nullptr; }

// A change of user re-tests the selected node, once after the launch or a
// context reload asked for it, while plan time is left and nodes are held.
void revalidateForNewUser(AccountService &account)
{
    if (account.selectionRevalidated || remainingTime(account).count() <= 0) return;
    NodeService *nodes = rootNodes();
    if (!nodes || (nodes->enabledNodes().isEmpty() && nodes->disabledNodes().isEmpty())) return;
    // Set only when nodes are held, so a user who arrives before the node list leaves the re-test
    // open for a later userSet. Set before the task starts, so another userSet during the test
    // doesn't start a second one.
    account.selectionRevalidated = true;
    const SelectionRevalidation revalidation{.retest = true, .clearOnEmptyType = true};
    detach(nodes->revalidateSelection(revalidation));
}

// The tunnel's core properties as they stand, after one read when either is empty.
QCoro::Task<> readProof(std::shared_ptr<TunnelService> tunnel, GuestProof &proof)
{
    // The shared pointer, taken by value, keeps the service alive across this wait. proof is a
    // reference, so whoever passed it must keep it until the task ends. The fields may still be
    // empty if the read brings nothing.
    if (tunnel->securityVersion().isEmpty() || tunnel->sign().isEmpty()) co_await tunnel->fetchCoreProperties();
    proof.securityVersion = tunnel->securityVersion();
    proof.sign = tunnel->sign();
}

// The node list again, then, when nothing is selected or being tested, a
// silent test of the first region of free nodes.
QCoro::Task<> refreshAndPickFreeNode(QPointer<NodeService> nodes, QPointer<QWidget> context)
{
    if (!nodes) co_return;
    NodeRefresh refresh;
    refresh.retest = true;
    co_await nodes->refreshNodeList(refresh);
    // Asked again after the refresh, because the service may have gone or a selection may have
    // come during the wait.
    if (!nodes || nodes->selection() || nodes->testing() || nodes->silentTesting()) co_return;
    const NodesByRegion free = nodes->enabledNodes().value(freeNodeType);
    // firstKey() and first() need a map with at least one entry.
    if (free.isEmpty()) co_return;
    const QString region = free.firstKey();
    const QList<Node> regionNodes = free.first();
    const QPointer<QWidget> where = context ? context : QPointer<QWidget>(rootContext());
    co_await nodes->testAndSelectNode(freeNodeType, region, regionNodes, where, RegionTestMode::Silent);
}

void switchOff()
{
    // planUsedUp brings no list of steps, so nobody waits for this disconnect.
    if (const auto tunnel = locator().getIfReady<TunnelService>()) detach(tunnel->disconnect());
}

} // namespace

void followAccountInConnection(AccountService &account)
{
    QObject::connect(&account, &AccountService::userSet, &account, [service = &account] { revalidateForNewUser(*service); });
    QObject::connect(&account, &AccountService::planUsedUp, &account, &switchOff);
    QObject::connect(&account, &AccountService::signingOut, &account, [](PendingSteps &steps) {
        const auto tunnel = locator().getIfReady<TunnelService>();
        if (tunnel && tunnel->isConnected()) steps.add(tunnel->disconnect());
    });
    QObject::connect(&account, &AccountService::forgettingAccount, &account, [](PendingSteps &steps) {
        const auto tunnel = locator().getIfReady<TunnelService>();
        if (tunnel && tunnel->tunneled()) steps.add(tunnel->disconnect());
    });
    // The selection goes directly: clearSelection keeps it while no host is known.
    QObject::connect(&account, &AccountService::forgettingSignIn, &account, [] {
        if (NodeService *nodes = rootNodes()) nodes->setSelection(std::nullopt);
    });
    QObject::connect(&account, &AccountService::signInForgotten, &account, [] {
        // Changes nothing in the node service itself; it makes its listeners read it again now
        // that the sign-in is gone.
        if (NodeService *nodes = rootNodes()) Q_EMIT nodes->changed();
    });
    QObject::connect(&account, &AccountService::guestProofWanted, &account, [](GuestProof &proof, PendingSteps &steps) {
        if (const auto tunnel = locator().getIfReady<TunnelService>()) steps.add(readProof(tunnel, proof));
    });
    QObject::connect(&account, &AccountService::registered, &account, [](QWidget *context) {
        if (NodeService *nodes = viewService<NodeService>(context)) detach(nodes->clearSelection());
    });
    QObject::connect(&account, &AccountService::signInFinished, &account, [](QWidget *context) {
        if (NodeService *nodes = viewService<NodeService>(context)) detach(nodes->refreshNodeList());
    });
    QObject::connect(&account, &AccountService::guestSignedIn, &account, [](QWidget *page, PendingSteps &steps) {
        // The page may be null, and then the root context supplies the node service. The page
        // itself is passed on, and the task falls back to the root context after its refresh if
        // the page is null or gone by then.
        QWidget *context = page ? page : rootContext();
        if (NodeService *nodes = context ? viewService<NodeService>(context) : nullptr) steps.add(refreshAndPickFreeNode(nodes, page));
    });
}

} // namespace zatra
