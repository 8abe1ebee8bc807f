#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include <sys/types.h>

namespace zatra::test {

// A temporary system root with the launchd stand-in running and the
// privileged helper installed into it the app's way (the bless step), and a
// temporary app bundle carrying the helper, its Info.json and core.dylib.
// Qt Core only, so benchmarks use it too.
class HelperRoot {
public:
    struct Options {
        // Users besides root allowed to call; the current user when unset.
        std::optional<QList<uid_t>> allowedUsers;
        bool withCoreLibrary = true;
        // Further keys of the helper's settings file (a recorded core copy, say).
        QJsonObject extraSettings;
        // False: the supervisor runs, the bundle carries the helper, nothing is installed.
        bool installed = true;
        // The helper build the bundle's Info.json names; the build's own when unset.
        std::optional<QString> carriedBuild;
    };

    explicit HelperRoot(const QString &buildDir, Options options);
    explicit HelperRoot(const QString &buildDir) : HelperRoot(buildDir, Options{}) {}
    ~HelperRoot();

    // Makes the bundle, starts zatra-launchd and, unless told otherwise,
    // installs the helper and waits for the service socket.
    bool start(QString *error);
    // The bless step into the running supervisor, as the app takes it.
    bool install(QString *error);
    // Starts zatra-launchd (again) on the root.
    bool startLaunchd(QString *error);
    // Ends the supervisor with SIGKILL: what it started is left running.
    void killLaunchd();
    // Points this process's system paths at the root (ZATRA_SYSTEM_ROOT).
    void activate() const;

    QString root() const { return m_root.path(); }
    QString bundle() const { return m_bundle.path() + QStringLiteral("/Zatra.app"); }
    QString bundleContents() const { return bundle() + QStringLiteral("/Contents"); }
    QString dylib() const { return bundleContents() + QStringLiteral("/Frameworks/core.dylib"); }
    QString socketPath() const;
    QString settingsPath() const;
    QString toolPath() const;

    // The running helper's pid; 0 when none runs.
    pid_t helperPid() const;
    bool waitForHelper(bool running, int timeoutMs = 10000) const;
    // What the helper wrote, line by line, over all its runs.
    QStringList helperLog() const;
    // The helper's "message …" lines without that word, from line `from` of the log on.
    QStringList messages(qsizetype from = 0) const;
    // Waits turn the event loop, when there is one.
    bool waitForLog(const std::function<bool(const QStringList &)> &predicate, int timeoutMs = 10000) const;
    QString launchdOutput() const;

private:
    QString m_buildDir;
    Options m_options;
    QTemporaryDir m_root;
    QTemporaryDir m_bundle;
    QProcess m_launchd;
};

} // namespace zatra::test
