/*
 * Decides what a tap on the connect control does and carries a run through to its outcome.
 * onConnectTap() chooses by account; toggleConnection() cancels the run under way or begins a new
 * one, either a stop or a start. A start goes through the checks, sends the tunnel settings,
 * connects, and then shows what came of it. The flags sit in a RunState shared by the flow and its
 * running coroutine: a cancel sets a flag there and asks the tunnel to disconnect, and the start
 * reads the flag between its waits. After a wait the flow is reached through a QPointer, as the
 * page may have gone.
 */
#include "connection/connect_flow.h"

#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/guest_mode.h"
#include "account/plan_notices.h"
#include "account/plan_used_up.h"
#include "connection/connect_flow_keys.h"
#include "connection/home_status.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "haptics/haptic_feedback.h"
#include "routes/route_names.h"
#include "shell/ad_placements.h"
#include "shell/menu_links.h"
#include "shell/top_sites_page.h"
#include "ui/app_theme.h"
#include "ui/error_icon.h"
#include "ui/icon_catalog.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/ui_constants.h"
#include "ui/view_services.h"

#include <QLabel>
#include <QPushButton>

#include <chrono>

namespace zatra {

using namespace connect_flow;

namespace {

constexpr int noLocationIconSize = 60;
// Black at 87 %.
const QColor topSitesBarrier(0, 0, 0, 222);

QVariantMap typed(const QString &type) { return {{param::type, type}}; }

// "name|type" of the selected node; none without a selection or when the node has neither.
std::optional<QString> selectedNodeText(const std::optional<NodeSelection> &selection)
{
    if (!selection) return std::nullopt;
    const Node &node = selection->selected;
    if (!node.name && !node.type) return std::nullopt;
    return nodeText(node);
}

// No account counts as a plan that ran out, which also covers an account that went away during a
// wait.
bool planRanOut(const AccountService *account) { return !account || planUsedUp(*account).any(); }

QString userType(const AccountService *account) { return account && account->user() ? account->user()->type : account::type::free; }

bool showSitesOnConnect()
{
    const auto prefs = AppContext::preferences();
    // Without preferences or a stored choice the sites are shown.
    return !prefs || prefs->getBool(prefkey::showSitesOnConnect).value_or(true);
}

// Follows the no-location dialog's answer: its button opens the nodes page.
QCoro::Task<> followNoLocation(ModalHandle dialog, QPointer<QWidget> page, QString type)
{
    const QVariant answer = co_await dialog.result();
    // The type is tested first because toBool() would also accept other values, such as a non-zero
    // number. The page is tested again because it may have gone while the dialog was open.
    if (answer.typeId() != QMetaType::Bool || !answer.toBool() || !page) co_return;
    NavigateOptions options;
    options.extra = typed(type);
    navigateTo(route_names::nodes, page, options);
}

} // namespace

ConnectTapAction connectTapAction(const AccountService *account)
{
    // A signed-in user passes whatever the plan says; checkBeforeStart() judges the plan later,
    // after refreshing it.
    if (account && isSignedIn(*account)) return ConnectTapAction::toggle;
    // Without a user both count as used up, and since time is tested first, the result is the
    // guest offer. A guest with time left but no data gets accountRequired.
    const PlanUsedUp used = account && account->user() ? planUsedUp(*account) : PlanUsedUp{.time = true, .data = true};
    if (used.time) return ConnectTapAction::guestOffer;
    return used.data ? ConnectTapAction::accountRequired : ConnectTapAction::toggle;
}

ConnectFlow::ConnectFlow(QWidget *page, GuestFlowHost *guest) : QObject(page), m_page(page), m_guest(guest) {}

QString ConnectFlow::statusOf(const RunState &state)
{
    const auto tunnel = locator().getIfReady<TunnelService>();
    // A missing tunnel service reads as not tunneled, with a count of zero.
    return homeStatusKey(state.inProgress, state.cancelRequested, tunnel && tunnel->tunneled(), tunnel ? tunnel->connectedCount() : 0);
}

void ConnectFlow::updateStatusText()
{
    const QString before = m_state->statusKey;
    m_state->statusKey = statusOf(*m_state);
    // Silent when the text stays the same, unlike publish(), which always announces because a flag
    // may have changed under an unchanged text.
    if (m_state->statusKey != before) Q_EMIT changed();
}

// Static, with the state passed separately, so a run can still bring its flags up to date when the
// flow no longer exists.
void ConnectFlow::publish(const QPointer<ConnectFlow> &self, RunState &state)
{
    state.statusKey = statusOf(state);
    if (self) Q_EMIT self->changed();
}

bool ConnectFlow::pageMounted() const { return pageInStack(m_page); }

void ConnectFlow::onConnectTap()
{
    AccountService *account = viewService<AccountService>(m_page);
    switch (connectTapAction(account)) {
    case ConnectTapAction::toggle: detach(toggleConnection(account)); break;
    case ConnectTapAction::guestOffer: detach(offerGuestMode(m_guest, true)); break;
    case ConnectTapAction::accountRequired: detach(showAccountRequiredDialog(m_page)); break;
    }
}

QCoro::Task<> ConnectFlow::toggleConnection(AccountService *account)
{
    const auto tunnel = locator().getIfReady<TunnelService>();
    // inProgress is set below before the first wait, so a second tap during a run lands here and
    // can't begin a run beside it.
    if (m_state->inProgress) {
        requestCancel(tunnel);
        co_return;
    }
    const QPointer<ConnectFlow> self(this);
    // The run's own share of the flags. After the waits below, this may be gone, so only self and
    // state are used.
    const State state = m_state;
    const bool up = tunnel && tunnel->tunneled();
    // Clears what an earlier cancelled run left behind; otherwise a new start would end at its
    // first check.
    state->cancelRequested = false;
    state->inProgress = true;
    state->statusKey = up ? home_status::disconnecting : home_status::connecting;
    Q_EMIT changed();

    // A missing tunnel service is a failure like any other: the run just ends.
    try {
        if (tunnel && up) {
            co_await runStop(tunnel);
        } else if (tunnel) {
            // The bare pointer becomes a guarded one before the first wait, since the account may
            // go away during the start.
            const QPointer<AccountService> given(account ? account : viewService<AccountService>(m_page));
            co_await runStart(state, tunnel, given);
        }
    } catch (...) {
        // Caught here so that the lines below still run. If inProgress stayed set, the next tap
        // would be taken for a cancel.
        appLog(QStringLiteral("[connect] run ended by: ") + errorText(std::current_exception()));
    }

    state->inProgress = false;
    publish(self, *state);
    platform::mediumImpact();
}

void ConnectFlow::requestCancel(const std::shared_ptr<TunnelService> &tunnel)
{
    // Once the tunnel is connected there is no start left to cancel, and a repeated tap is
    // dropped, so the events go out once per run.
    if ((tunnel && tunnel->isConnected()) || m_state->cancelRequested) return;
    logEvent(event::click, typed(click::cancel));
    // Set before the disconnect is asked for, so a start that resumes because of it already finds
    // the flag.
    m_state->cancelRequested = true;
    publish(this, *m_state);
    if (tunnel) detach(tunnel->disconnect());
    logEvent(event::cancel, typed(cancel_reason::userAction));
}

QCoro::Task<> ConnectFlow::runStop(std::shared_ptr<TunnelService> tunnel)
{
    logEvent(event::click, typed(click::off));
    co_await tunnel->disconnect();
    // Logged only after the disconnect has finished; if that throws, the event is skipped.
    logEvent(event::off);
}

QCoro::Task<bool> ConnectFlow::checkBeforeStart(State state, QPointer<AccountService> account)
{
    const QPointer<ConnectFlow> self(this);
    const NodeService *nodes = viewService<NodeService>(m_page);
    // Copied before the first wait, and nodes isn't used after it. The checks below judge this
    // selection even if another is picked in the meantime.
    const std::optional<NodeSelection> selection = nodes ? nodes->selection() : std::nullopt;

    if (account && isSignedIn(*account)) {
        StatusRefresh refresh;
        refresh.used = true;
        refresh.node = selectedNodeText(selection);
        // Waited for, so that the plan check below sees the fresh figures. A guest is judged by
        // the figures already held.
        co_await account->refreshUserStatus(std::move(refresh));
    }
    // A cancel during the refresh ends the start here, before a notice or dialog can appear.
    // requestCancel() has already logged it.
    if (state->cancelRequested) co_return false;

    // Without an API host the plan cannot be told, so the start goes on.
    if (planRanOut(account) && hostState().apiHostKnown) {
        if (self && self->pageMounted()) {
            QWidget *notice = planExpiredNotice(account && isSignedIn(*account));
            notice->setObjectName(QStringLiteral("PlanExpiredNotice"));
            Navigator::of(self->m_page)->openModal(notice);
        }
        // Cleared before publishing, so listeners see the run as over; toggleConnection() clears
        // it once more, with no further effect. This and the event don't depend on the page still
        // being there.
        state->inProgress = false;
        publish(self, *state);
        logEvent(event::cancel, typed(cancel_reason::planExpired));
        co_return false;
    }
    if (!selection) {
        if (self && self->pageMounted()) self->showNoLocation(userType(account));
        state->inProgress = false;
        publish(self, *state);
        logEvent(event::cancel, typed(cancel_reason::invalidNode));
        co_return false;
    }
    co_return !state->cancelRequested;
}

QCoro::Task<> ConnectFlow::runStart(State state, std::shared_ptr<TunnelService> tunnel, QPointer<AccountService> account)
{
    const QPointer<ConnectFlow> self(this);
    // Not waited for, so the ad doesn't hold up the start.
    detach(showPlacementAd(placement::connect));
    logEvent(event::click, typed(click::on));

    const bool go = co_await checkBeforeStart(state, account);
    if (!go) co_return;

    // Started together: "set_token" and "set_force_routing" go out at once,
    // "set_hive" after its name lookup, "set_rules" after "set_force_routing" is answered.
    QCoro::Task<> token = tunnel->sendTunnelToken();
    QCoro::Task<> hive = tunnel->sendHiveSettings();
    QCoro::Task<> routing = tunnel->applyForceRouting();
    // A QCoro task starts when it is called, so these waits only collect the ends; awaiting each
    // call directly would run them one after another. An exception from one surfaces at its wait
    // and goes to the catch in toggleConnection(), so connect() isn't reached.
    co_await token;
    co_await hive;
    co_await routing;
    // Last look at the flag before connecting.
    if (state->cancelRequested) co_return;

    co_await tunnel->connect();
    logEvent(event::on);
    // The cancel asked for a disconnect while connect() was still running, and the tunnel may have
    // come up after that, so it is taken down again here.
    if (state->cancelRequested) {
        co_await tunnel->disconnect();
        logEvent(event::off, typed(click::cancel));
        co_return;
    }
    // connect() may return without a tunnel, so the state is asked for instead of assumed.
    if (!tunnel->isConnected()) {
        if (self) self->showConnectionFailedDialog();
        co_return;
    }
    if (self) self->afterConnected();
}

void ConnectFlow::afterConnected()
{
    if (!hostState().apiHostKnown) detach(retryHostDiscovery({.hostOnly = true, .silent = true}));
    // The user's preference is read last, once the menu offers the sites and the page is still in
    // the stack.
    if (sideMenuOffersTopSites() && pageMounted() && showSitesOnConnect()) showTopSitesSheet();
}

void ConnectFlow::showConnectionFailedDialog()
{
    if (!pageMounted()) return;
    auto *dialog = new PopupDialog([] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.header = errorIconLabel();
        options.title = locale.translate(text::failedTitle);
        options.message = locale.translate(text::failedMessage);
        return options;
    });
    dialog->setObjectName(QStringLiteral("ConnectionFailedDialog"));
    Navigator::of(m_page)->openModal(dialog);
}

