#include "support/helper_root.h"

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

bool writeJson(const QString &path, const QJsonObject &object)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(QJsonDocument(object).toJson()) > 0;
}

bool waitFor(const std::function<bool()> &predicate, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs) return false;
        // Keeps the caller's event loop turning: replies reach it queued.
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
    if (!m_launchd.waitForFinished(5000)) m_launchd.kill();
    m_launchd.waitForFinished(2000);
}

QString HelperRoot::socketPath() const { return root() + QStringLiteral("/var/run/") + label + QStringLiteral(".sock"); }

QString HelperRoot::settingsPath() const { return root() + QStringLiteral("/Library/Application Support/") + label + QStringLiteral("/settings.json"); }

bool HelperRoot::start(QString *error)
{
    const auto fail = [error](const QString &why) {
        *error = why;
        return false;
    };
    const QString helper = m_buildDir + QStringLiteral("/Zatra.app/Contents/Library/LaunchServices/") + label;
    const QString tool = root() + QStringLiteral("/Library/PrivilegedHelperTools/") + label;
    QDir().mkpath(QFileInfo(tool).path());
    if (!QFile::copy(helper, tool)) return fail(QStringLiteral("cannot copy ") + helper);
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ReadOther);

    QDir().mkpath(bundleContents() + QStringLiteral("/Frameworks"));
    QDir().mkpath(bundleContents() + QStringLiteral("/MacOS"));
    if (m_options.withCoreLibrary && !QFile::copy(m_buildDir + QStringLiteral("/corelib/core.dylib"), dylib()))
        return fail(QStringLiteral("cannot copy core.dylib"));

    QJsonArray users;
    for (const uid_t uid : m_options.allowedUsers.value_or(QList<uid_t>{::getuid()})) users.append(double(uid));
    QJsonObject settings = m_options.extraSettings;
    settings.insert(QStringLiteral("allowedUsers"), users);
    settings.insert(QStringLiteral("appBundle"), bundle());
    writeJson(settingsPath(), settings);
    writeJson(root() + QStringLiteral("/Library/LaunchDaemons/") + label + QStringLiteral(".json"),
              {{QStringLiteral("Label"), label},
               {QStringLiteral("Program"), QStringLiteral("/Library/PrivilegedHelperTools/") + label},
               {QStringLiteral("MachServices"), QJsonObject{{label, true}}},
               {QStringLiteral("StandardOutPath"), QStringLiteral("/var/log/") + label + QStringLiteral(".log")},
               {QStringLiteral("StandardErrorPath"), QStringLiteral("/var/log/") + label + QStringLiteral(".log")},
               {QStringLiteral("ThrottleInterval"), 0}});

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZATRA_SYSTEM_ROOT"), root());
    m_launchd.setProcessEnvironment(env);
    m_launchd.setProcessChannelMode(QProcess::MergedChannels);
    m_launchd.setStandardOutputFile(root() + QStringLiteral("/launchd.log"));
    // A test that dies leaves no supervisor behind.
    m_launchd.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_launchd.start(m_buildDir + QStringLiteral("/bin/zatra-launchd"), {});
    if (!m_launchd.waitForStarted(5000)) return fail(QStringLiteral("zatra-launchd did not start"));
    if (!waitFor([this] { return QFile::exists(socketPath()) || m_launchd.state() == QProcess::NotRunning; }, 10000) ||
        !QFile::exists(socketPath()))
        return fail(QStringLiteral("no service socket; launchd said: ") + launchdOutput());
    return true;
}

void HelperRoot::activate() const { qputenv("ZATRA_SYSTEM_ROOT", QFile::encodeName(root())); }

pid_t HelperRoot::helperPid() const
{
    QFile file(root() + QStringLiteral("/var/run/") + label + QStringLiteral(".pid"));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());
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
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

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
    return waitFor([&] { return predicate(helperLog()); }, timeoutMs);
}

QString HelperRoot::launchdOutput() const
{
    QFile file(root() + QStringLiteral("/launchd.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace zatra::test
