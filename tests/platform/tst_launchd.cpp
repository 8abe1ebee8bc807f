/*
 * Tests how a privileged helper is installed, and the supervisor that starts it, against throwaway
 * system roots that HelperRoot builds. A slot starts the supervisor, brings the root or the app
 * bundle into some state, and in most cases installs through root.install(), launchd::blessJob()
 * in this process, or zatra-bless as a child process. It then compares contents, modes and owners,
 * or asks the helper itself through accessNow(), which needs a running supervisor and an installed
 * job. Slots that give files to another user or act as pkexec would are skipped unless run as
 * root.
 */
#include "job_bless.h"
#include "support/helper_root.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "xpc/xpc_connection.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <csignal>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

using zatra::test::HelperRoot;

namespace {

// A missing or unreadable file gives an empty array as well, so the result alone does not tell it
// from an empty file.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct stat statOf(const QString &path)
{
    // Zeroed first, because the result of lstat is not looked at: for a missing path the mode
    // stays 0, and the type and mode checks of the callers fail. lstat also shows a planted link
    // as a link instead of its target.
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// The bundle carries helper build 7, the build the installer runs below are approved for.
HelperRoot::Options notInstalled()
{
    HelperRoot::Options options;
    options.installed = false;
    options.carriedBuild = QStringLiteral("7");
    return options;
}

const QString label = QStringLiteral("com.orvanta.app.helper");

QString buildDir() { return zatra::test::TestEnvironment::buildDir(); }

// Creates the missing folders and replaces what the file held. The mode is set with chmod after
// closing, so the umask has no say in it; with a umask of 077, a file asked for with 0644 still
// gets 0644.
void writeFile(const QString &path, const QByteArray &bytes, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Adds to the file in place, so its owner and mode stay as they were. The tests rely on this when
// they change a core library already given to another user.
void append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::Append)) file.write(bytes);
}

// What zatra-bless --serve BUNDLE VERSION answered to one request, run with extra environment.
struct BlessRun {
    QStringList lines;
    bool crashed = false;
    // The last line is the verdict, "ok" or "error: ...", and the lines before it are progress.
    // With no output the index is -1, for which value() returns an empty string instead of
    // failing.
    QString answer() const { return lines.value(lines.size() - 1); }
};

BlessRun runBless(const QString &bundle, const QString &version, const QJsonObject &request, const QMap<QString, QString> &extra)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These variables steer zatra-bless, so values from the surrounding environment are dropped
    // first. A run sees just the ones its test passes in extra, which is why extra is inserted
    // afterwards.
    for (const QString &key : {QStringLiteral("PKEXEC_UID"), QStringLiteral("ZATRA_MACHINE_ROOT"), QStringLiteral("ZATRA_BLESS_FAULT")})
        env.remove(key);
    for (auto it = extra.begin(); it != extra.end(); ++it) env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.start(buildDir() + QStringLiteral("/Zatra.app/Contents/MacOS/zatra-bless"), {QStringLiteral("--serve"), bundle, version});
    // Compact JSON holds no raw line break, even when a path in it does, because strings escape
    // it. The added newline therefore ends exactly one request.
    process.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // Ends the child's input, so a process that reads until end of file can finish.
    process.closeWriteChannel();
    BlessRun run;
    // After the kill a second wait collects the process. The text put in place of an answer is
    // neither "ok" nor an "error: " line, so a hang fails the tests instead of passing as a
    // refusal.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        run.lines = QStringList{QStringLiteral("(no answer within 30 s)")};
        return run;
    }
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

// JSON numbers are doubles, hence the type of caller; a user id such as 65534 is represented
// exactly.
QJsonObject blessRequest(const QString &bundle, const QString &systemRoot, double caller, const QString &version = QStringLiteral("7"))
{
    return {{QStringLiteral("label"), label},
            {QStringLiteral("appBundle"), bundle},
            {QStringLiteral("caller"), caller},
            {QStringLiteral("systemRoot"), systemRoot},
            {QStringLiteral("version"), version}};
}

