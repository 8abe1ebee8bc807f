/*
 * Fills the start-up hooks with functions that reach the tunnel service through the locator at the
 * time they run.
 */
#include "app_hooks.h"

#include "connection/tunnel_service.h"
#include "core/service_locator.h"
#include "core/startup_hooks.h"
#include "shell/app_root.h"

namespace zatra {
namespace {

QCoro::Task<> startTunnel()
{
    const auto tunnel = locator().get<TunnelService>();
    co_await tunnel->startTunnelService();
    // Waits for the start above to complete, so the status is refreshed only afterwards.
    co_await tunnel->refreshStatus(tunnel->tunneled(), false, true);
}

} // namespace

void installAppHooks()
{
    StartupHooks &hooks = startupHooks();
    hooks.registerTunnelService = [] { locator().registerSingleton<TunnelService>(std::make_shared<TunnelService>()); };
    hooks.startTunnel = &startTunnel;
    hooks.globalMode = []() -> std::optional<bool> {
        // Nullopt means the service is not ready yet, which differs from a global mode that is
        // off.
        if (!locator().isReadyNow<TunnelService>()) return std::nullopt;
        return locator().get<TunnelService>()->globalMode();
    };
    hooks.runAppRoot = &runAppRoot;
}

} // namespace zatra
