#include "job_bless.h"

#include "trusted_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launchd {
namespace {

// A helper or core library larger than this is not taken.
constexpr qint64 maxFileBytes = 256 * 1024 * 1024;
// The supervisor notices a new job within a poll turn; this is for a loaded machine.
constexpr int servedWithinMs = 5000;

QString systemError(const QString &what, const QString &path)
{
    return what + QLatin1Char(' ') + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

QString under(const QString &root, const QString &relative) { return QDir::cleanPath(root + QLatin1Char('/') + relative); }

// The whole regular file, read without following a link at its last step.
std::optional<QByteArray> readRegular(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        *error = systemError(QStringLiteral("cannot read"), path);
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    QFile file;
    if (!S_ISREG(st.st_mode) || st.st_size > maxFileBytes || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = path + QStringLiteral(": not a regular file of at most 256 MiB");
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (bytes.size() != st.st_size) {
        *error = path + QStringLiteral(": read short");
        return std::nullopt;
    }
    return bytes;
}

// Writes under a fresh temporary name beside the target and renames it over
// the target: a reader sees the old file or the whole new one, and a link
// planted at the name is replaced, not followed.
std::optional<QString> placeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return systemError(QStringLiteral("cannot write"), path);
    const auto fail = [&](const QString &what) {
        const QString why = systemError(what, path);
        ::close(fd);
        ::unlink(temp.constData());
        return why;
    };
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(QStringLiteral("cannot write"));
        done += n;
    }
    if (::geteuid() == 0 && ::fchown(fd, 0, 0) != 0) return fail(QStringLiteral("cannot give root"));
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(QStringLiteral("cannot finish"));
    ::close(fd);
    if (::rename(temp.constData(), target.constData()) != 0) {
        const QString why = systemError(QStringLiteral("cannot move into place"), path);
        ::unlink(temp.constData());
        return why;
    }
    return std::nullopt;
}

// Folders made here are this process's (root's as root), mode 0755; existing ones are left as they are.
std::optional<QString> makeFolders(const QString &path)
{
    QString made;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        made += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(made);
        if (::mkdir(name.constData(), 0755) == 0 || errno == EEXIST) continue;
        return systemError(QStringLiteral("cannot make"), made);
    }
    return std::nullopt;
}

helper::TrustedOwners helperOwners() { return helper::TrustedOwners{{uid_t(0), ::geteuid()}}; }

// What the helper will check, checked now: a file it would refuse is an install error.
std::optional<QString> checkTrusted(const QString &path)
{
    const helper::OpenedFile opened = helper::openTrusted(path, helperOwners());
    if (opened.file.isOpen()) return std::nullopt;
    return QStringLiteral("the helper would not trust what was installed: ") + opened.error;
}

// The settings the helper had, when it could trust them: their allowed users are kept.
QJsonObject previousSettings(const QString &path)
{
    const helper::OpenedFile opened = helper::openTrusted(path, helperOwners());
    QFile file;
    if (!opened.file.isOpen() || !file.open(opened.file.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return {};
    return QJsonDocument::fromJson(file.read(64 * 1024)).object();
}

struct CoreCopy {
    QString path;
    QByteArray sha256;
};

// The helper loads the bundle's own core library only when it would trust it
// (root's or the helper user's, on a path no one else can change); otherwise
// it loads a copy placed here, while the bundle's file still matches it.
std::optional<QString> placeCoreCopy(const BlessPaths &paths, std::optional<CoreCopy> *placed)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(paths.bundleCore).constData(), &st) != 0 && errno == ENOENT) return std::nullopt;
    if (helper::openTrusted(paths.bundleCore, helperOwners()).file.isOpen()) return std::nullopt;
    QString error;
    const auto bytes = readRegular(paths.bundleCore, &error);
    if (!bytes) return error;
    if (const auto failed = placeFile(paths.coreCopy, *bytes, 0444)) return failed;
    *placed = CoreCopy{paths.coreCopy, QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex()};
    return checkTrusted(paths.coreCopy);
}

QByteArray settingsJson(const BlessRequest &request, const QString &settingsPath, const std::optional<CoreCopy> &core)
{
    QJsonObject settings = previousSettings(settingsPath);
    QJsonArray users;
    for (const QJsonValue &user : settings.value(QStringLiteral("allowedUsers")).toArray()) {
        if (user.isDouble() && user.toDouble() != double(request.caller)) users.append(user);
    }
    if (request.caller != 0) users.append(double(request.caller));
    settings.insert(QStringLiteral("allowedUsers"), users);
    settings.insert(QStringLiteral("appBundle"), QDir::cleanPath(request.appBundle));
    if (core) {
        settings.insert(QStringLiteral("coreCopy"), core->path);
        settings.insert(QStringLiteral("coreSha256"), QString::fromLatin1(core->sha256));
    } else {
        settings.remove(QStringLiteral("coreCopy"));
        settings.remove(QStringLiteral("coreSha256"));
    }
    return QJsonDocument(settings).toJson();
}

