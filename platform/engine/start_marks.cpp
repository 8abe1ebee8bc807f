#include "engine/start_marks.h"

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QtGlobal>

#include <unistd.h>

namespace engine {

void markStartMoment(const char *name)
{
    static const int fd = [] {
        bool ok = false;
        const int value = qEnvironmentVariableIntValue("ZATRA_ENGINE_MARK_FD", &ok);
        return ok && value >= 3 ? value : -1;
    }();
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

} // namespace engine
