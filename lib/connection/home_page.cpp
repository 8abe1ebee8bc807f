/*
 * Builds the home screen and keeps it in step with the tunnel, the account and the node selection.
 * The constructor lays out the widgets once; afterwards rebuildPage pours the current values into
 * them, mostly after a requestRebuild. A tap on the connect control goes to ConnectFlow, whose
 * status key decides the look of the ring, image, glow and label. While the tunnel is connected, a
 * timer asks for fresh account and tunnel status. Notices and the update check wait for the first
 * paint. tearDown stops the timers and the tunnel signals, once, whether the page is removed or
 * destroyed first.
 */
#include "connection/home_page.h"

#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/check_in_button.h"
#include "account/plan_notices.h"
#include "account/plan_status_card.h"
#include "connection/connect_control.h"
#include "connection/connect_flow.h"
#include "connection/home_footer_ad.h"
#include "connection/home_status.h"
#include "connection/node_service.h"
#include "connection/selected_location_card.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_discovery.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/inline_ad_slot.h"
#include "shell/menu_links.h"
#include "shell/notices.h"
#include "shell/update_check.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/links.h"
#include "ui/marquee_text.h"
#include "ui/navigator.h"
#include "ui/status_tile.h"
#include "ui/ui_constants.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

using namespace std::chrono_literals;

namespace home_keys {
const QString noticeBar = QStringLiteral("home_notice_bar");
const QString login = QStringLiteral("login");
const QString shareHome = QStringLiteral("share_home");
} // namespace home_keys

// Common stem of the two connection images; renderConnection adds the mode's suffix and the
// extension.
const QString connectionImage = QStringLiteral("assets/images/icons/connection");
const QString globalSuffix = QStringLiteral("_global");
const QString pngSuffix = QStringLiteral(".png");
constexpr QRgb splitRingColor = qRgb(235, 54, 58);
constexpr int noticeBarHeight = 42;
constexpr int tileMinimumWidth = 100;
constexpr int shareTextSize = 12;
constexpr int barButtonSide = 40;
constexpr int statusGap = 20;
constexpr int cardGap = 30;

ScaffoldOptions scaffoldOptions(QWidget *leading, QWidget *actions)
{
    ScaffoldOptions options;
    options.leading = leading;
    options.leadingWidth = HomePage::leadingWidth;
    options.actions = {actions};
    return options;
}

QToolButton *barButton(const QString &name)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A selection the user's plan no longer allows: vip nodes for anyone below
// vip, regular nodes for a free user. A vip user keeps any.
bool selectionDisallowed(const AccountService *account, const NodeService *nodes)
{
    // A missing service, user or selection counts as allowed, so nothing is dropped before there
    // is something to judge.
    if (!account || !account->user() || !nodes || !nodes->selection()) return false;
    const QString &userType = account->user()->type;
    if (userType == node_type::vip) return false;
    const QString &nodeType = nodes->selection()->type;
    // Node types other than vip and regular pass for everyone.
    return nodeType == node_type::vip || (nodeType == node_type::regular && userType == account::type::free);
}

} // namespace

// The base class wants the body and the bar widgets in its own constructor, before this class has
// any members. They are therefore created in this bundle first, and the delegated constructor
// passes them on and keeps the two bar widgets.
struct HomePage::Parts {
    QWidget *body = new QWidget;
    QWidget *leading = new QWidget;
    QWidget *actions = new QWidget;
};

HomePage::HomePage(QWidget *parent) : HomePage(Parts{}, parent) {}