// Files <name>.XXXXXX an install left in the install's folders.
QStringList temporaries(const HelperRoot &root)
{
    QStringList found;
    for (const QString &folder : {QFileInfo(root.toolPath()).path(), QFileInfo(root.settingsPath()).path(),
                                  root.root() + QStringLiteral("/Library/LaunchDaemons")}) {
        // System brings in links to nowhere and special files, Hidden the names with a leading
        // dot; the plain Files filter would pass over them.
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
            // Matches an installed name followed by a dot and six letters or digits:
            // settings.json.a1B2c3 is a leftover, settings.json is not.
            static const QRegularExpression temporary(
                QStringLiteral("^(com\\.orvanta\\.app\\.helper(\\.core\\.dylib|\\.json)?|settings\\.json)\\.[A-Za-z0-9]{6}$"));
            if (temporary.match(name).hasMatch()) found.append(name);
        }
    }
    return found;
}

// The reply to one access on a fresh connection; empty when none came.
QVariantList accessNow(const HelperRoot &root)
{
    auto connection = xpc::Connection::machService(label, xpc::Connection::privileged);
    connection->resume();
    std::promise<QVariantList> promise;
    // Taken before the promise is moved below; the future stays tied to the same result.
    auto answer = promise.get_future();
    // Reply and error handler share one promise, and setting it twice would throw. The first to
    // turn this flag to true sets the value, the other does nothing. Flag and promise are held by
    // shared pointers because a handler may still run after this function has given up waiting.
    auto settled = std::make_shared<std::atomic_bool>(false);
    auto shared = std::make_shared<std::promise<QVariantList>>(std::move(promise));
    connection->send(
        QStringLiteral("access:completion:"), {root.dylib()},
        [shared, settled](const QVariantList &values) {
            if (!settled->exchange(true)) shared->set_value(values);
        },
        [shared, settled](const xpc::Error &) {
            if (!settled->exchange(true)) shared->set_value({});
        });
    // The empty list returned after 15 seconds equals none of the three-value replies the tests
    // expect, so a silent helper fails the comparison.
    if (answer.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return {};
    return answer.get();
}

// Ends the running helper, so the next caller reaches one that reads what is installed now.
bool restartHelper(const HelperRoot &root)
{
    const pid_t pid = root.helperPid();
    // A pid of 0 means no helper runs. It must not reach kill, which would send the signal to the
    // whole process group of the test.
    if (pid != 0) ::kill(pid, SIGTERM);
    return root.waitForHelper(false);
}

// The user id that plays the app's user in the tests run as root. It is not 0, so a file given to
// it no longer belongs to root.
const uid_t nobody = 65534;

// The bundle copied where the package installs the app under the machine's root, root's along the way.
QString placeInstalledApp(const HelperRoot &machine)
{
    const QString folder = machine.root() + QStringLiteral("/usr/lib/zatra");
    QDir().mkpath(folder);
    // Sets the modes whatever the umask was. A folder on this path that others can write makes the
    // install refuse the app, as the "open folder" row further down shows.
    for (const QString &path : {machine.root() + QStringLiteral("/usr"), machine.root() + QStringLiteral("/usr/lib"), folder})
        ::chmod(QFile::encodeName(path).constData(), 0755);
    // -a keeps modes and links, and owners too when run as root. The bundle goes into the folder
    // under its own name, which the returned path relies on.
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), machine.bundle(), folder});
    return folder + QStringLiteral("/Zatra.app");
}

} // namespace

