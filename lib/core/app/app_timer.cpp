#include "core/app/app_timer.h"

#include "base/bundle.h"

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

} // namespace

int scaledMs(qint64 ms)
{
    const double scaled = std::round(double(std::max<qint64>(ms, 0)) * platform::timeScale());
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

QDateTime AppClock::now() { return fixedNow() ? *fixedNow() : QDateTime::currentDateTimeUtc(); }

void AppClock::setFixedNow(std::optional<QDateTime> now) { fixedNow() = std::move(now); }

} // namespace zatra
