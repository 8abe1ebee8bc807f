#include "app/host_recovery.h"

#include "app/context_reset.h"
#include "core/app/async.h"
#include "core/app/root_context.h"

#include <utility>

namespace zatra {

void finishHostRetry(bool hostOnly, bool silent, std::function<void()> closeLoading)
{
    ContextResetRequest request;
    request.mode = hostOnly ? ResetMode::host : ResetMode::defaults;
    request.silent = silent;
    request.context = rootContext();
    request.closeLoading = std::move(closeLoading);
    detach(resetAppContext(std::move(request)));
}

} // namespace zatra