class TstLaunchd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void installIntoARunningSupervisorReplacesPlantedLinks()
    {
        HelperRoot root(zatra::test::TestEnvironment::buildDir(), notInstalled());
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        // Links planted where the install writes must be replaced, never written through.
        const QString victim = root.root() + QStringLiteral("/victim");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        // Nothing is installed yet, so the folders for the planted links have to be made first.
        QDir().mkpath(QFileInfo(root.toolPath()).path());
        QDir().mkpath(QFileInfo(root.settingsPath()).path());
        QVERIFY(QFile::link(victim, root.toolPath()));
        QVERIFY(QFile::link(victim, root.settingsPath()));

        QVERIFY2(root.install(&error), qPrintable(error));
        // Opening the planted path for writing would have followed the link and changed this file.
        QCOMPARE(contents(victim), QByteArray("keep me"));
        const struct stat tool = statOf(root.toolPath());
        QVERIFY(S_ISREG(tool.st_mode));
        // The mask 07777 takes in the setuid, setgid and sticky bits, so the comparison also shows
        // that none of them is set.
        QCOMPARE(tool.st_mode & 07777, mode_t(0544));
        QCOMPARE(tool.st_uid, ::geteuid());
        QVERIFY(S_ISREG(statOf(root.settingsPath()).st_mode));
        QCOMPARE(QJsonDocument::fromJson(contents(root.settingsPath())).object().value(QStringLiteral("appBundle")).toString(),
                 root.bundle());
        // The supervisor took the job that appeared while it ran. It says so just after the socket is in
        // place, and the install returns as soon as it sees the socket: the line may follow a moment later.
        QTRY_VERIFY(root.launchdOutput().contains(QStringLiteral("com.orvanta.app.helper listens on")));
        QVERIFY(root.waitForHelper(false));
    }

    void aSparseCoreOverTheCapIsNotCopied()
    {
        if (::geteuid() != 0) QSKIP("needs root to give the bundle's core library away");
        HelperRoot root(buildDir(), notInstalled());
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        // A core its user owns is copied; this one is 100 MiB of holes.
        QCOMPARE(::truncate(QFile::encodeName(root.dylib()).constData(), 100 * 1024 * 1024), 0);
        QCOMPARE(::chown(QFile::encodeName(root.dylib()).constData(), nobody, nobody), 0);
        // blessJob returns an optional text: a value is the reason the install failed, no value
        // means it succeeded.
        const auto failure = launchd::blessJob(launchd::BlessRequest{label, root.bundle(), ::getuid(), root.root(), {}});
        QVERIFY(failure);
        QVERIFY2(failure->contains(QStringLiteral("core.dylib")), qPrintable(*failure));
        // Only the core was refused, yet neither file may appear: a helper without its core would
        // be half an install.
        QVERIFY(!QFileInfo::exists(root.toolPath() + QStringLiteral(".core.dylib")));
        QVERIFY(!QFileInfo::exists(root.toolPath()));
    }

    void aBundleWithoutItsHelperChangesNothing()
    {
        HelperRoot root(zatra::test::TestEnvironment::buildDir());
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        // HelperRoot with default options starts out with a helper installed, so there is
        // something to compare with after the failed attempt.
        const QByteArray tool = contents(root.toolPath());
        const QByteArray settings = contents(root.settingsPath());
        const QString carried = root.bundleContents() + QStringLiteral("/Library/LaunchServices/com.orvanta.app.helper");
        QVERIFY(QFile::remove(carried));

        const auto failure =
            launchd::blessJob(launchd::BlessRequest{QStringLiteral("com.orvanta.app.helper"), root.bundle(), ::getuid(), root.root(), {}});
        QVERIFY(failure);
        // The reason has to name the path that was missing, not just say that the install failed.
        QVERIFY2(failure->contains(carried), qPrintable(*failure));
        QCOMPARE(contents(root.toolPath()), tool);
        QCOMPARE(contents(root.settingsPath()), settings);
        // No temporary file is left beside what stayed.
        QCOMPARE(QDir(QFileInfo(root.toolPath()).path()).entryList(QDir::Files | QDir::System),
                 QStringList{QStringLiteral("com.orvanta.app.helper")});
    }

    // The rows with links and with the unreadable helper set up reads that succeed for root and
    // fail for the caller. An install that opened the bundle as root would copy the secret, or the
    // closed helper, into the system root.
    void theBundleIsReadWithTheCallersRights_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("LaunchServices is a link to a root-only folder") << "linked LaunchServices";
        QTest::newRow("Frameworks is a link to a root-only folder") << "linked Frameworks";
        QTest::newRow("the core library is a FIFO") << "fifo core";
        QTest::newRow("the helper is a file the caller cannot read") << "unreadable helper";
    }

    void theBundleIsReadWithTheCallersRights()
    {
        QFETCH(QString, setup);
        if (::geteuid() != 0) QSKIP("runs zatra-bless as root, as pkexec does");
        HelperRoot root(buildDir(), notInstalled());
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        // Root's secrets, beside the bundle's own files under the same names.
        const QString secret = root.root() + QStringLiteral("/secret");
        writeFile(secret + QLatin1Char('/') + label, "SECRET helper", 0600);
        writeFile(secret + QStringLiteral("/core.dylib"), "SECRET core", 0600);
        QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
        // The bundle belongs to the caller, who may rewrite it at will.
        const QString services = root.bundleContents() + QStringLiteral("/Library/LaunchServices");
        const QString frameworks = root.bundleContents() + QStringLiteral("/Frameworks");
        QCOMPARE(::chown(QFile::encodeName(root.dylib()).constData(), nobody, nobody), 0);
        if (setup == QLatin1String("linked LaunchServices")) {
            // A link cannot be made where a folder stands, so the real folder goes first.
            QVERIFY(QDir(services).removeRecursively());
            QVERIFY(QFile::link(secret, services));
        } else if (setup == QLatin1String("linked Frameworks")) {
            QVERIFY(QDir(frameworks).removeRecursively());
            QVERIFY(QFile::link(secret, frameworks));
        } else if (setup == QLatin1String("fifo core")) {
            QVERIFY(QFile::remove(root.dylib()));
            // A plain open of a FIFO for reading waits for a writer, and none comes here. A reader
            // that waited would run into the 30 s limit of runBless, whose text is not an "error:
            // " answer.
            QCOMPARE(::mkfifo(QFile::encodeName(root.dylib()).constData(), 0644), 0);
        } else {
            // The chown above covered just the core library; mode 0600 leaves the helper to its
            // owner and root.
            QCOMPARE(::chmod(QFile::encodeName(services + QLatin1Char('/') + label).constData(), 0600), 0);
        }

        // Away from the machine's root, root installs a caller's bundle reading it as that caller.
        const BlessRun run = runBless(root.bundle(), QStringLiteral("7"), blessRequest(root.bundle(), root.root(), nobody), {});
        QVERIFY2(run.answer().startsWith(QLatin1String("error: ")), qPrintable(run.lines.join(QLatin1Char('\n'))));
        // Nothing reached the system root, least of all what only root could read.
        QVERIFY(!QFileInfo::exists(root.toolPath()));
        QVERIFY(!QFileInfo::exists(root.toolPath() + QStringLiteral(".core.dylib")));
        QVERIFY(temporaries(root).isEmpty());
    }

    void underPkexecOnlyTheApprovedRequestReachesTheMachinesRoot_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("installs");
        // This row succeeds because the system root named in the request has no say under pkexec:
        // the files go to the machine's root, and the link in the caller's root is never followed.
        QTest::newRow("the request names a caller-owned root with a linked folder") << "caller root" << true;
        QTest::newRow("a linked folder under the machine's root") << "linked tools" << false;
        QTest::newRow("a folder of the machine's root others can write") << "open folder" << false;
        QTest::newRow("a request for another bundle than approved") << "other bundle" << false;
        QTest::newRow("a request for another build than approved") << "other build" << false;
    }

    void underPkexecOnlyTheApprovedRequestReachesTheMachinesRoot()
    {
        QFETCH(QString, setup);
        QFETCH(bool, installs);
        if (::geteuid() != 0) QSKIP("runs zatra-bless as root, as pkexec does");
        // The machine's root stands in a folder of its own, served by its own supervisor.
        HelperRoot machine(buildDir(), notInstalled());
        QString error;
        QVERIFY2(machine.start(&error), qPrintable(error));
        QTemporaryDir elsewhere;
        // Where both planted links lead. It has to be empty at the end of every row, so a file
        // written through either link would show here.
        const QString rootOnly = elsewhere.path() + QStringLiteral("/root-only");
        QVERIFY(QDir().mkpath(rootOnly));
        QCOMPARE(::chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
        const QString callerRoot = elsewhere.path() + QStringLiteral("/caller-root");
        QVERIFY(QDir().mkpath(callerRoot + QStringLiteral("/Library")));
        QVERIFY(QFile::link(rootOnly, callerRoot + QStringLiteral("/Library/PrivilegedHelperTools")));
        QCOMPARE(::chown(QFile::encodeName(callerRoot).constData(), nobody, nobody), 0);
        QCOMPARE(::chown(QFile::encodeName(callerRoot + QStringLiteral("/Library")).constData(), nobody, nobody), 0);
        const QString tools = machine.root() + QStringLiteral("/Library/PrivilegedHelperTools");
        if (setup == QLatin1String("linked tools")) {
            // Only the parent is made, since the link itself has to stand where the tools folder
            // would be.
            QVERIFY(QDir().mkpath(machine.root() + QStringLiteral("/Library")));
            QVERIFY(QFile::link(rootOnly, tools));
        } else if (setup == QLatin1String("open folder")) {
            QVERIFY(QDir().mkpath(tools));
            QCOMPARE(::chmod(QFile::encodeName(tools).constData(), 0777), 0);
        }
        const QString installed = placeInstalledApp(machine);
        // The command line carries what was approved, the request what is asked for, and two rows
        // make them differ. In "other build" the approval says 8 while the request keeps the
        // default of blessRequest, 7.
        const QString approvedBundle = setup == QLatin1String("other bundle") ? elsewhere.path() : installed;
        const QString approvedBuild = setup == QLatin1String("other build") ? QStringLiteral("8") : QStringLiteral("7");

        // The request claims caller 4444 while PKEXEC_UID says 65534. The allowed users checked at
        // the end are [65534], so the id from pkexec is the one that counts.
        const BlessRun run =
            runBless(approvedBundle, approvedBuild, blessRequest(installed, callerRoot, 4444),
                     {{QStringLiteral("PKEXEC_UID"), QString::number(nobody)}, {QStringLiteral("ZATRA_MACHINE_ROOT"), machine.root()}});
        const QString said = run.lines.join(QLatin1Char('\n'));
        QCOMPARE(run.answer() == QLatin1String("ok"), installs);
        // Rows that install pass through the first operand; a refused one has to answer with an
        // error line, so a crash or a timeout does not count as a refusal.
        QVERIFY2(installs || run.answer().startsWith(QLatin1String("error: ")), qPrintable(said));
        QVERIFY2(QDir(rootOnly).isEmpty(), qPrintable(said));
        QVERIFY(!QFileInfo::exists(rootOnly + QLatin1Char('/') + label));
        if (!installs) return;
        // The machine's root got the built-in label, for the user pkexec named, not the one the request did.
        QCOMPARE(statOf(machine.toolPath()).st_uid, uid_t(0));
        const QJsonArray users =
            QJsonDocument::fromJson(contents(machine.settingsPath())).object().value(QStringLiteral("allowedUsers")).toArray();
        QCOMPARE(users, QJsonArray{double(nobody)});
    }

    void atTheMachinesRootOnlyTheInstalledAppIsCopied_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("installs");
        QTest::newRow("the installed app") << "installed" << true;
        QTest::newRow("a bundle its user owns, elsewhere") << "user bundle" << false;
        QTest::newRow("the installed app's core given to a user") << "user core" << false;
        QTest::newRow("a folder above the installed app others can write") << "open folder" << false;
        QTest::newRow("a bundle path with a line break") << "line break" << false;
        QTest::newRow("the installed app carries another build than approved") << "other build" << false;
    }

    void atTheMachinesRootOnlyTheInstalledAppIsCopied()
    {
        QFETCH(QString, setup);
        QFETCH(bool, installs);
        if (::geteuid() != 0) QSKIP("runs zatra-bless as root, as pkexec does");
        HelperRoot machine(buildDir(), notInstalled());
        QString error;
        QVERIFY2(machine.start(&error), qPrintable(error));
        const QString installed = placeInstalledApp(machine);
        QString bundle = installed;
        if (setup == QLatin1String("user bundle")) {
            // The user swapped the core of a bundle of its own: it must never run as root.
            bundle = machine.bundle();
            // The new content comes first, then the change of owner: the bundle now holds a core
            // that its user could rewrite at any time.
            writeFile(machine.dylib(), "swapped core");
            QCOMPARE(::chown(QFile::encodeName(machine.dylib()).constData(), nobody, nobody), 0);
        } else if (setup == QLatin1String("user core")) {
            QCOMPARE(::chown(QFile::encodeName(installed + QStringLiteral("/Contents/Frameworks/core.dylib")).constData(), nobody, nobody),
                     0);
        } else if (setup == QLatin1String("open folder")) {
            QCOMPARE(::chmod(QFile::encodeName(machine.root() + QStringLiteral("/usr/lib/zatra")).constData(), 0777), 0);
        } else if (setup == QLatin1String("line break")) {
            // A file name may contain a line break on Linux. Printed as it is, the second part
            // would look like a line of its own.
            bundle = installed + QStringLiteral("\nInstall the Zatra helper");
        }

        // Command line and request agree on 8 here, but the bundle carries 7. The refusal
        // therefore has to come from reading the bundle, not from comparing the two, as in the
        // test before.
        const QString build = setup == QLatin1String("other build") ? QStringLiteral("8") : QStringLiteral("7");
        const BlessRun run =
            runBless(bundle, build, blessRequest(bundle, machine.root(), 0, build),
                     {{QStringLiteral("PKEXEC_UID"), QString::number(nobody)}, {QStringLiteral("ZATRA_MACHINE_ROOT"), machine.root()}});
        const QString said = run.lines.join(QLatin1Char('\n'));
        QCOMPARE(run.answer() == QLatin1String("ok"), installs);
        // Holds for the successful row too: at the machine's root no copy of the core is placed
        // beside the tool, unlike in the installs from a bundle whose core belongs to its user.
        QVERIFY(!QFileInfo::exists(machine.toolPath() + QStringLiteral(".core.dylib")));
        if (!installs) {
            QVERIFY2(run.answer().startsWith(QLatin1String("error: ")), qPrintable(said));
            QVERIFY(!QFileInfo::exists(machine.toolPath()));
            // The path with the line break has to be turned down before zatra-bless reports an
            // approval, so no such line may come ahead of the error.
            if (setup == QLatin1String("line break")) QVERIFY2(!run.lines.contains(QStringLiteral("approved")), qPrintable(said));
            return;
        }
        QCOMPARE(contents(machine.toolPath()), contents(installed + QStringLiteral("/Contents/Library/LaunchServices/") + label));
        QCOMPARE(QJsonDocument::fromJson(contents(machine.settingsPath())).object().value(QStringLiteral("appBundle")).toString(),
                 installed);
    }

    void anInstallSetsEveryModeWhateverTheUmask_data()
    {
        QTest::addColumn<bool>("closedBefore");
        QTest::newRow("a first install") << false;
        QTest::newRow("over folders an earlier install left 0700") << true;
    }

    void anInstallSetsEveryModeWhateverTheUmask()
    {
        QFETCH(bool, closedBefore);
        HelperRoot root(buildDir(), notInstalled());
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        const QStringList folders{QStringLiteral("Library"),
                                  QStringLiteral("Library/PrivilegedHelperTools"),
                                  QStringLiteral("Library/Application Support"),
                                  QStringLiteral("Library/Application Support/") + label,
                                  QStringLiteral("Library/LaunchDaemons"),
                                  QStringLiteral("var"),
                                  QStringLiteral("var/run"),
                                  QStringLiteral("var/log")};
        for (const QString &folder : folders) {
            // A first install finds none of these folders and has to create them; the other row
            // makes them beforehand with 0700 and expects the install to open them up.
            if (!closedBefore) continue;
            QVERIFY(QDir().mkpath(root.root() + QLatin1Char('/') + folder));
            QCOMPARE(::chmod(QFile::encodeName(root.root() + QLatin1Char('/') + folder).constData(), 0700), 0);
        }
        // Under this umask a folder created with 0755 ends up 0700 and a file created with 0644
        // ends up 0600, so the modes below come out only if the install sets them itself. The
        // umask belongs to the whole process, which is why blessJob runs in this one and the old
        // value is put back before any check can leave the slot.
        const mode_t saved = ::umask(077);
        const auto failure = launchd::blessJob(launchd::BlessRequest{label, root.bundle(), ::getuid(), root.root(), {}});
        ::umask(saved);
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        for (const QString &folder : folders) QCOMPARE(statOf(root.root() + QLatin1Char('/') + folder).st_mode & 07777, mode_t(0755));
        QCOMPARE(statOf(root.toolPath()).st_mode & 07777, mode_t(0544));
        QCOMPARE(statOf(root.settingsPath()).st_mode & 07777, mode_t(0644));
        QCOMPARE(statOf(root.root() + QStringLiteral("/Library/LaunchDaemons/") + label + QStringLiteral(".json")).st_mode & 07777,
                 mode_t(0644));
    }

    void aFailedInstallLeavesWhatWasThere_data()
    {
        QTest::addColumn<QString>("fault");
        // The number says which operation is hit: write:2 makes the second write fail as on a full
        // disk, and rename:2 kills the process after its second rename. Together the rows stop an
        // install at successive steps.
        for (int n = 1; n <= 4; ++n) QTest::addRow("the disk is full at write %d", n) << QStringLiteral("write:%1").arg(n);
        for (int n = 1; n <= 3; ++n) QTest::addRow("killed after rename %d", n) << QStringLiteral("rename:%1").arg(n);
    }

    void aFailedInstallLeavesWhatWasThere()
    {
        QFETCH(QString, fault);
        if (::geteuid() != 0) QSKIP("needs root to give the bundle's core library away");
        HelperRoot root(buildDir(), notInstalled());
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        // A bundle its user owns: each install also places a copy of its core library.
        QCOMPARE(::chown(QFile::encodeName(root.dylib()).constData(), nobody, nobody), 0);
        QVERIFY2(root.install(&error), qPrintable(error));
        root.activate();
        // Shows that the first install works, so a different reply later comes from the
        // interrupted one.
        QCOMPARE(accessNow(root), QVariantList({true, QString(), QString()}));
        const QByteArray tool = contents(root.toolPath());
        const QByteArray settings = contents(root.settingsPath());

        // A new build of the app: a new helper and, for the kills, a new core library too.
        const bool kill = fault.startsWith(QLatin1String("rename"));
        // The extra bytes make this a different file, yet it still runs, since the loader ignores
        // what follows the end of an ELF image.
        append(root.bundleContents() + QStringLiteral("/Library/LaunchServices/") + label, QByteArray(64, '\0'));
        // The core changes only for the kills. In the disk-full rows the old install has to go on
        // serving, and a changed core in the bundle would make it answer core_outdated.
        if (kill) append(root.dylib(), QByteArray(64, '\0'));
        const BlessRun run = runBless(root.bundle(), QStringLiteral("7"), blessRequest(root.bundle(), root.root(), 0),
                                      {{QStringLiteral("ZATRA_BLESS_FAULT"), fault}});
        QVERIFY(restartHelper(root));
        if (!kill) {
            // The wording of the system's ENOSPC error, passed on in the answer.
            QVERIFY2(run.answer().contains(QLatin1String("No space left on device")), qPrintable(run.lines.join(QLatin1Char('\n'))));
            QCOMPARE(contents(root.toolPath()), tool);
            QCOMPARE(contents(root.settingsPath()), settings);
            // A failed write leaves the process alive to remove its own temporary files, unlike
            // the kill further down.
            QVERIFY(temporaries(root).isEmpty());
            QCOMPARE(accessNow(root), QVariantList({true, QString(), QString()}));
            return;
        }
        QVERIFY(run.crashed);
        // The settings are still the old ones: what the helper serves, or knows to be outdated.
        QCOMPARE(contents(root.settingsPath()), settings);
        // After each of the three kills the helper refuses access and names the bundle's core,
        // instead of serving with files from two builds.
        QCOMPARE(accessNow(root), QVariantList({false, QStringLiteral("core_outdated"), root.dylib()}));
        // A killed process cannot tidy up, so its temporary files are still there. This also makes
        // sure the check after the next install has something to prove.
        QVERIFY(!temporaries(root).isEmpty());

        // The next install clears what the killed one left and completes.
        const BlessRun again = runBless(root.bundle(), QStringLiteral("7"), blessRequest(root.bundle(), root.root(), 0), {});
        QCOMPARE(again.answer(), QStringLiteral("ok"));
        QVERIFY2(temporaries(root).isEmpty(), qPrintable(temporaries(root).join(QLatin1Char(' '))));
        QVERIFY(restartHelper(root));
        QCOMPARE(accessNow(root), QVariantList({true, QString(), QString()}));
    }

    void aSupervisorKilledOutrightLeavesNoSecondHelper()
    {
        HelperRoot root(buildDir());
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        root.activate();
        QCOMPARE(accessNow(root), QVariantList({true, QString(), QString()}));
        const pid_t first = root.helperPid();
        QVERIFY(first != 0);
        root.killLaunchd();
        // Signal 0 is not delivered; it only asks whether the process exists. The helper has
        // outlived its supervisor.
        QCOMPARE(::kill(first, 0), 0);

        QVERIFY2(root.startLaunchd(&error), qPrintable(error));
        // Read without waiting, so the new supervisor has to have dealt with the old helper by the
        // time startLaunchd returns.
        QVERIFY(root.launchdOutput().contains(QStringLiteral("ending com.orvanta.app.helper (pid %1)").arg(first)));
        // This access reaches a helper again, and the pid read next shows that it is not the first
        // one.
        QCOMPARE(accessNow(root), QVariantList({true, QString(), QString()}));
        const pid_t second = root.helperPid();
        QVERIFY(second != 0 && second != first);
        // One helper runs the installed program; the first one is gone (at most a zombie without a program).
        int running = 0;
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            // Entries of /proc that are not processes have no exe link and give an empty target,
            // as does a zombie, so neither is counted.
            if (QFile::symLinkTarget(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")) == root.toolPath()) ++running;
        }
        QCOMPARE(running, 1);
    }

    void reinstallKeepsTheUsersAllowedBefore()
    {
        HelperRoot::Options options;
        // Stands for a user that an earlier install let in.
        options.allowedUsers = QList<uid_t>{4242};
        HelperRoot root(zatra::test::TestEnvironment::buildDir(), options);
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        const uid_t caller = 4343;
        // No value from blessJob means success, hence the negation.
        QVERIFY(
            !launchd::blessJob(launchd::BlessRequest{QStringLiteral("com.orvanta.app.helper"), root.bundle(), caller, root.root(), {}}));
        const QJsonArray users =
            QJsonDocument::fromJson(contents(root.settingsPath())).object().value(QStringLiteral("allowedUsers")).toArray();
        // Arrays compare in order: 4242 stays in front and the new caller is added behind it, so a
        // reinstall by one user does not lock out another.
        QCOMPARE(users, (QJsonArray{4242, 4343}));
    }
};

ZATRA_TEST_MAIN(TstLaunchd)
#include "tst_launchd.moc"