HomePage::HomePage(Parts parts, QWidget *parent)
    : PageScaffold(parts.body, scaffoldOptions(parts.leading, parts.actions), parent), m_flow(new ConnectFlow(this, this)),
      m_leading(parts.leading), m_actions(parts.actions)
{
    setObjectName(page_names::homePage);
    auto *leadingRow = new QHBoxLayout(m_leading);
    leadingRow->setContentsMargins(0, 0, 0, 0);
    leadingRow->setSpacing(0);
    QToolButton *menu = barButton(QStringLiteral("menuButton"));
    menu->setIcon(IconCatalog::icon(icon_codes::routeMenu, 24, appTheme().textColor));
    menu->setIconSize(QSize(24, 24));
    menu->setFixedSize(barButtonSide, barButtonSide);
    connect(menu, &QToolButton::clicked, this, [this] { navigateTo(route_names::menu, this); });
    m_signIn = barButton(QStringLiteral("signInButton"));
    m_signIn->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_signIn->setIconSize(QSize(20, 20));
    m_signIn->setFont(appFont(11));
    m_signIn->setFixedHeight(barButtonSide + 8);
    // The menu button and this one share leadingWidth; the limit leaves the menu its 40 pixels and
    // 4 to spare, so a long translation cannot push past the bar's leading area.
    m_signIn->setMaximumWidth(leadingWidth - barButtonSide - 4);
    connect(m_signIn, &QToolButton::clicked, this, [this] {
        AccountService *account = viewService<AccountService>(this);
        // The button shows only while nobody is signed in, so a user found here is one that
        // isSignedIn does not accept. With at least a second left that user sees the guest status;
        // no user, or less time than that, leads to the guest offer.
        if (!account || !account->user() || remainingTime(*account) < 1s) detach(offerGuestMode(this));
        else detach(showGuestStatusDialog(this));
    });
    leadingRow->addWidget(menu);
    leadingRow->addWidget(m_signIn);
    leadingRow->addStretch();
    auto *actionsRow = new QHBoxLayout(m_actions);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    actionsRow->setSpacing(0);

    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(16, 4, 16, 0);
    layout->setSpacing(12);
    layout->addWidget(makeRow());
    layout->addWidget(makeNoticeBar());
    layout->addWidget(makeConnectionArea(), 1);

    connect(m_flow, &ConnectFlow::changed, this, &HomePage::requestRebuild);
    if (auto *account = watchService<AccountService>()) connect(account, &AccountService::changed, this, &HomePage::accountChanged);
    watchService<NodeService>();

    // Start-up: the tunnel's state as it stands, the status rule, the timers.
    m_tunnel = locator().getIfReady<TunnelService>();
    if (m_tunnel) {
        connect(m_tunnel.get(), &TunnelService::changed, this, &HomePage::tunnelChanged);
        // Starting values for tunnelChanged, which acts on differences from them. Without them the
        // first signal could pass for a change although the tunnel stands as it did when the page
        // opened.
        m_seenTunneled = m_tunnel->tunneled();
        m_seenConnectedCount = m_tunnel->connectedCount();
        m_shownGlobalMode = m_tunnel->globalMode();
    }
    // Comes before rebuildNow, so that the first rendering reads a status key that matches the
    // tunnel's present state.
    m_flow->updateStatusText();
    // A page opened on a tunnel that is already connected sees no change to start the timer from,
    // so it starts here.
    if (m_tunnel && m_tunnel->isConnected()) startStatusRefreshTimer();
    startHostRetryTimer(this);
    refreshAppBarActions();
    dropDisallowedSelection();
    rebuildNow();
}

// Covers a page deleted without a call to removed(); after one, tearDown returns at once.
HomePage::~HomePage() { tearDown(); }

bool HomePage::homeShown() const { return pageInStack(this); }

bool HomePage::homeCurrent() const { return pageIsCurrentRoute(this, route_names::home); }

void HomePage::connectAfterGuest() { detach(m_flow->toggleConnection()); }

QWidget *HomePage::makeRow()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("homeRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *plan = new PlanStatusCard;
    QWidget *checkIn = new CheckInButton(row);
    m_share = new StatusTile(tileMinimumWidth);
    m_share->setObjectName(QStringLiteral("shareButton"));
    m_share->setIcon(icon_codes::routeShare, appTheme().colors.primary);
    connect(m_share, &StatusTile::tapped, this, [this] { navigateTo(route_names::share, this); });
    for (QWidget *part : {static_cast<QWidget *>(plan), checkIn, static_cast<QWidget *>(m_share)}) {
        // With the preferred width ignored and equal stretch, the three parts share the row
        // evenly, however long their texts are.
        part->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(part, 1);
    }
    return row;
}

QWidget *HomePage::makeNoticeBar()
{
    m_noticeBar = new QWidget;
    m_noticeBar->setObjectName(QStringLiteral("noticeBar"));
    m_noticeBar->setFixedHeight(noticeBarHeight);
    auto *layout = new QHBoxLayout(m_noticeBar);
    layout->setContentsMargins(0, 0, 0, 0);
    m_marquee = new MarqueeText;
    m_marquee->setFixedHeight(noticeBarHeight);
    layout->addWidget(m_marquee);
    connect(m_marquee, &MarqueeText::tapped, this, [this] { openHomeNoticeBarLink(this); });
    // Stays hidden until renderNoticeBar finds a text to show.
    m_noticeBar->hide();
    return m_noticeBar;
}

