#pragma once

// The search's parts, for the callers that use the search as a whole.
#include "core/hosts/backup_page_fetch.h"
#include "core/hosts/host_heartbeat.h"
#include "core/hosts/host_report.h"
#include "core/hosts/host_retry.h"
#include "core/hosts/host_retry_options.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zatra {

class ApiClient;

using FailureHandler = std::function<void(QList<QJsonObject> failures)>;

// One search over the candidate sources; see the README's "Host discovery".
QCoro::Task<> discoverHosts(std::function<void()> onDone, FailureHandler onError = {}, bool manualHost = false,
                            std::optional<std::chrono::milliseconds> minInterval = std::nullopt);

// Reads "hostList" and "needleList" (both at once; a key without a secure
// value falls back to the preference list an older version kept) into the
// stored lists, the working lists following. An unreadable keyring or an
// empty list leaves the lists alone.
QCoro::Task<> loadStoredHostLists();

} // namespace zatra