QByteArray jobJson(const QString &label)
{
    const QString log = QStringLiteral("/var/log/") + label + QStringLiteral(".log");
    return QJsonDocument(QJsonObject{{QStringLiteral("Label"), label},
                                     {QStringLiteral("Program"), QStringLiteral("/Library/PrivilegedHelperTools/") + label},
                                     {QStringLiteral("MachServices"), QJsonObject{{label, true}}},
                                     {QStringLiteral("StandardOutPath"), log},
                                     {QStringLiteral("StandardErrorPath"), log}})
        .toJson();
}

bool waitForSocket(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    struct stat st {};
    while (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        if (timer.elapsed() > servedWithinMs) return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace

QJsonObject BlessRequest::toJson() const
{
    return {{QStringLiteral("label"), label},
            {QStringLiteral("appBundle"), appBundle},
            {QStringLiteral("caller"), double(caller)},
            {QStringLiteral("systemRoot"), systemRoot}};
}

std::optional<BlessRequest> BlessRequest::fromJson(const QJsonObject &object)
{
    const QJsonValue caller = object.value(QStringLiteral("caller"));
    BlessRequest request{object.value(QStringLiteral("label")).toString(), object.value(QStringLiteral("appBundle")).toString(),
                         uid_t(caller.toDouble()), object.value(QStringLiteral("systemRoot")).toString()};
    if (request.label.isEmpty() || request.appBundle.isEmpty() || request.systemRoot.isEmpty() || !caller.isDouble()
        || caller.toDouble() < 0)
        return std::nullopt;
    return request;
}

BlessPaths::BlessPaths(const BlessRequest &request)
    : tool(under(request.systemRoot, QStringLiteral("Library/PrivilegedHelperTools/") + request.label)),
      coreCopy(tool + QStringLiteral(".core.dylib")),
      settings(
          under(request.systemRoot, QStringLiteral("Library/Application Support/") + request.label + QStringLiteral("/settings.json"))),
      job(under(request.systemRoot, QStringLiteral("Library/LaunchDaemons/") + request.label + QStringLiteral(".json"))),
      socket(under(request.systemRoot, QStringLiteral("var/run/") + request.label + QStringLiteral(".sock"))),
      bundleHelper(QDir::cleanPath(request.appBundle + QStringLiteral("/Contents/Library/LaunchServices/") + request.label)),
      bundleCore(QDir::cleanPath(request.appBundle + QStringLiteral("/Contents/Frameworks/core.dylib")))
{}

std::optional<QString> blessJob(const BlessRequest &request)
{
    if (!request.systemRoot.startsWith(QLatin1Char('/')) || !QDir::isAbsolutePath(request.appBundle)
        || request.label.contains(QLatin1Char('/')))
        return QStringLiteral("the install request names no absolute system root and bundle");
    const BlessPaths paths(request);
    // Read first: a bundle without its helper changes nothing.
    QString error;
    const auto helperBytes = readRegular(paths.bundleHelper, &error);
    if (!helperBytes) return error;
    // var/run is made by the installer and so stays its own, as the host's socket check expects.
    for (const QString &folder : {QFileInfo(paths.tool).path(), QFileInfo(paths.settings).path(), QFileInfo(paths.job).path(),
                                  QFileInfo(paths.socket).path(), under(request.systemRoot, QStringLiteral("var/log"))}) {
        if (const auto failed = makeFolders(folder)) return failed;
    }
    if (const auto failed = placeFile(paths.tool, *helperBytes, 0544)) return failed;
    if (const auto failed = checkTrusted(paths.tool)) return failed;
    std::optional<CoreCopy> core;
    if (const auto failed = placeCoreCopy(paths, &core)) return failed;
    if (const auto failed = placeFile(paths.settings, settingsJson(request, paths.settings, core), 0644)) return failed;
    if (const auto failed = checkTrusted(paths.settings)) return failed;
    if (const auto failed = placeFile(paths.job, jobJson(request.label), 0644)) return failed;
    if (!waitForSocket(paths.socket)) return QStringLiteral("the job was installed, but no launchd serves it (is zatra-launchd running?)");
    return std::nullopt;
}

} // namespace launchd