QWidget *HomePage::makeConnectionArea()
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("connectionArea"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(0);
    m_control = new ConnectControl;
    connect(m_control, &ConnectControl::clicked, m_flow, &ConnectFlow::onConnectTap);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("homeStatus"));
    m_status->setFont(appFont(16, QFont::Bold));
    m_status->setAlignment(Qt::AlignHCenter);
    m_status->setTextFormat(Qt::PlainText);
    // The glow stands partly beyond the disc: only the disc keeps its distance.
    layout->addWidget(m_control, 0, Qt::AlignHCenter);
    layout->addSpacing(statusGap - ConnectControl::glowWidth);
    layout->addWidget(m_status);
    layout->addSpacing(cardGap);
    layout->addWidget(new SelectedLocationCard);
    // An empty layout holds the ad's place between the location card and the stretch. The gap is
    // passed to the slot as the card's own top margin, so no blank space is left when there is no
    // card.
    auto *footerSlot = new QVBoxLayout;
    footerSlot->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(footerSlot);
    m_footerAd = makeHomeFooterAd(this, footerSlot, cardGap);
    layout->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("connectionScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll area takes Tab by default and shows nothing for it; the controls
    // inside take the focus, and the area still scrolls to each of them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);
    scroll->setWidget(column);
    return scroll;
}

void HomePage::refreshAppBarActions()
{
    // Direct children are enough, as each takes its own children along. deleteLater puts the
    // deletion off until control is back in the event loop, so an action whose click led here is
    // not destroyed inside its own handler.
    for (QWidget *old : m_actions->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) old->deleteLater();
    for (QWidget *action : homeAppBarActions(this))
        if (action) m_actions->layout()->addWidget(action);
}

void HomePage::tunnelChanged()
{
    if (!m_tunnel) return;
    bool shownChanged = false;
    // A different count is enough even when tunneled() reads the same. The status text is then
    // renewed, and a connected tunnel gets a new timer, so the refresh interval starts over.
    if (m_tunnel->tunneled() != m_seenTunneled || m_tunnel->connectedCount() != m_seenConnectedCount) {
        m_seenTunneled = m_tunnel->tunneled();
        m_seenConnectedCount = m_tunnel->connectedCount();
        m_flow->updateStatusText();
        if (m_tunnel->isConnected()) startStatusRefreshTimer();
        else cancelStatusTimer();
        shownChanged = true;
    }
    if (m_tunnel->globalMode() != m_shownGlobalMode) {
        m_shownGlobalMode = m_tunnel->globalMode();
        shownChanged = true;
    }
    // A signal that leaves the tunnel state, the count and the mode as they were costs no rebuild.
    if (shownChanged) requestRebuild();
}

// The plan may have changed with the account, so the bar's actions are made anew and the selected
// node is checked against the plan again.
void HomePage::accountChanged()
{
    refreshAppBarActions();
    dropDisallowedSelection();
}

void HomePage::dropDisallowedSelection()
{
    // While one check is queued, further account changes add none: three in a row still lead to a
    // single clearSelection at most.
    if (m_selectionDropPending || !selectionDisallowed(viewService<AccountService>(this), viewService<NodeService>(this))) return;
    m_selectionDropPending = true;
    // After the frame, and only if it still holds then.
    QTimer::singleShot(0, this, [this] {
        // Reset before the test, so a later change can queue a new check even if this one drops
        // nothing.
        m_selectionDropPending = false;
        NodeService *nodes = viewService<NodeService>(this);
        if (!m_tornDown && selectionDisallowed(viewService<AccountService>(this), nodes)) detach(nodes->clearSelection());
    });
}

void HomePage::startStatusRefreshTimer()
{
    // Keeps it to one timer at a time and makes a restart count the full interval from now.
    cancelStatusTimer();
    m_statusTimer = makeAppTimer(statusRefreshMs, this);
    m_statusTimer->setObjectName(QStringLiteral("statusTimer"));
    connect(m_statusTimer, &QTimer::timeout, this, &HomePage::statusTick);
    m_statusTimer->start();
}

void HomePage::cancelStatusTimer()
{
    if (!m_statusTimer) return;
    m_statusTimer->stop();
    // The stopped timer lives on until the event loop deletes it. Without its name, a search for
    // "statusTimer" cannot find it in place of its successor.
    m_statusTimer->setObjectName(QString());
    m_statusTimer->deleteLater();
    m_statusTimer = nullptr;
}

