#include "support/helper_root.h"

#include "job_bless.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace zatra::test {
namespace {

const QString label = QStringLiteral("com.orvanta.app.helper");

// Makes the parent folder first and replaces an existing file. An empty object still succeeds, as
// its JSON text has braces to write.
bool writeJson(const QString &path, const QJsonObject &object)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(QJsonDocument(object).toJson()) > 0;
}

// The predicate is checked before the clock, so a condition that already holds succeeds even with
// a timeout of 0. The deadline is only looked at between checks, so a slow predicate can overrun
// it.
bool waitFor(const std::function<bool()> &predicate, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs) return false;
        // Keeps the caller's event loop turning: replies reach it queued.
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Keeps the poll from using a whole core, also when there is no event loop to turn.
        QThread::msleep(5);
    }
    return true;
}

} // namespace

HelperRoot::HelperRoot(const QString &buildDir, Options options) : m_buildDir(buildDir), m_options(std::move(options)) {}

HelperRoot::~HelperRoot()
{
    if (m_launchd.state() == QProcess::NotRunning) return;
    // The supervisor stops the helper it started.
    m_launchd.terminate();
    // SIGKILL is only for a supervisor that ignored SIGTERM for 5 seconds. The wait after it reaps
    // the process before the temporary folders are removed.
    if (!m_launchd.waitForFinished(5000)) m_launchd.kill();
    m_launchd.waitForFinished(2000);
}

QString HelperRoot::socketPath() const { return root() + QStringLiteral("/var/run/") + label + QStringLiteral(".sock"); }

QString HelperRoot::toolPath() const { return root() + QStringLiteral("/Library/PrivilegedHelperTools/") + label; }

QString HelperRoot::settingsPath() const
{
    return root() + QStringLiteral("/Library/Application Support/") + label + QStringLiteral("/settings.json");
}

// Meant to run once per object: QFile::copy refuses to overwrite, so a second run fails at the
// helper copy. To bring a killed supervisor back, call startLaunchd instead.
bool HelperRoot::start(QString *error)
{
    const auto fail = [error](const QString &why) {
        *error = why;
        return false;
    };
    const QString built = m_buildDir + QStringLiteral("/Zatra.app/Contents");
    const QString carried = bundleContents() + QStringLiteral("/Library/LaunchServices/") + label;
    QDir().mkpath(QFileInfo(carried).path());
    QDir().mkpath(bundleContents() + QStringLiteral("/Frameworks"));
    QDir().mkpath(bundleContents() + QStringLiteral("/MacOS"));
    if (!QFile::copy(built + QStringLiteral("/Library/LaunchServices/") + label, carried))
        return fail(QStringLiteral("cannot copy the helper into the bundle"));
    if (m_options.withCoreLibrary && !QFile::copy(m_buildDir + QStringLiteral("/corelib/core.dylib"), dylib()))
        return fail(QStringLiteral("cannot copy core.dylib"));
    QFile builtInfo(built + QStringLiteral("/Info.json"));
    // A missing or unreadable Info.json gives an empty object, so the bundle's copy then holds the
    // carriedBuild key at most.
    QJsonObject info = builtInfo.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(builtInfo.readAll()).object() : QJsonObject();
    if (m_options.carriedBuild) info.insert(QStringLiteral("HelperCFBundleVersion"), *m_options.carriedBuild);
    writeJson(bundleContents() + QStringLiteral("/Info.json"), info);

    // Other users' installs read the bundle with their own rights, and their apps reach the socket.
    for (const QString &folder : {root(), m_bundle.path()}) QFile::setPermissions(folder, QFileDevice::Permissions(0x7755));
    // The supervisor must run before install, which blesses the job into it.
    if (!startLaunchd(error)) return false;
    return !m_options.installed || install(error);
}

