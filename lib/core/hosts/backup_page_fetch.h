#pragma once

#include "core/hosts/host_heartbeat.h"
#include "core/hosts/host_search_run.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zatra {

// Fetches every page at once and tests the new hosts each one names; the
// heartbeats collected may still run.
QCoro::Task<Heartbeats> fetchBackupHosts(QStringList pages, std::function<void()> onDone, bool manualHost,
                                         std::shared_ptr<QSet<QString>> testedHosts);
// The hosts one backup page names; none for a page we refuse or a failed fetch.
QCoro::Task<QStringList> fetchBackupPage(QString address);

namespace hosts {

// fetchBackupHosts, keeping each heartbeat's host: hosts already tested are
// skipped, the rest join the working list once no host is known.
QCoro::Task<StartedHeartbeats> fetchBackupSource(QStringList pages, std::function<void()> onDone, bool manualHost,
                                                 std::shared_ptr<QSet<QString>> testedHosts);

} // namespace hosts
} // namespace zatra
