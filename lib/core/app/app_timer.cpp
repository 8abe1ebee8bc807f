/*
 * Scales the app's delays and timers by one factor, races a task against a time limit, and
 * supplies a clock that can be fixed. The clock itself is not scaled.
 */
#include "core/app/app_timer.h"

#include "base/bundle.h"
#include "core/app/async.h"
#include "engine/completer.h"

#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace zatra {
namespace {

std::optional<QDateTime> &fixedNow()
{
    static std::optional<QDateTime> now;
    return now;
}

QCoro::Task<> finishFirst(QCoro::Task<> task, engine::Completer<bool> winner)
{
    try {
        co_await task;
    } catch (...) {
        // Caught here so that the winner is still completed: a task that throws counts as ended,
        // and waitAtMost returns true.
        reportUncaughtError(std::current_exception());
    }
    winner.complete(true);
}

QCoro::Task<> timeOut(qint64 ms, engine::Completer<bool> winner)
{
    co_await appDelay(ms);
    winner.complete(false);
}

} // namespace

int scaledMs(qint64 ms)
{
    // Negative delays count as zero; 1500 ms at a scale of 0.01 becomes 15.
    const double scaled = std::round(double(std::max<qint64>(ms, 0)) * platform::timeScale());
    // Capped while still a double, since casting a larger value to int is undefined.
    return int(std::min<double>(scaled, std::numeric_limits<int>::max()));
}

QCoro::Task<> appDelay(qint64 ms) { co_await QCoro::sleepFor(std::chrono::milliseconds(scaledMs(ms))); }

QTimer *makeAppTimer(qint64 ms, QObject *parent, bool singleShot)
{
    auto *timer = new QTimer(parent);
    timer->setInterval(scaledMs(ms));
    timer->setSingleShot(singleShot);
    return timer;
}

QCoro::Task<bool> waitAtMost(QCoro::Task<> task, qint64 ms)
{
    engine::Completer<bool> winner;
    detach(finishFirst(std::move(task), winner));
    // A task that ends without suspending has already completed the winner, so no timeout is
    // started.
    if (!winner.isCompleted()) detach(timeOut(ms, winner));
    const bool first = co_await winner.future();
    co_return first;
}

QDateTime AppClock::now() { return fixedNow() ? *fixedNow() : QDateTime::currentDateTimeUtc(); }

void AppClock::setFixedNow(std::optional<QDateTime> now) { fixedNow() = std::move(now); }

} // namespace zatra
