#include "helper_log.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace helper {
namespace {

bool isControl(char16_t c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029; }

// Gives the bytes written.
qint64 writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written <= 0) break;
        done += written;
    }
    return done;
}

// The file's size, or -1 when the descriptor is no regular file (a pipe, a terminal: nothing to rotate).
qint64 fileSize(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
}

} // namespace

HelperLog::HelperLog(int fd, qint64 maxBytes) : m_fd(fd), m_maxBytes(maxBytes), m_size(fileSize(fd)) {}

QString HelperLog::escaped(const QString &line)
{
    QString out;
    out.reserve(line.size());
    for (const QChar c : line) {
        if (isControl(c.unicode())) out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        else out += c;
    }
    return out;
}

void HelperLog::write(const QString &line)
{
    const QByteArray bytes = escaped(line).toUtf8() + '\n';
    // The size is counted here, so a line costs one write; the file is asked
    // only near the limit, since standard error may share it.
    if (m_size >= 0 && m_size + bytes.size() > m_maxBytes) {
        m_size = fileSize(m_fd);
        if (m_size >= 0 && m_size + bytes.size() > m_maxBytes) rotate();
    }
    const qint64 written = writeAll(m_fd, bytes);
    if (m_size >= 0) m_size += written;
}

void HelperLog::rotate()
{
    struct stat before {};
    char target[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + QByteArray::number(m_fd)).constData(), target, sizeof target - 1);
    if (length > 0 && ::fstat(m_fd, &before) == 0) {
        const QByteArray path(target, length);
        const QByteArray older = path + ".1";
        // rename never follows a link; the new file is made, never opened through one.
        if (::rename(path.constData(), older.constData()) == 0) {
            const int fresh =
                ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, before.st_mode & 0777);
            if (fresh >= 0) {
                // Standard error goes to the same file when launchd sent it there.
                struct stat error {};
                const bool errorToo = m_fd != STDERR_FILENO && ::fstat(STDERR_FILENO, &error) == 0 && error.st_dev == before.st_dev
                                      && error.st_ino == before.st_ino;
                ::dup2(fresh, m_fd);
                if (errorToo) ::dup2(fresh, STDERR_FILENO);
                ::close(fresh);
                m_size = 0;
                return;
            }
        }
    }
    // Cannot move it aside: start the same file over rather than grow without end.
    ::ftruncate(m_fd, 0);
    m_size = 0;
}

} // namespace helper
