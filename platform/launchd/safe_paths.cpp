/*
 * Reaches files and folders one name at a time on open descriptors, so a link in the path is
 * refused instead of followed. plainParts splits a path, and readWithoutLinks and openSystemFolder
 * walk the names with openFolderAt, keeping the parent open while the next name is opened below
 * it. openSystemFolder also checks owner and mode of a folder before it steps further, and the
 * SystemFolder it returns is what removeStaleTemporaries and createTemporary work in. CallerRights
 * stands apart: while one exists, file access on its thread is checked as another user's.
 */
#include "safe_paths.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launchd {
namespace {

// Reads errno, so it has to be called before anything else can overwrite the failed call's value.
QString systemError(const QString &what, const QString &path)
{
    return what + QLatin1Char(' ') + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// An absolute path without "." or ".." steps, as its names.
std::optional<QStringList> plainParts(const QString &path, QString *error)
{
    // Empty names are dropped: "/a//b/" gives a and b, and "/" gives an empty list, which is a
    // valid result here and not an error.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!path.startsWith(QLatin1Char('/')) || parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral("."))) {
        *error = path + QStringLiteral(": not a plain absolute path");
        return std::nullopt;
    }
    return parts;
}

// One step down without following a link: a link, or anything but a folder, is refused.
int openFolderAt(int parent, const QString &name, const QString &walked, QString *error)
{
    // O_NOFOLLOW covers only the last name of a path, which is why each call gets a single name
    // and the parent's descriptor. A link can come back as ENOTDIR or ELOOP, so both give the same
    // message.
    const int fd = ::openat(parent, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        *error = errno == ENOTDIR || errno == ELOOP ? walked + QStringLiteral(": a link or not a folder")
                                                    : systemError(QStringLiteral("cannot open"), walked);
    return fd;
}

// The group counts as others too: 0775 is refused for its group write bit, 0755 passes.
bool othersMayWrite(const struct stat &st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::vector<gid_t> groupsOf(const struct passwd &user)
{
    // Room for 64 groups at first. For a user in 70 the first call fails and sets count to 70, and
    // the second call fills the enlarged list; for a user in 3 the last resize trims the list to
    // 3.
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        ::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count);
    }
    groups.resize(size_t(std::max(count, 0)));
    return groups;
}

} // namespace

// The effective uid stays 0, which is what lets the destructor switch back. setfsuid and setfsgid
// act on the calling thread alone, so the file access and the destruction belong on the thread
// that made the object. A failure is only recorded, so error() must be asked before any file is
// opened.
CallerRights::CallerRights(uid_t caller)
{
    if (::geteuid() != 0 || caller == 0) return;
    struct passwd entry {};
    struct passwd *user = nullptr;
    char buffer[16 * 1024];
    // A uid without an account gets no group but the one of nobody.
    gid_t gid = 65534;
    // Stays empty for a uid without an account, so setgroups then drops root's extra groups and
    // adds none.
    std::vector<gid_t> groups;
    if (::getpwuid_r(caller, &entry, buffer, sizeof buffer, &user) == 0 && user) {
        gid = user->pw_gid;
        groups = groupsOf(*user);
    }
    // With size 0 getgroups only reports how many groups there are.
    const int saved = ::getgroups(0, nullptr);
    m_savedGroups.resize(size_t(std::max(saved, 0)));
    if (saved > 0) ::getgroups(saved, m_savedGroups.data());
    // Set before the first change, so the destructor restores root's ids even when a later step
    // fails.
    m_switched = true;
    if (::setgroups(groups.size(), groups.data()) != 0) m_error = QStringLiteral("cannot take on the groups of uid %1").arg(caller);
    ::setfsgid(gid);
    ::setfsuid(caller);
    // setfsuid and setfsgid give no error: asking again with an impossible id reports the current one.
    if (::setfsuid(uid_t(-1)) != int(caller) || ::setfsgid(gid_t(-1)) != int(gid))
        m_error = QStringLiteral("cannot take on the rights of uid %1").arg(caller);
}

CallerRights::~CallerRights()
{
    if (!m_switched) return;
    ::setfsuid(0);
    ::setfsgid(0);
    ::setgroups(m_savedGroups.size(), m_savedGroups.data());
}

