#pragma once

#include "core/hosts/host_retry_options.h"

#include <qcoro/qcorotask.h>

class QObject;

namespace zatra {

// A search with a loading dialog, one at a time. It ends as done when a host
// is known at its end, whichever run found it, and as failed otherwise; either
// way its dialog closes and hostRetryRunning clears.
QCoro::Task<> retryHostDiscovery(HostRetryOptions options = {});
// (Re)starts the home page's 60-second retry while no host is known; the
// timer is a child of the home page.
void startHostRetryTimer(QObject *homePage);
void cancelHostRetryTimer(QObject *homePage);
// The search again when the last one is older than "domain_check_period" minutes.
QCoro::Task<> recheckHostsOnResume();

} // namespace zatra
