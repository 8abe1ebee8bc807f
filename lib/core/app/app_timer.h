#pragma once

#include <QDateTime>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>

class QTimer;

namespace zatra {

// Every delay of the app goes through here, scaled by ZATRA_TIME_SCALE, so
// tests of long rules run in milliseconds.
int scaledMs(qint64 ms);
QCoro::Task<> appDelay(qint64 ms);
// A timer with the scaled interval; owned by parent.
QTimer *makeAppTimer(qint64 ms, QObject *parent, bool singleShot = false);
// Waits for task, but no longer than ms (scaled): true when the task ended
// first. The task goes on either way; what it throws reaches the
// uncaught-error handler.
QCoro::Task<bool> waitAtMost(QCoro::Task<> task, qint64 ms);

// The app's clock; tests may fix it.
class AppClock {
public:
    static QDateTime now();
    static void setFixedNow(std::optional<QDateTime> now);
};

} // namespace zatra