std::optional<QByteArray> readWithoutLinks(const QString &path, qint64 maxBytes, QString *error, bool *missing)
{
    if (missing) *missing = false;
    const auto parts = plainParts(path, error);
    // "/" passes plainParts but has no last name to open as a file.
    if (!parts || parts->isEmpty()) return std::nullopt;
    int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString walked;
    // Stops one short of the end, as the last name is the file. For /etc/app/jobs it opens etc,
    // then app, and leaves jobs to the openat below. Each parent is closed once its child is open,
    // so two descriptors are held at most.
    for (qsizetype i = 0; i + 1 < parts->size() && folder >= 0; ++i) {
        walked += QLatin1Char('/') + parts->at(i);
        const int next = openFolderAt(folder, parts->at(i), walked, error);
        if (next < 0 && errno == ENOENT && missing) *missing = true;
        ::close(folder);
        folder = next;
    }
    if (folder < 0) return std::nullopt;
    const int fd = ::openat(folder, QFile::encodeName(parts->last()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Kept because close may change errno, which decides between missing, a link and other
    // failures.
    const int openError = errno;
    ::close(folder);
    if (fd < 0) {
        errno = openError;
        if (errno == ENOENT && missing) *missing = true;
        *error = errno == ELOOP ? path + QStringLiteral(": a link") : systemError(QStringLiteral("cannot read"), path);
        return std::nullopt;
    }
    QFile file;
    struct stat st {};
    // The checks use the open descriptor, so they hold for the very file that is read. A
    // successful open hands the descriptor to file, which closes it on return; the close below
    // serves the cases where that has not happened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = path + QStringLiteral(": not a regular file of at most %1 MiB").arg(maxBytes / (1024 * 1024));
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // A file that grew or shrank since fstat gives a different size and is refused, not returned
    // in part.
    if (bytes.size() != st.st_size) {
        *error = path + QStringLiteral(": read short");
        return std::nullopt;
    }
    return bytes;
}

SystemFolder::~SystemFolder()
{
    if (m_fd >= 0) ::close(m_fd);
}

// The source gives up its descriptor (-1), so exactly one of the two closes it.
SystemFolder::SystemFolder(SystemFolder &&other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) { other.m_fd = -1; }

SystemFolder &SystemFolder::operator=(SystemFolder &&other) noexcept
{
    // Without this test, assigning a folder to itself would close the descriptor it is about to
    // keep.
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

// Only the descriptor is known here, so the reason ends without a path and openSystemFolder
// appends it.
bool openToAll(int folder, QString *error)
{
    struct stat st {};
    if (::fstat(folder, &st) != 0) {
        *error = QStringLiteral("cannot read the mode of");
        return false;
    }
    // Every user's app must see the helper and reach its socket, whatever the umask was at this or an earlier install.
    if (st.st_uid != ::geteuid() || (st.st_mode & 0755) == 0755) return true;
    // Adds bits and takes none away: 0700 becomes 0755 and 02750 becomes 02755. The mask strips
    // the file type from st_mode.
    if (::fchmod(folder, (st.st_mode & 07777) | 0755) == 0) return true;
    *error = QStringLiteral("cannot open to all users");
    return false;
}

std::optional<SystemFolder> openSystemFolder(const QString &systemRoot, const QString &relative, bool machineRoot, QString *error)
{
    const auto rootParts = plainParts(systemRoot, error);
    const auto below = plainParts(QLatin1Char('/') + relative, error);
    if (!rootParts || !below) return std::nullopt;
    SystemFolder folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), QString());
    uid_t rootOwner = 0;
    // With root /tmp/r and relative usr/lib the names are tmp, r, usr, lib. Round i checks the
    // folder reached so far and then opens name i: rounds 0 and 1 check / and /tmp, round 2 checks
    // the system root itself, and round 4 checks lib and returns it. Names before the system root
    // are not made, so the root must already exist.
    const QStringList parts = *rootParts + *below;
    for (qsizetype i = 0;; ++i) {
        const QString walked = folder.path().isEmpty() ? QStringLiteral("/") : folder.path();
        struct stat st {};
        if (folder.fd() < 0 || ::fstat(folder.fd(), &st) != 0) {
            *error = systemError(QStringLiteral("cannot open"), walked);
            return std::nullopt;
        }
        const bool aboveRoot = i < rootParts->size();
        // Set in the round that reaches the system root, before the owner test below uses it for
        // that folder and those under it.
        if (i == rootParts->size()) rootOwner = machineRoot ? 0 : st.st_uid;
        // Above the root, this process's own folders are as good as root's: it could write there anyway.
        const bool ownerAllowed = st.st_uid == 0 || (aboveRoot ? st.st_uid == ::geteuid() : st.st_uid == rootOwner);
        if (!ownerAllowed) {
            *error = walked + QStringLiteral(": owned by uid %1, not by root or the system root's owner").arg(st.st_uid);
            return std::nullopt;
        }
        // In a sticky folder such as /tmp (1777) users cannot rename or remove each other's
        // entries, so it is accepted above the system root. Below it the bit makes no difference.
        if (othersMayWrite(st) && !(aboveRoot && (st.st_mode & S_ISVTX))) {
            *error = walked + QStringLiteral(": writable by others");
            return std::nullopt;
        }
        // Comes after the checks, so the last folder has passed them as well.
        if (i == parts.size()) return folder;
        const QByteArray name = QFile::encodeName(parts[i]);
        // Made by this process, so root's as root; a name already there is opened and checked like the rest.
        if (!aboveRoot && ::mkdirat(folder.fd(), name.constData(), 0755) != 0 && errno != EEXIST) {
            *error = systemError(QStringLiteral("cannot make"), walked + QLatin1Char('/') + parts[i]);
            return std::nullopt;
        }
        QString stepError;
        const QString next = (folder.path()) + QLatin1Char('/') + parts[i];
        const int fd = openFolderAt(folder.fd(), parts[i], next, &stepError);
        if (fd < 0) {
            *error = stepError;
            return std::nullopt;
        }
        // The move assignment closes the parent, so this has to wait until the child is open.
        folder = SystemFolder(fd, next);
        if (!aboveRoot && !openToAll(folder.fd(), &stepError)) {
            *error = stepError + QLatin1Char(' ') + next;
            return std::nullopt;
        }
    }
}

void removeStaleTemporaries(const SystemFolder &folder, const QString &name)
{
    // Opens the folder a second time because closedir closes the descriptor it was given, and
    // folder must keep its own.
    const int listed = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0) ::close(listed);
        return;
    }
    const QByteArray prefix = QFile::encodeName(name) + '.';
    // Matches what createTemporary makes: for the name app, "app.Ab3xY9" is 4 + 6 characters long
    // and fits, while "app.service" is too long.
    const auto isTemporary = [&prefix](const char *entry) {
        const size_t length = std::strlen(entry);
        if (length != size_t(prefix.size()) + 6 || std::strncmp(entry, prefix.constData(), size_t(prefix.size())) != 0) return false;
        for (size_t i = size_t(prefix.size()); i < length; ++i) {
            if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
        }
        return true;
    };
    // Names are gathered first so that the folder does not change while readdir is going through
    // it.
    std::vector<QByteArray> stale;
    while (const dirent *entry = ::readdir(entries)) {
        if (isTemporary(entry->d_name)) stale.emplace_back(entry->d_name);
    }
    ::closedir(entries);
    for (const QByteArray &entry : stale) ::unlinkat(folder.fd(), entry.constData(), 0);
}

// The caller owns the returned descriptor. On -1 tempName is untouched and errno tells why.
int createTemporary(const SystemFolder &folder, const QString &name, QByteArray *tempName)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray candidate = QFile::encodeName(name) + '.';
        // sizeof counts the closing null, so 63 - 1 gives indexes 0 to 61.
        for (int i = 0; i < 6; ++i) candidate += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
        // O_EXCL makes the call fail for a name already there, a link included, so an existing
        // file is not opened or cut short.
        const int fd = ::openat(folder.fd(), candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *tempName = candidate;
            return fd;
        }
        // Only a taken name is worth another draw; a full disk or missing rights would fail again.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

} // namespace launchd
