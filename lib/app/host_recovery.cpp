/*
 * Ends a host retry with a context reset, followed by the device registration if a launch without
 * a host left it pending.
 */
#include "app/host_recovery.h"

#include "app/context_reset.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/launch_tasks.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"

#include <utility>

namespace zatra {
namespace {

// Kept for the process: one launch, one registration after it.
bool &registrationPending()
{
    static bool pending = false;
    return pending;
}

QCoro::Task<> resetThenRegister(ContextResetRequest request)
{
    co_await resetAppContext(std::move(request));
    // Read only after the reset has ended. Without a known host the flag stays set, so a later
    // retry can still register.
    if (!registrationPending() || !hostState().apiHostKnown) co_return;
    // Cleared before the wait, so another retry ending meanwhile does not register a second time.
    registrationPending() = false;
    co_await registerDevice(locator().get<ApiClient>());
}

} // namespace

void noteLaunchWithoutHost() { registrationPending() = true; }

void finishHostRetry(HostRetryOptions options, std::function<void()> closeLoading)
{
    ContextResetRequest request;
    request.mode = options.hostOnly ? ResetMode::host : ResetMode::defaults;
    request.silent = options.silent;
    request.context = rootContext();
    request.closeLoading = std::move(closeLoading);
    detach(resetThenRegister(std::move(request)));
}

} // namespace zatra