QWidget *ConnectFlow::noLocationDialog()
{
    auto *dialog = new PopupDialog([] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.header = IconCatalog::label(icon_codes::infoOutline, noLocationIconSize, appTheme().warning);
        options.title = locale.translate(text::noLocationTitle);
        options.message = locale.translate(text::noLocationMessage);
        auto *button = new QPushButton(locale.translate(text::noLocationButton));
        button->setObjectName(QStringLiteral("noLocationButton"));
        styleTextButton(button, appTheme().colors.primary, 16);
        // Closes the dialog with true, the answer followNoLocation() waits for before it opens the
        // nodes page.
        QObject::connect(button, &QPushButton::clicked, button, [button] { Navigator::closeModalOf(button, true); });
        options.extraButton = button;
        return options;
    });
    dialog->setObjectName(QStringLiteral("NoLocationDialog"));
    return dialog;
}

void ConnectFlow::showNoLocation(const QString &type)
{
    const ModalHandle dialog = Navigator::of(m_page)->openModal(noLocationDialog());
    // Detached, so the start ends while the dialog is still open and the control can be used
    // again.
    detach(followNoLocation(dialog, m_page, type));
}

void ConnectFlow::showTopSitesSheet()
{
    // Checks only that the page exists; afterConnected() has already made sure that it is in the
    // stack.
    if (!m_page) return;
    auto *sheet = new TopSitesPage(TopSitesForm::afterConnect);
    // The navigator draws modals at once; it has no transitions to run the sheet's in.
    ModalOptions options;
    options.barrierColor = topSitesBarrier;
    Navigator::of(m_page)->openModal(sheet, options);
}

} // namespace zatra
