#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace helper {

// The owners whose files the helper may read or load: root and the helper's
// own user (where the helper runs as the bundle's owner, that owner counts as root).
struct TrustedOwners {
    QSet<uid_t> uids;
    static TrustedOwners ofThisProcess();
};

// An open descriptor, closed with its owner.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle();
    FileHandle(FileHandle &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileHandle &operator=(FileHandle &&other) noexcept;
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A file opened for reading, or why it was not.
struct OpenedFile {
    FileHandle file;
    QString error;
};

// Opens a regular file only when it and every folder above it are owned by a
// trusted owner and writable by no one else; a sticky folder (such as /tmp)
// may be writable by others, as its trusted entry cannot be swapped. No link
// is followed anywhere on the path, so what was checked is what is open.
OpenedFile openTrusted(const QString &path, const TrustedOwners &owners);

// Opens a regular file without following a link at its last step, for
// reading what is only compared, never loaded or believed.
OpenedFile openRegular(const QString &path);

// The SHA-256 of what the descriptor holds from its start, as lower-case hex;
// none when it cannot be read or is larger than maxBytes.
std::optional<QByteArray> sha256Hex(int fd, qint64 maxBytes);

} // namespace helper
