/*
 * Brings work onto the application object's thread, at once, queued or after a delay, and writes
 * console lines.
 */
#include "main_thread.h"

#include "base/bundle.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cmath>

#include <cstdio>

void runOnMainThread(std::function<void()> work)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return;
    if (QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void afterDelay(int ms, std::function<void()> work)
{
    // A time scale of 0.5 turns 5000 ms into 2500 ms.
    QTimer::singleShot(int(std::lround(double(ms) * platform::timeScale())), QCoreApplication::instance(), std::move(work));
}

void writeConsoleLine(const QString &text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Without the flush a line could sit in the buffer when output goes to a pipe.
    std::fflush(stdout);
}
