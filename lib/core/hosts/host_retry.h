#pragma once

#include "core/hosts/host_retry_options.h"

#include <qcoro/qcorotask.h>

class QObject;

namespace zatra {

// A search with a loading dialog, one at a time. It ends as done when a host
// is known at its end, whichever run found it, and as failed otherwise; either
// way its dialog closes and hostRetryRunning clears.
QCoro::Task<> retryHostDiscovery(HostRetryOptions options = {});
// (Re)starts the home page's retry: a search 60 seconds from now while no
// host is known. The timer is a child of the home page, which stays the
// retry's owner until cancelHostRetryTimer.
void startHostRetryTimer(QObject *homePage);
void cancelHostRetryTimer(QObject *homePage);
// After a search that ended without a host: the owner's retry, 60 seconds
// from now (the home page may have started it while a host was known).
void restartHostRetryAfterFailedSearch();
// The search again when the last one is older than "domain_check_period" minutes.
QCoro::Task<> recheckHostsOnResume();

} // namespace zatra