bool HelperRoot::startLaunchd(QString *error)
{
    const auto fail = [error](const QString &why) {
        *error = why;
        return false;
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the supervisor alone; this process's own variable changes only in activate().
    env.insert(QStringLiteral("ZATRA_SYSTEM_ROOT"), root());
    m_launchd.setProcessEnvironment(env);
    m_launchd.setProcessChannelMode(QProcess::MergedChannels);
    // Append keeps the output of earlier runs on the same root, so launchdOutput covers restarts
    // too.
    m_launchd.setStandardOutputFile(root() + QStringLiteral("/launchd.log"), QIODevice::Append);
    // A test that dies leaves no supervisor behind.
    m_launchd.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    const QString ready = root() + QStringLiteral("/launchd.ready");
    // A file left by an earlier run would pass for readiness before the new supervisor has come
    // up.
    QFile::remove(ready);
    m_launchd.start(m_buildDir + QStringLiteral("/bin/zatra-launchd"), {QStringLiteral("--ready-file"), ready});
    if (!m_launchd.waitForStarted(5000)) return fail(QStringLiteral("zatra-launchd did not start"));
    // A supervisor that exits early ends the wait at once instead of after 10 seconds. The second
    // look at the file then tells the two outcomes apart.
    if (!waitFor([&] { return QFile::exists(ready) || m_launchd.state() == QProcess::NotRunning; }, 10000) || !QFile::exists(ready))
        return fail(QStringLiteral("zatra-launchd is not ready; it said: ") + launchdOutput());
    return true;
}

void HelperRoot::killLaunchd()
{
    if (m_launchd.state() == QProcess::NotRunning) return;
    ::kill(pid_t(m_launchd.processId()), SIGKILL);
    // Once this returns the process is reaped and the QProcess can be started again by
    // startLaunchd.
    m_launchd.waitForFinished(5000);
}

bool HelperRoot::install(QString *error)
{
    if (const auto failure = launchd::blessJob(launchd::BlessRequest{label, bundle(), ::getuid(), root(), {}})) {
        *error = QStringLiteral("install: ") + *failure + QStringLiteral("; launchd said: ") + launchdOutput();
        return false;
    }
    // With nothing to change, the settings stay exactly as the install wrote them.
    if (!m_options.allowedUsers && m_options.extraSettings.isEmpty()) return true;
    // What a test asks of the settings goes over what the install wrote, before the helper first reads them.
    QFile file(settingsPath());
    QJsonObject settings = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    // Closed before writeJson opens the same path again and truncates it.
    file.close();
    for (auto it = m_options.extraSettings.begin(); it != m_options.extraSettings.end(); ++it) settings.insert(it.key(), it.value());
    // Goes in after extraSettings, so allowedUsers wins over a key of that name there. An empty
    // list is still written, unlike an unset one.
    if (m_options.allowedUsers) {
        QJsonArray users;
        // JSON numbers are doubles, which hold a 32-bit uid exactly.
        for (const uid_t uid : *m_options.allowedUsers) users.append(double(uid));
        settings.insert(QStringLiteral("allowedUsers"), users);
    }
    if (!writeJson(settingsPath(), settings)) {
        *error = QStringLiteral("cannot write ") + settingsPath();
        return false;
    }
    return true;
}

void HelperRoot::activate() const { qputenv("ZATRA_SYSTEM_ROOT", QFile::encodeName(root())); }

pid_t HelperRoot::helperPid() const
{
    QFile file(root() + QStringLiteral("/var/run/") + label + QStringLiteral(".pid"));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());
    // Signal 0 only tests that the process can be signalled, so a pid file left by a dead helper
    // gives 0. The check for a positive pid comes first because kill treats 0 and negative values
    // as process groups.
    return pid > 0 && ::kill(pid, 0) == 0 ? pid : 0;
}

bool HelperRoot::waitForHelper(bool running, int timeoutMs) const
{
    return waitFor([&] { return (helperPid() != 0) == running; }, timeoutMs);
}

QStringList HelperRoot::helperLog() const
{
    QFile file(root() + QStringLiteral("/var/log/") + label + QStringLiteral(".log"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The newline that ends the log leaves an empty last piece: "a\nb\n" splits into "a", "b" and
    // "", and the list returned has 2 lines.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// from counts lines of the log, not messages. With the lines "ready", "message a" and "message b",
// from 2 gives just "b". Passing the size of helperLog() taken before an action gives the messages
// that came after it.
QStringList HelperRoot::messages(qsizetype from) const
{
    QStringList found;
    const QStringList lines = helperLog();
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (lines[i].startsWith(QStringLiteral("message "))) found.append(lines[i].mid(8));
    }
    return found;
}

bool HelperRoot::waitForLog(const std::function<bool(const QStringList &)> &predicate, int timeoutMs) const
{
    // Reads the whole log again on each poll, so the predicate sees the lines of earlier runs as
    // well.
    return waitFor([&] { return predicate(helperLog()); }, timeoutMs);
}

QString HelperRoot::launchdOutput() const
{
    QFile file(root() + QStringLiteral("/launchd.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace zatra::test
