#pragma once

#include "core/hosts/host_heartbeat.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One host search's bookkeeping: its failures and the wait of each source's
// step. UI thread only.
namespace zatra::hosts {

// How long one source's step waits for its heartbeats before the walk goes on.
inline constexpr qint64 sourceStepMs = 5000;
// A heartbeat's own limit; one still open at the search's end is reported as its time-out.
inline constexpr std::chrono::milliseconds heartbeatTimeout{60000};

// A heartbeat together with the host it tests.
struct StartedHeartbeat {
    QString host;
    Heartbeat task;
};
using StartedHeartbeats = std::vector<StartedHeartbeat>;

Heartbeats tasksOf(StartedHeartbeats started);

// testHosts, keeping each heartbeat's host. Once stepOver is set, a reply
// no longer replaces a known host.
StartedHeartbeats startHeartbeats(std::function<void()> onDone, bool manualHost, QStringList hosts, bool mayReplace,
                                  std::shared_ptr<const bool> stepOver = nullptr);

// One search's failures. Shared with the heartbeats that outlive their
// source's step, which still report into it until the search ends.
struct Run {
    QList<QJsonObject> failures;    // the run's failures, each once, in order
    QList<QJsonObject> allFailures; // every failure in order
    QSet<QJsonObject> known;        // the entries of failures
    QSet<QString> failedHostSet;
    // Hosts whose heartbeat was still open when its step ended: failed for
    // the walk, a time-out for the report unless they answer first.
    QStringList open;
    bool ended = false;

    // Failed in this run, or still open from an earlier step.
    bool failed(const QString &host) const;
    QSet<QString> failedHosts() const;
    // Keeps a result that has no "mark" and names its host.
    void record(const std::optional<QJsonObject> &result);
    // What the search hands on at its end: the open heartbeats count as
    // time-outs of the heartbeat request, each once. Later results are dropped.
    void end();
};

// Waits for the step's heartbeats, at most sourceStepMs (scaled); records
// what ended in the run and leaves the rest open, still running, to report
// into the run as they end. Sets stepOver when the wait is over.
QCoro::Task<> awaitStep(StartedHeartbeats started, std::shared_ptr<Run> run, std::shared_ptr<bool> stepOver);

} // namespace zatra::hosts
