/*
 * Gives the heartbeats of one source a bounded time to end and gathers their failures in a Run
 * that outlives that wait. awaitStep starts one follower coroutine per heartbeat: while the step
 * lasts a follower only fills its slot, afterwards it writes straight into the Run. Slots are read
 * in starting order, so a step's failures are listed in that order and not by arrival. Once
 * Run::end has been called, late followers drop their results.
 */
#include "core/hosts/host_search_run.h"

#include "core/api/api_constants.h"
#include "core/api/api_response.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "engine/completer.h"

namespace zatra::hosts {
namespace {

const QString hostKey = QStringLiteral("host");

// The heartbeats of one source's step, as far as they have ended.
struct Step {
    explicit Step(size_t count) : results(count), finished(count, false), left(count) {}
    std::vector<std::optional<QJsonObject>> results;
    std::vector<bool> finished;
    size_t left;
    bool over = false; // the walk went on
    engine::Completer<> allDone;
};

QCoro::Task<> followHeartbeat(Heartbeat heartbeat, QString host, size_t index, std::shared_ptr<Step> step, std::shared_ptr<Run> run)
{
    const std::optional<QJsonObject> result = co_await heartbeat;
    if (!step->over) {
        step->results[index] = result;
        step->finished[index] = true;
        if (--step->left == 0) step->allDone.complete();
        co_return;
    }
    // Late: a "mark" takes it off the failures; a failure counts as if in time.
    if (run->ended) co_return;
    // Done before the result is judged: record keeps neither a "mark" nor a missing result, so in
    // those cases the host simply stops counting as failed.
    run->open.removeAll(host);
    run->record(result);
}

} // namespace

Heartbeats tasksOf(StartedHeartbeats started)
{
    Heartbeats tasks;
    tasks.reserve(started.size());
    for (auto &heartbeat : started) tasks.push_back(std::move(heartbeat.task));
    return tasks;
}

bool Run::failed(const QString &host) const { return failedHostSet.contains(host) || open.contains(host); }

QSet<QString> Run::failedHosts() const
{
    QSet<QString> out = failedHostSet;
    for (const QString &host : open) out.insert(host);
    return out;
}

void Run::record(const std::optional<QJsonObject> &result)
{
    if (!result || result->contains(markKey) || !result->value(hostKey).isString()) return;
    allFailures.append(*result);
    // Whole objects are compared, so an identical failure is listed again in allFailures but not
    // in failures.
    if (known.contains(*result)) return;
    known.insert(*result);
    failures.append(*result);
    failedHostSet.insert(result->value(hostKey).toString());
}

void Run::end()
{
    ended = true;
    for (const QString &host : open) {
        QJsonObject timeout = failureAnswer(timeoutFailure(heartbeatTimeout), host + api::heartbeatPath);
        timeout.insert(hostKey, host);
        allFailures.append(timeout);
        failures.append(timeout);
    }
    // This also takes these hosts out of failed() and failedHosts(), unless failedHostSet has them
    // from a recorded failure.
    open.clear();
}

QCoro::Task<> awaitStep(StartedHeartbeats started, std::shared_ptr<Run> run, std::shared_ptr<bool> stepOver)
{
    auto step = std::make_shared<Step>(started.size());
    for (size_t i = 0; i < started.size(); ++i) detach(followHeartbeat(std::move(started[i].task), started[i].host, i, step, run));
    // With no heartbeats nothing would ever complete allDone, and the wait would last its full
    // limit.
    if (step->left > 0) {
        QCoro::Task<> allDone = step->allDone.future();
        const bool inTime = co_await waitAtMost(std::move(allDone), sourceStepMs);
        Q_UNUSED(inTime)
    }
    // Set before the slots are read; nothing suspends from here on, so each result reaches the run
    // once, either from its slot or from its follower.
    step->over = true;
    *stepOver = true;
    for (size_t i = 0; i < started.size(); ++i) {
        if (step->finished[i]) run->record(step->results[i]);
        else if (!run->open.contains(started[i].host)) run->open.append(started[i].host);
    }
}

} // namespace zatra::hosts
