/*
 * Writes start-up moments to a descriptor the environment names. A frame's moment sends a display
 * probe, then awaits it on the calling thread or a second one; both paths end in markStartMoment,
 * whose lock guards the set of names already written.
 */
#include "engine/start_marks.h"

#include "engine/display_sync.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMutex>
#include <QSet>
#include <QtGlobal>

#include <future>
#include <memory>

#include <unistd.h>

namespace engine {

namespace {

int markFd()
{
    static const int fd = [] {
        bool ok = false;
        const int value = qEnvironmentVariableIntValue("ZATRA_ENGINE_MARK_FD", &ok);
        // Descriptors 0 to 2 are refused, as are unset or non-numeric values; -1 turns marking
        // off.
        return ok && value >= 3 ? value : -1;
    }();
    return fd;
}

} // namespace

void markStartMoment(const char *name)
{
    const int fd = markFd();
    if (fd < 0) return;
    static QMutex lock;
    static QSet<QByteArray> written;
    const QMutexLocker locked(&lock);
    if (written.contains(name)) return;
    written.insert(name);
    QByteArray line(name);
    line.append('\n');
    const ssize_t count = ::write(fd, line.constData(), size_t(line.size()));
    (void)count;
}

void markFrameMoment(const char *name, FrameMark how)
{
    if (markFd() < 0) return;
    const DisplayProbe probe = DisplayProbe::send();
    if (how == FrameMark::waitHere) {
        probe.await();
        markStartMoment(name);
        return;
    }
    // Waited for beside the app, and ended before the display connection goes.
    auto waiting = std::make_shared<std::future<void>>(std::async(std::launch::async, [probe, name] {
        // The thread reads name later, so the pointer must outlive this call, as a string literal
        // does.
        probe.await();
        markStartMoment(name);
    }));
    // Without an app, the last reference goes on return, and the std::async future's destructor
    // blocks until the thread ends.
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [waiting] { waiting->wait(); });
}

} // namespace engine
