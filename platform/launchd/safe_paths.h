#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include <sys/types.h>

namespace launchd {

// Takes on a user's gid, groups and uid for file access (setgroups, then
// setfsgid and setfsuid) until destroyed, when root's come back. Only root
// can switch; for anyone else, and for the caller root, it does nothing, as
// that process already reads with its own rights.
class CallerRights {
public:
    explicit CallerRights(uid_t caller);
    ~CallerRights();
    CallerRights(const CallerRights &) = delete;
    CallerRights &operator=(const CallerRights &) = delete;

    // Why the switch failed; empty when file access now has the caller's rights.
    QString error() const { return m_error; }

private:
    bool m_switched = false;
    std::vector<gid_t> m_savedGroups;
    QString m_error;
};

// The whole regular file at an absolute path: every folder from "/" is opened
// without following a link, the file itself without following one and without
// blocking (a FIFO answers at once), and it must be a regular file of at most
// maxBytes. None with the reason otherwise; missing tells a file that is not there.
std::optional<QByteArray> readWithoutLinks(const QString &path, qint64 maxBytes, QString *error, bool *missing = nullptr);

// A folder an install writes into, open for the *at calls.
class SystemFolder {
public:
    SystemFolder() = default;
    SystemFolder(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}
    ~SystemFolder();
    SystemFolder(SystemFolder &&other) noexcept;
    SystemFolder &operator=(SystemFolder &&other) noexcept;
    SystemFolder(const SystemFolder &) = delete;
    SystemFolder &operator=(const SystemFolder &) = delete;

    int fd() const { return m_fd; }
    QString path() const { return m_path; }
    QString pathOf(const QString &name) const { return m_path + QLatin1Char('/') + name; }

private:
    int m_fd = -1;
    QString m_path;
};

// Opens <systemRoot>/<relative>, making missing folders, folder by folder from
// "/" without following a link; each folder below the system root ends with at
// least mode 0755 (see openToAll). The folders above the system root
// must be root's (or this process's user's) and writable by no one else (a sticky one such as /tmp may
// be); the system root and every folder below it must belong to root (at the
// machine's root) or, under another system root, to root or the system
// root's owner, and be writable by no one else.
std::optional<SystemFolder> openSystemFolder(const QString &systemRoot, const QString &relative, bool machineRoot, QString *error);

// Gives the folder open on the descriptor read and search rights for all
// (mode | 0755) when this process's user owns it and they are missing; false
// with the reason when that fails. Folders of other owners are left as they are.
bool openToAll(int folder, QString *error);

// Files <name>.XXXXXX that an install killed before its renames left in the folder; removed, never followed.
void removeStaleTemporaries(const SystemFolder &folder, const QString &name);

// A fresh temporary name beside name in the folder, opened for writing (mode 0600, never through a link).
int createTemporary(const SystemFolder &folder, const QString &name, QByteArray *tempName);

} // namespace launchd
