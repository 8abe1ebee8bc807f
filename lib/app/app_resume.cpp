/*
 * Runs the steps due when the app returns to the foreground, and ties them to the life of the home
 * page. HomeHandlers, a child of the home widget, listens to the lifecycle and starts onAppResumed
 * for each change; it also compares the tunnel's state with the last one seen to refresh the tray.
 * Steps that later ones depend on are awaited, others are detached. As the page can close during a
 * wait, its widget is held by a QPointer and tested before home is used again.
 */
#include "app/app_resume.h"

#include "account/account_service.h"
#include "account/plan_used_up.h"
#include "app/desktop_window.h"
#include "connection/home_page_state.h"
#include "connection/tunnel_service.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/launch_tasks.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_state.h"
#include "shell/notices.h"
#include "ui/view_services.h"

#include <QPointer>
#include <QWidget>

namespace zatra {
namespace {

using namespace std::chrono_literals;

// The home page lives in its widget: while the widget stands, so does home.
bool stillShown(const QPointer<QWidget> &widget, HomePageState *home) { return widget && home->homeShown(); }

// Switches off a tunnel without plan time before the refreshes, so a slow answer does not delay
// it.
QCoro::Task<> refreshForKnownHost(QPointer<QWidget> widget)
{
    // Read, not watched: the handler is no page of its own.
    AccountService *account = viewService<AccountService>(widget);
    // Without an account service the time counts as used up, so a connected tunnel is switched off
    // then too.
    const bool timeUsedUp = !account || planUsedUp(*account).time;
    const auto tunnel = locator().getIfReady<TunnelService>();
    if (tunnel && tunnel->tunneled() && timeUsedUp) detach(tunnel->disconnect());
    if (account && isSignedIn(*account)) {
        StatusRefresh refresh;
        // A status 60 seconds old is asked for again when the time is used up (limit 15) but kept
        // while time is left (limit 300).
        refresh.maxAge = timeUsedUp ? std::chrono::milliseconds(resume_intervals::statusWithoutTime)
                                    : std::chrono::milliseconds(resume_intervals::status);
        co_await account->refreshUserStatus(refresh);
    }
    RefreshOptions options;
    options.maxAge = resume_intervals::configuration;
    co_await refreshServerConfig(options);
}

QCoro::Task<> offerHomeNotice(QPointer<QWidget> home, HomeNoticeOffer offer)
{
    co_await appDelay(resume_intervals::noticeDelayMs);
    // The page may have closed during the delay.
    if (home) co_await showHomePopupNotice(home, offer);
}

// The handlers a home page carries; they go with it.
class HomeHandlers : public QObject {
public:
    explicit HomeHandlers(HomePageState *home) : QObject(home->homeWidget()), m_home(home)
    {
        connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                [this](AppLifecycleState state) { detach(onAppResumed(m_home, state)); });
        if (const auto tunnel = locator().getIfReady<TunnelService>()) {
            // The starting values, so that a first signal which changes neither of them leaves the
            // tray alone.
            m_tunneled = tunnel->tunneled();
            m_connectedCount = tunnel->connectedCount();
            connect(tunnel.get(), &TunnelService::changed, this, &HomeHandlers::tunnelChanged);
        }
    }

private:
    // The count is compared as well as the flag: a tunnel that reconnects between two signals
    // still reads as tunneled, but a count gone from 1 to 2 shows the change.
    void tunnelChanged()
    {
        const auto tunnel = locator().getIfReady<TunnelService>();
        if (!tunnel || (tunnel->tunneled() == m_tunneled && tunnel->connectedCount() == m_connectedCount)) return;
        m_tunneled = tunnel->tunneled();
        m_connectedCount = tunnel->connectedCount();
        detach(updateTrayIcon());
        detach(rebuildTrayMenu());
    }

    HomePageState *m_home;
    bool m_tunneled = false;
    int m_connectedCount = 0;
};

} // namespace

QCoro::Task<> onAppResumed(HomePageState *home, AppLifecycleState state)
{
    if (state != AppLifecycleState::resumed || !home) co_return;
    const QPointer<QWidget> widget(home->homeWidget());
    // An exception from an awaited step is logged and ends this return: if the refresh throws, the
    // notice, the re-check and the retry timer are left out.
    try {
        storeLaunchTime();
        // Both as they were at the start: a host found by the retry below does not count for this return.
        const bool known = hostState().apiHostKnown;
        const bool noticeOpen = home->homeNoticeShowing();
        const HostRetryOptions silentRetry{.hostOnly = true, .silent = true};
        // Awaited, so that the steps below run after the search has ended, whether or not it found
        // a host.
        if (!known) co_await retryHostDiscovery(silentRetry);
        const TunnelStatusRefresh refresh{.expected = std::nullopt, .notify = true, .afterConnect = true};
        if (const auto tunnel = locator().getIfReady<TunnelService>()) detach(tunnel->refreshStatus(refresh));
        logEvent(QStringLiteral("app_open"));
        // The tests stand before each further use of home, whose pointer is no longer valid once
        // the widget is gone. stillShown looks at the widget first for that reason.
        if (!stillShown(widget, home)) co_return;
        if (known) co_await refreshForKnownHost(widget);
        if (!stillShown(widget, home)) co_return;
        if (home->homeCurrent()) detach(offerHomeNotice(widget, HomeNoticeOffer{noticeOpen}));
        detach(recheckHostsOnResume());
        startHostRetryTimer(home->hostRetryOwner());
    } catch (...) {
        appLog(QStringLiteral("return to the foreground: ") + errorText(std::current_exception()));
    }
}

void attachHomeHandlers(HomePageState *home)
{
    // Not kept here: the home widget is its parent and deletes it.
    if (home && home->homeWidget()) new HomeHandlers(home);
}

} // namespace zatra
