#include "job_bless.h"

#include "base/system_root.h"
#include "protocol/helper_protocol.h"
#include "safe_paths.h"
#include "trusted_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launchd {
namespace {

// A helper or core library larger than this is not taken: each is a few MiB,
// and a sparse file of its size would be copied as that much real disk.
constexpr qint64 maxFileBytes = 64 * 1024 * 1024;
// The supervisor notices a new job within a poll turn; this is for a loaded machine.
constexpr int servedWithinMs = 5000;

QString systemError(const QString &what, const QString &path)
{
    return what + QLatin1Char(' ') + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

QString under(const QString &root, const QString &relative) { return QDir::cleanPath(root + QLatin1Char('/') + relative); }

// A test-only seam, set in the environment (which pkexec clears): ZATRA_BLESS_FAULT
// "write:N" fails the n-th file write with ENOSPC, "rename:N" ends the
// process right after the n-th rename, as a full disk or a kill would.
struct FaultSeam {
    int failWrite = 0;
    int endAfterRename = 0;
    int writes = 0;
    int renames = 0;

    static FaultSeam fromEnvironment()
    {
        FaultSeam seam;
        const QList<QByteArray> parts = qgetenv("ZATRA_BLESS_FAULT").split(':');
        if (parts.size() != 2) return seam;
        if (parts[0] == "write") seam.failWrite = parts[1].toInt();
        if (parts[0] == "rename") seam.endAfterRename = parts[1].toInt();
        return seam;
    }
};

// One file of an install, written under a temporary name and not yet in place.
struct StagedFile {
    const SystemFolder *folder = nullptr;
    QString name;
    QByteArray tempName;
    QString tempPath() const { return folder->pathOf(QFile::decodeName(tempName)); }
};

// An install's files: all written first, then renamed into place in the order
// staged, so a failure before the renames leaves everything as it was.
class Staging {
public:
    Staging() : m_seam(FaultSeam::fromEnvironment()) {}
    ~Staging()
    {
        for (const StagedFile &file : m_files) ::unlinkat(file.folder->fd(), file.tempName.constData(), 0);
    }

    // Writes the bytes under a fresh temporary name, finished (owner, mode, on disk).
    std::optional<QString> stage(const SystemFolder &folder, const QString &name, const QByteArray &bytes, mode_t mode);
    const StagedFile &last() const { return m_files.back(); }
    // Renames every staged file into place; a rename never follows a link planted at the name.
    std::optional<QString> commit();

private:
    FaultSeam m_seam;
    std::vector<StagedFile> m_files;
};

std::optional<QString> Staging::stage(const SystemFolder &folder, const QString &name, const QByteArray &bytes, mode_t mode)
{
    const QString path = folder.pathOf(name);
    QByteArray temp;
    const int fd = createTemporary(folder, name, &temp);
    if (fd < 0) return systemError(QStringLiteral("cannot write"), path);
    m_files.push_back(StagedFile{&folder, name, temp});
    const auto fail = [&](const QString &what) {
        const QString why = systemError(what, path);
        ::close(fd);
        return why;
    };
    if (++m_seam.writes == m_seam.failWrite) {
        [[maybe_unused]] const ssize_t half = ::write(fd, bytes.constData(), size_t(bytes.size() / 2));
        errno = ENOSPC;
        return fail(QStringLiteral("cannot write"));
    }
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(QStringLiteral("cannot write"));
        done += n;
    }
    if (::geteuid() == 0 && ::fchown(fd, 0, 0) != 0) return fail(QStringLiteral("cannot give root"));
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(QStringLiteral("cannot finish"));
    ::close(fd);
    return std::nullopt;
}

std::optional<QString> Staging::commit()
{
    while (!m_files.empty()) {
        const StagedFile &file = m_files.front();
        const QByteArray name = QFile::encodeName(file.name);
        if (::renameat(file.folder->fd(), file.tempName.constData(), file.folder->fd(), name.constData()) != 0)
            return systemError(QStringLiteral("cannot move into place"), file.folder->pathOf(file.name));
        m_files.erase(m_files.begin());
        if (++m_seam.renames == m_seam.endAfterRename) ::raise(SIGKILL);
    }
    return std::nullopt;
}

// Folders made here are this process's (root's as root); each one below the
// system root, made now or before, ends with at least mode 0755 whatever the umask.
std::optional<QString> makeFolders(const QString &systemRoot, const QString &relative)
{
    QString made = QDir::cleanPath(systemRoot);
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        made += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(made);
        if (::mkdir(name.constData(), 0755) != 0 && errno != EEXIST) return systemError(QStringLiteral("cannot make"), made);
        const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return systemError(QStringLiteral("cannot open"), made);
        QString error;
        const bool opened = openToAll(fd, &error);
        ::close(fd);
        if (!opened) return error + QLatin1Char(' ') + made;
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

// What an install takes from the bundle, read with the caller's own rights.
struct BundleFiles {
    QByteArray helper;
    // The helper build the bundle's Info.json names; empty when it names none.
    QString carriedBuild;
    // The core library's bytes, when the helper would not trust the bundle's own file.
    std::optional<QByteArray> core;
};

// The whole file open on fd, at most maxBytes.
std::optional<QByteArray> readOpened(const helper::FileHandle &file, const QString &path, QString *error)
{
    QFile reader;
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0 || st.st_size > maxFileBytes
        || !reader.open(file.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        *error = QStringLiteral("cannot read %1 (at most %2 bytes)").arg(path).arg(maxFileBytes);
        return std::nullopt;
    }
    QByteArray bytes = reader.read(maxFileBytes + 1);
    if (bytes.size() > maxFileBytes) {
        *error = QStringLiteral("%1 is over %2 bytes").arg(path).arg(maxFileBytes);
        return std::nullopt;
    }
    return bytes;
}

QString carriedBuildOf(const QByteArray &info)
{
    return QJsonDocument::fromJson(info).object().value(helper_protocol::carriedBuildKey).toString();
}

// The Info.json of a bundle, at most this large.
constexpr qint64 maxInfoBytes = 64 * 1024;

// At the machine's root, what will run as root comes only from the installed
// app, which no one but root can change: never from a bundle the caller owns.
std::optional<QString> readInstalledApp(const BlessRequest &request, const BlessPaths &paths, BundleFiles *files)
{
    if (QDir::cleanPath(request.appBundle) != platform::installedAppBundle())
        return QStringLiteral("at the machine's root a helper is installed only from the installed app, %1")
            .arg(platform::installedAppBundle());
    const helper::TrustedOwners roots{{uid_t(0)}};
    const helper::OpenedFile helperFile = helper::openTrusted(paths.bundleHelper, roots);
    if (!helperFile.file.isOpen()) return QStringLiteral("the installed app's helper cannot be used: ") + helperFile.error;
    QString error;
    auto helperBytes = readOpened(helperFile.file, paths.bundleHelper, &error);
    if (!helperBytes) return error;
    files->helper = std::move(*helperBytes);
    const QString infoPath = request.appBundle + QStringLiteral("/Contents/") + helper_protocol::infoFileInContents;
    const helper::OpenedFile info = helper::openTrusted(infoPath, roots);
    if (info.file.isOpen()) {
        QFile reader;
        if (reader.open(info.file.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            files->carriedBuild = carriedBuildOf(reader.read(maxInfoBytes));
    }
    // The helper loads the installed app's own core library; a present one it would refuse is an install error.
    struct stat st {};
    if (::lstat(QFile::encodeName(paths.bundleCore).constData(), &st) != 0 && errno == ENOENT) return std::nullopt;
    const helper::OpenedFile core = helper::openTrusted(paths.bundleCore, roots);
    if (!core.file.isOpen()) return QStringLiteral("the installed app's core library cannot be used: ") + core.error;
    return std::nullopt;
}

std::optional<QString> readBundle(const BlessRequest &request, const BlessPaths &paths, BundleFiles *files)
{
    if (QDir::cleanPath(request.systemRoot) == platform::machineRoot()) return readInstalledApp(request, paths, files);
    // Root never reads for the caller what the caller could not read.
    const CallerRights rights(request.caller);
    if (!rights.error().isEmpty()) return rights.error();
    QString error;
    auto helperBytes = readWithoutLinks(paths.bundleHelper, maxFileBytes, &error);
    if (!helperBytes) return error;
    files->helper = std::move(*helperBytes);
    QString infoError;
    if (const auto info = readWithoutLinks(request.appBundle + QStringLiteral("/Contents/") + helper_protocol::infoFileInContents,
                                           maxInfoBytes, &infoError))
        files->carriedBuild = carriedBuildOf(*info);
    // The helper loads the bundle's own core library only when it would trust
    // it (root's or the helper user's, on a path no one else can change);
    // otherwise it loads a copy placed here, while the bundle's file still matches it.
    if (helper::openTrusted(paths.bundleCore, helperOwners()).file.isOpen()) return std::nullopt;
    bool missing = false;
    auto coreBytes = readWithoutLinks(paths.bundleCore, maxFileBytes, &error, &missing);
    if (missing) return std::nullopt;
    if (!coreBytes) return error;
    files->core = std::move(*coreBytes);
    return std::nullopt;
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
            {QStringLiteral("systemRoot"), systemRoot},
            {QStringLiteral("version"), version}};
}

std::optional<BlessRequest> BlessRequest::fromJson(const QJsonObject &object)
{
    const QJsonValue caller = object.value(QStringLiteral("caller"));
    BlessRequest request{object.value(QStringLiteral("label")).toString(), object.value(QStringLiteral("appBundle")).toString(),
                         uid_t(caller.toDouble()), object.value(QStringLiteral("systemRoot")).toString(),
                         object.value(QStringLiteral("version")).toString()};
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
      bundleCore(QDir::cleanPath(helper_protocol::coreLibraryOfBundle(request.appBundle)))
{}

std::optional<QString> blessJob(const BlessRequest &request)
{
    if (!request.systemRoot.startsWith(QLatin1Char('/')) || !QDir::isAbsolutePath(request.appBundle)
        || request.label.contains(QLatin1Char('/')) || request.label.startsWith(QLatin1Char('.')))
        return QStringLiteral("the install request names no absolute system root and bundle");
    const BlessPaths paths(request);
    // Read first: a bundle without its helper changes nothing.
    BundleFiles bundle;
    if (const auto failed = readBundle(request, paths, &bundle)) return failed;
    // The administrator approved one build: a bundle carrying another is not what was approved.
    if (!request.version.isEmpty() && bundle.carriedBuild != request.version)
        return QStringLiteral("the bundle carries helper build \"%1\", not the approved %2").arg(bundle.carriedBuild, request.version);

    const bool machineRoot = QDir::cleanPath(request.systemRoot) == platform::machineRoot();
    QString error;
    auto tools = openSystemFolder(request.systemRoot, QStringLiteral("Library/PrivilegedHelperTools"), machineRoot, &error);
    if (!tools) return error;
    auto support =
        openSystemFolder(request.systemRoot, QStringLiteral("Library/Application Support/") + request.label, machineRoot, &error);
    if (!support) return error;
    auto daemons = openSystemFolder(request.systemRoot, QStringLiteral("Library/LaunchDaemons"), machineRoot, &error);
    if (!daemons) return error;
    // var/run is made by the installer and so stays its own, as the host's socket check expects.
    for (const QString &folder : {QStringLiteral("var/run"), QStringLiteral("var/log")}) {
        if (const auto failed = makeFolders(request.systemRoot, folder)) return failed;
    }
    const QString toolName = request.label, coreName = request.label + QStringLiteral(".core.dylib"),
                  jobName = request.label + QStringLiteral(".json"), settingsName = QStringLiteral("settings.json");
    for (const auto &[folder, name] :
         {std::pair{&*tools, toolName}, std::pair{&*tools, coreName}, std::pair{&*daemons, jobName}, std::pair{&*support, settingsName}})
        removeStaleTemporaries(*folder, name);

    // Everything is written before anything is renamed; the settings, what the helper believes, go last.
    Staging staging;
    if (const auto failed = staging.stage(*tools, toolName, bundle.helper, 0544)) return failed;
    if (const auto failed = checkTrusted(staging.last().tempPath())) return failed;
    std::optional<CoreCopy> core;
    if (bundle.core) {
        if (const auto failed = staging.stage(*tools, coreName, *bundle.core, 0444)) return failed;
        if (const auto failed = checkTrusted(staging.last().tempPath())) return failed;
        core = CoreCopy{paths.coreCopy, QCryptographicHash::hash(*bundle.core, QCryptographicHash::Sha256).toHex()};
    }
    if (const auto failed = staging.stage(*daemons, jobName, jobJson(request.label), 0644)) return failed;
    if (const auto failed = staging.stage(*support, settingsName, settingsJson(request, paths.settings, core), 0644)) return failed;
    if (const auto failed = checkTrusted(staging.last().tempPath())) return failed;
    if (const auto failed = staging.commit()) return failed;
    if (!waitForSocket(paths.socket)) return QStringLiteral("the job was installed, but no launchd serves it (is zatra-launchd running?)");
    return std::nullopt;
}

} // namespace launchd
