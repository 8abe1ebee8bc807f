#pragma once

#include "account/guest_mode.h"
#include "connection/home_page_state.h"
#include "ui/page_scaffold.h"

#include <memory>

class QLabel;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace zatra {

class ConnectControl;
class InlineAdSlot;
class ConnectFlow;
class MarqueeText;
class StatusTile;
class TunnelService;

// The screen of the route "home": the connect control with its status, the
// plan tile, check-in and share, the notice bar, the selected location and
// the footer ad. The connect flow behind the control is ConnectFlow, which
// the page owns.
//
// It follows the tunnel service: on each change of the tunnel's connection it
// takes the state over, recomputes the status and keeps the 60-second status
// refresh ("statusTimer", time-scaled) running exactly while connected; a
// change of the routing mode changes the image and the ring's colour. It
// runs the host retry timer from its start to its tear-down, drops a node
// selection the user's plan no longer allows whenever the account service
// notifies, and after its first frame runs the expiry snack bar, the home
// notice and the update check, once. The app attaches the return to the
// foreground and the tray to it (HomePageState). UI thread only.
class HomePage : public PageScaffold, public HomePageState, public GuestFlowHost {
    Q_OBJECT
public:
    static constexpr int leadingWidth = 112;
    static constexpr qint64 statusRefreshMs = 60000;
    static constexpr qint64 userStatusMaxAgeMs = 300000;

    explicit HomePage(QWidget *parent = nullptr);
    ~HomePage() override;

    ConnectFlow *connectFlow() const { return m_flow; }

    // HomePageState
    QWidget *homeWidget() override { return this; }
    bool homeShown() const override;
    bool homeCurrent() const override;
    bool homeNoticeShowing() const override { return m_notice.showing; }
    HomeNoticeState &homeNotice() override { return m_notice; }
    QObject *hostRetryOwner() override { return this; }

    // GuestFlowHost
    QWidget *guestContext() override { return this; }
    bool guestFlowRunning() const override { return m_guestFlowRunning; }
    void setGuestFlowRunning(bool running) override { m_guestFlowRunning = running; }
    void connectAfterGuest() override;

protected:
    void rebuildPage() override;
    void removed() override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Parts;
    HomePage(Parts parts, QWidget *parent);

    QWidget *makeRow();
    QWidget *makeNoticeBar();
    QWidget *makeConnectionArea();
    void refreshAppBarActions();

    void tunnelChanged();
    void accountChanged();
    void dropDisallowedSelection();
    void startStatusRefreshTimer();
    void cancelStatusTimer();
    void statusTick();
    void runPostFrameSteps();
    void tearDown();

    void renderConnection();
    void renderSignIn();
    void renderNoticeBar();

    std::shared_ptr<TunnelService> m_tunnel;
    ConnectFlow *m_flow;
    bool m_guestFlowRunning = false;
    bool m_seenTunneled = false;
    int m_seenConnectedCount = 0;
    bool m_shownGlobalMode = true;
    QTimer *m_statusTimer = nullptr;
    HomeNoticeState m_notice;
    bool m_postFrameDone = false;
    bool m_selectionDropPending = false;
    bool m_tornDown = false;

    QWidget *m_leading;
    QWidget *m_actions;
    QToolButton *m_signIn = nullptr;
    StatusTile *m_share = nullptr;
    QWidget *m_noticeBar = nullptr;
    MarqueeText *m_marquee = nullptr;
    ConnectControl *m_control = nullptr;
    QLabel *m_status = nullptr;
    InlineAdSlot *m_footerAd = nullptr;
};

} // namespace zatra
