#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace zatra {

// The latest heartbeat of one host. status: 0 under test or no reply,
// 1 replied with "mark", -1 replied without it or failed.
struct HostTestResult {
    QDateTime start;
    qint64 duration = 0; // whole ms from start to reply; 0 until a reply
    int status = 0;
    quint64 serial = 0; // which heartbeat made the entry
};

// What host discovery found and is doing. Owned by the service locator;
// main thread only.
struct HostState {
    QString chosenHost;
    bool apiHostKnown = false;
    bool chosenHostListed = false;
    QStringList workingHostList;
    QStringList storedHostList;
    QStringList workingNeedleList;
    QStringList storedNeedleList;
    QMap<QString, HostTestResult> hostTestResults;
    std::optional<QDateTime> lastDiscoveryStart;
    bool hostRetryRunning = false;
};

// The process's host state; a test makes it afresh.
HostState &hostState();

} // namespace zatra
