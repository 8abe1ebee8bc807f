/*
 * Opens files so that the checks and the later reads concern the same object. openTrusted walks
 * from the root folder one name at a time, holding a descriptor for each folder and checking it
 * before opening the next name inside it. openRegular skips the walk and the owner checks. Both
 * hand back either an open FileHandle or an error text, and sha256Hex can digest such a
 * descriptor.
 */
#include "trusted_file.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace helper {
namespace {

QString why(const QString &path, const QString &problem) { return path + QStringLiteral(": ") + problem; }

// Reads errno, so it must be called before another system call can change it.
QString systemError(const QString &path) { return why(path, QString::fromLocal8Bit(std::strerror(errno))); }

// Empty when the entry may stand on a trusted path; folders may be sticky and writable by others.
QString checkEntry(const struct stat &st, const QString &path, const TrustedOwners &owners, bool folder)
{
    if (!owners.uids.contains(st.st_uid))
        return why(path, QStringLiteral("owned by uid %1, not by root or the helper's user").arg(st.st_uid));
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // The sticky bit excuses folders only: a root-owned folder of mode 1777 passes, while one of
    // mode 0775 or a file of mode 1666 is refused.
    if (othersWrite && !(folder && (st.st_mode & S_ISVTX))) return why(path, QStringLiteral("writable by others"));
    return {};
}

} // namespace

// When the helper runs as root the two uids are the same and the set holds one entry.
TrustedOwners TrustedOwners::ofThisProcess() { return TrustedOwners{{uid_t(0), ::geteuid()}}; }

FileHandle::~FileHandle()
{
    if (m_fd >= 0) ::close(m_fd);
}

// Closes the descriptor held so far, then leaves the source at -1 so that only one handle closes
// the new one. The walk in openTrusted relies on this to let go of each parent folder.
FileHandle &FileHandle::operator=(FileHandle &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

OpenedFile openTrusted(const QString &path, const TrustedOwners &owners)
{
    OpenedFile result;
    if (!path.startsWith(QLatin1Char('/'))) {
        result.error = why(path, QStringLiteral("not an absolute path"));
        return result;
    }
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A ".." would lead the walk back out of the folder just checked; a bare "/" names no file.
    if (parts.isEmpty() || parts.contains(QStringLiteral(".."))) {
        result.error = why(path, QStringLiteral("not a plain path to a file"));
        return result;
    }
    FileHandle folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    QString walked = QStringLiteral("/");
    // For "/a/b" the first round checks "/" and opens "a" as a folder; the second checks "/a" and
    // opens "b" as the file. The last part always returns, so the loop needs no end condition.
    for (qsizetype i = 0;; ++i) {
        struct stat st {};
        if (!folder.isOpen() || ::fstat(folder.fd(), &st) != 0) {
            result.error = systemError(walked);
            return result;
        }
        if (const QString problem = checkEntry(st, walked, owners, true); !problem.isEmpty()) {
            result.error = problem;
            return result;
        }
        const QByteArray name = QFile::encodeName(parts[i]);
        walked = (i == 0 ? QString() : walked) + QLatin1Char('/') + parts[i];
        if (i + 1 < parts.size()) {
            // With O_DIRECTORY a link is refused (ENOTDIR) rather than opened as itself.
            folder = FileHandle(::openat(folder.fd(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!folder.isOpen()) {
                result.error = errno == ENOTDIR ? why(walked, QStringLiteral("a link or not a folder")) : systemError(walked);
                return result;
            }
            continue;
        }
        // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular file check then
        // refuses.
        FileHandle file(::openat(folder.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.isOpen()) {
            result.error = errno == ELOOP ? why(walked, QStringLiteral("a link")) : systemError(walked);
            return result;
        }
        if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
            result.error = why(walked, QStringLiteral("not a regular file"));
            return result;
        }
        if (const QString problem = checkEntry(st, walked, owners, false); !problem.isEmpty()) {
            result.error = problem;
            return result;
        }
        result.file = std::move(file);
        return result;
    }
}

// Links in the folders above are followed here, and neither owner nor mode is looked at.
OpenedFile openRegular(const QString &path)
{
    OpenedFile result;
    FileHandle file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.isOpen()) result.error = errno == ELOOP ? why(path, QStringLiteral("a link")) : systemError(path);
    else if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) result.error = why(path, QStringLiteral("not a regular file"));
    else result.file = std::move(file);
    return result;
}

std::optional<QByteArray> sha256Hex(int fd, qint64 maxBytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    qint64 total = 0;
    for (off_t offset = 0;;) {
        // pread leaves the descriptor's own position alone, so a later reader still begins where
        // it would have.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        total += got;
        // Counting the bytes read bounds a file that grows meanwhile. Exactly maxBytes is
        // accepted; one byte more is not.
        if (total > maxBytes) return std::nullopt;
        hash.addData(QByteArrayView(buffer, got));
        offset += got;
    }
    return hash.result().toHex();
}

} // namespace helper