void HomePage::statusTick()
{
    // Neither is waited for; each service handles its own failures.
    AccountService *account = viewService<AccountService>(this);
    // Account status is refreshed only for a signed-in user, the tunnel's status in either case.
    if (account && isSignedIn(*account)) {
        StatusRefresh refresh;
        refresh.maxAge = std::chrono::milliseconds(userStatusMaxAgeMs);
        detach(account->refreshUserStatus(refresh));
    }
    if (m_tunnel) detach(m_tunnel->refreshStatus({.expected = std::nullopt, .notify = true, .afterConnect = true}));
}

void HomePage::paintEvent(QPaintEvent *event)
{
    PageScaffold::paintEvent(event);
    if (m_postFrameDone) return;
    // Paint events keep coming; the flag is set before the call is queued, so the steps run once
    // in the page's life.
    m_postFrameDone = true;
    // Queued because the steps may open dialogs or snack bars, which must not happen in the middle
    // of painting.
    QMetaObject::invokeMethod(this, &HomePage::runPostFrameSteps, Qt::QueuedConnection);
}

void HomePage::runPostFrameSteps()
{
    // The page can be removed between its first paint and this queued call; its notices would then
    // appear over another page.
    if (m_tornDown) return;
    planExpirySnackBar(this);
    detach(showHomePopupNotice(this, HomeNoticeOffer{}));
    detach(checkForUpdate(quietUpdateCheck));
}

void HomePage::removed() { tearDown(); }

void HomePage::tearDown()
{
    if (m_tornDown) return;
    m_tornDown = true;
    // A removed page may live on for a while before it is deleted. A tunnel signal in that time
    // would reach tunnelChanged and could start the status timer again, so the link is cut before
    // the timer is cancelled.
    if (m_tunnel) disconnect(m_tunnel.get(), nullptr, this, nullptr);
    cancelStatusTimer();
    cancelHostRetryTimer(this);
}

// Creates no widgets of its own: texts, icons and colours are looked up afresh and set on the ones
// the constructor made, so it can run as often as needed.
void HomePage::rebuildPage()
{
    m_share->setValue({locale().translate(home_keys::shareHome), shareTextSize});
    renderSignIn();
    renderNoticeBar();
    renderConnection();
    m_footerAd->render();
}

void HomePage::renderSignIn()
{
    AccountService *account = viewService<AccountService>(this);
    const bool signedIn = account && isSignedIn(*account);
    m_signIn->setVisible(!signedIn);
    if (signedIn) return;
    // A user who exists but is not signed in gets the login icon; with no user at all it is the
    // add-person icon.
    const uint icon = account && account->user() ? icon_codes::routeLogin : icon_codes::personAdd;
    m_signIn->setIcon(IconCatalog::icon(icon, 20, appTheme().colors.primary));
    m_signIn->setText(locale().translate(home_keys::login));
}

void HomePage::renderNoticeBar()
{
    // A missing setting reads as an empty text, which hides the whole bar instead of leaving a
    // blank strip.
    const QString text = appConfig().remoteConfig.value(home_keys::noticeBar).value_or(QString());
    m_marquee->setText(text);
    m_noticeBar->setVisible(!text.isEmpty());
}

void HomePage::renderConnection()
{
    const QString &key = m_flow->statusKey();
    const bool connected = key == home_status::connected;
    // Full strength means connected, or still connecting while the tunnel was last seen up.
    // Connecting before that, disconnecting and the remaining states are drawn at half opacity.
    const bool full = connected || (key == home_status::connecting && m_seenTunneled);
    const QColor color = m_shownGlobalMode ? appTheme().colors.primary : QColor(splitRingColor);
    QColor ringColor = color;
    ringColor.setAlphaF(full ? 1.0 : 0.5);

    // Starts from the ring's present fields, so those not set below keep their values.
    ConnectButton::Fields fields = m_control->ring()->fields();
    fields.colour = ringColor;
    // A connected ring stands still with 30 segments; otherwise it has 12, turning forwards while
    // connecting and in reverse while disconnecting.
    fields.segmentCount = connected ? 30 : 12;
    fields.turning = key == home_status::connecting || key == home_status::disconnecting;
    fields.reverse = key == home_status::disconnecting;
    m_control->ring()->setFields(fields);
    // Gives "connection_global.png" in global mode and "connection.png" otherwise.
    m_control->image()->setImage(connectionImage + (m_shownGlobalMode ? globalSuffix : QString()) + pngSuffix);
    m_control->image()->setOpacity(ringColor.alphaF());
    // The glow takes the colour before its alpha was changed, and any state but connected removes
    // it.
    m_control->setGlow(connected ? std::optional<QColor>(color) : std::nullopt);
    m_status->setText(locale().translate(key));
}

} // namespace zatra
