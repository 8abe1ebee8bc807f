#include "app/host_recovery.h"

#include "app/launch_sequence.h"
#include "connection/selected_location_card.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "ui/links.h"
#include "ui/route_names.h"

#include <utility>

namespace zatra {
namespace {

const QString kDefaultAppId = QStringLiteral("zatra");

// Kept for the process: one launch, one load after it.
bool &loadPending()
{
    static bool pending = false;
    return pending;
}

// What the reset mode can do before the context reset lands: the defaults of the host and the app id.
void returnToDefaults(const std::shared_ptr<LaunchRun> &run)
{
    if (run->prefs) {
        run->prefs->remove(prefkey::host);
        run->prefs->remove(prefkey::app);
        run->prefs->remove(prefkey::hideRouteModeTip);
        run->prefs->remove(prefkey::hideDNSModeTip);
    }
    if (AppContext::appId() != kDefaultAppId) AppContext::setAppId(kDefaultAppId);
    if (run->tunnel) detach(run->tunnel->disconnect());
}

QCoro::Task<> reload(std::shared_ptr<LaunchRun> run)
{
    const bool loaded = co_await loadFromHost(run, HostLoad{});
    // The card took the plan periods when it was made, before there were any.
    if (loaded && run->context) rerunLocationSelection(run->context->window());
}

QCoro::Task<> finish(bool hostOnly, std::function<void()> closeLoading)
{
    const bool wasPending = std::exchange(loadPending(), false);
    try {
        const std::shared_ptr<LaunchRun> run = makeLaunchRun(nullptr);
        run->context = rootContext();
        if (run->setUpError) std::rethrow_exception(run->setUpError);
        if (!hostOnly) returnToDefaults(run);
        if (wasPending || !hostOnly) {
            appLog(QStringLiteral("Load data from the host found: ") + AppContext::chosenHost);
            co_await reload(run);
        }
        if (!hostOnly && run->context) {
            NavigateOptions home;
            home.go = true;
            navigateTo(route_names::home, run->context, home);
        }
    } catch (...) {
        // The next retry that finds a host tries again.
        loadPending() = wasPending;
        appLog(QStringLiteral("Loading from the host found failed: ") + errorText(std::current_exception()));
    }
    if (closeLoading) closeLoading();
    AppContext::hostRetryRunning = false;
}

} // namespace

void noteLaunchWithoutHost() { loadPending() = true; }

void finishHostRetry(HostRetryOptions options, std::function<void()> closeLoading)
{
    // Silent or not, the same load: only the dialogs of the context reset differ, and they come with it.
    detach(finish(options.hostOnly, std::move(closeLoading)));
}

} // namespace zatra
