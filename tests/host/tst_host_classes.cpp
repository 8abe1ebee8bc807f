/*
 * Checks the host's classes with Qt Test slots: how helper builds are ordered, which texts errors
 * carry, when the installer is run as root, and what the window and the app delegate do. The
 * constructor points the system root at a temporary folder before the first slot runs. The
 * installer slot works in two processes: as root it prepares a folder and starts this same program
 * again as another user, and an environment variable tells the second run to act as the probe. The
 * window, delegate and link slots work on process-wide objects of the engine and the platform, not
 * on copies of their own.
 */
#include "app_delegate.h"
#include "authorization.h"
#include "base/bundle.h"
#include "base/system_root.h"
#include "engine/application_main.h"
#include "engine/engine.h"
#include "engine/plugin_keys.h"
#include "engine/window.h"
#include "main_window.h"
#include "support/test_main.h"
#include "vek_xpc.h"
#include "xpc_error.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keys = engine::plugin_keys;

class TstHostClasses : public QObject {
    Q_OBJECT
public:
    // The window's plugin may try to install the helper: never into this machine's own system root.
    TstHostClasses()
    {
        // A probe run of this program (see below) keeps the environment it was given.
        if (qEnvironmentVariableIsSet("ZATRA_PROBE_APPROVER")) return;
        // Members are built before the constructor's body runs, so the folder already exists here,
        // and the slots that follow see this root.
        qputenv("ZATRA_SYSTEM_ROOT", QFile::encodeName(m_systemRoot.path()));
        qputenv("ZATRA_HELPER_APPROVAL", "no");
    }

private:
    QTemporaryDir m_systemRoot;

private Q_SLOTS:
    // The order is seen from the installed build: ascending means the installed one is older than
    // the carried one.
    void compareHelperBuilds_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("carried");
        QTest::addColumn<int>("order");
        // The enum travels as int, a type Qt Test can store in a column and print on a mismatch.
        const int ascending = int(BuildOrder::ascending), same = int(BuildOrder::same), descending = int(BuildOrder::descending);
        QTest::newRow("7 is padded to 7.0, before 7.1") << "7"
                                                        << "7.1" << ascending;
        // The second parts are compared as 10 against 9, hence descending; by characters, '1'
        // would sort before '9' and turn the result round.
        QTest::newRow("1.10 after 1.9: numbers, not characters") << "1.10"
                                                                 << "1.9" << descending;
        QTest::newRow("2 padded against 2.0") << "2"
                                              << "2.0" << same;
        QTest::newRow("both empty") << ""
                                    << "" << same;
        QTest::newRow("empty installed before a carried build") << ""
                                                                << "3" << ascending;
        QTest::newRow("longer carried list padded the other way") << "1.2.0.0"
                                                                  << "1.2" << same;
        // Both have two parts, so nothing is padded; 02 and 2 have the same value and the builds
        // count as the same.
        QTest::newRow("as many parts: the texts themselves") << "1.02"
                                                             << "1.2" << same;
        // The builds are equal up to the letter, where 'B' (66) sorts before 'a' (97). Ignoring
        // case would give the opposite order.
        QTest::newRow("letters one by one, case-sensitive") << "1.2B"
                                                            << "1.2a" << ascending;
        QTest::newRow("digits after a letter still by value") << "b9"
                                                              << "b10" << ascending;
    }

    void compareHelperBuilds()
    {
        QFETCH(QString, installed);
        QFETCH(QString, carried);
        QFETCH(int, order);
        QCOMPARE(int(VEKXPC::compareHelperBuilds(installed, carried)), order);
    }

    void xpcErrorDescriptions()
    {
        // The kind gives the fixed sentence and the caller's detail follows it. The plugin's
        // channel errors carry these texts as their message, so a change of wording shows there
        // too.
        QCOMPARE(XPCError::helperInstallation(QStringLiteral("x")).description(), QStringLiteral("Helper installation error. x"));
        QCOMPARE(XPCError::helperConnection(QStringLiteral("y")).description(), QStringLiteral("Helper connection error. y"));
        QCOMPARE(XPCError::unknown().description(), QStringLiteral("Unknown error"));
    }

    // Only an installer owned by root, in a folder others cannot write, and asked for by the
    // installed app may reach pkexec. The last column says whether it is expected to run, not
    // whether the install is granted.
    void installerAtTheMachinesRootMustBeRoots_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<bool>("installedApp");
        QTest::addColumn<bool>("pkexecRuns");
        QTest::newRow("absent") << "absent" << true << false;
        QTest::newRow("not root's") << "not root's" << true << false;
        QTest::newRow("in a folder others can write") << "open folder" << true << false;
        QTest::newRow("root's") << "root's" << true << true;
        // A bundle of the user's own installs with the user's rights, never as root.
        QTest::newRow("root's, for a bundle elsewhere") << "root's" << false << false;
    }

    void installerAtTheMachinesRootMustBeRoots()
    {
        QFETCH(QString, installer);
        QFETCH(bool, installedApp);
        QFETCH(bool, pkexecRuns);
        // This stands before the root check below: the probe runs as uid 65534 and would be
        // skipped there without printing its line.
        if (qEnvironmentVariableIsSet("ZATRA_PROBE_APPROVER")) {
            // The probe: a user's app at the machine's root asks for an install.
            const QString bundle = installedApp ? platform::installedAppBundle() : QStringLiteral("/opt/Zatra.app");
            // A null approver counts as a refusal, just like a failed approval. The printed line
            // is the same for both, so the parent tells them apart by the note pkexec leaves.
            const auto approver = launchd::Approver::forThisProcess(bundle + QStringLiteral("/Contents"), QStringLiteral("7"));
            const bool granted = approver && approver->approve(launchd::blessRight, true);
            std::printf("probe: %s\n", granted ? "granted" : "refused");
            return;
        }
        if (::geteuid() != 0) QSKIP("runs the probe as another user");
        // The machine's root stands in a folder of its own; pkexec is a stand-in that notes its command line.
        QTemporaryDir machine;
        // QTemporaryDir opens its folder to the owner alone, but the probe must pass through it as
        // another user. Qt's four hex digits stand for owner, current user, group and others, so
        // this is rwxr-xr-x.
        QFile::setPermissions(machine.path(), QFileDevice::Permissions(0x7755));
        const QString path = machine.path() + QStringLiteral(ZATRA_BLESS_PATH);
        if (installer != QLatin1String("absent")) {
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
            file.close();
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        }
        // Each of these two rows spoils one condition and leaves the other intact: here the file
        // changes owner, in the next line a root-owned file sits in a folder with mode 0777.
        if (installer == QLatin1String("not root's")) QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        if (installer == QLatin1String("open folder")) QCOMPARE(::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0777), 0);
        const QString notes = machine.path() + QStringLiteral("/notes");
        QDir().mkpath(notes);
        QCOMPARE(::chmod(QFile::encodeName(notes).constData(), 0777), 0);
        const QString bin = machine.path() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        QFile pkexec(bin + QStringLiteral("/pkexec"));
        QVERIFY(pkexec.open(QIODevice::WriteOnly));
        // The script notes its arguments and exits with 126, pkexec's code for a dismissed dialog.
        // The probe is therefore refused even in the row where pkexec runs.
        pkexec.write(("#!/bin/sh\necho \"$@\" > " + notes + "/pkexec\nexit 126\n").toUtf8());
        pkexec.close();
        QCOMPARE(::chmod(QFile::encodeName(pkexec.fileName()).constData(), 0755), 0);

        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("ZATRA_HELPER_APPROVAL"));
        env.insert(QStringLiteral("ZATRA_PROBE_APPROVER"), QStringLiteral("1"));
        env.insert(QStringLiteral("ZATRA_SYSTEM_ROOT"), machine.path());
        env.insert(QStringLiteral("ZATRA_MACHINE_ROOT"), machine.path());
        env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
        env.insert(QStringLiteral("HOME"), notes);
        probe.setProcessEnvironment(env);
        // Runs in the child between fork and exec. The groups go first and the uid last, because
        // after setuid the process may no longer change its groups; _exit leaves without running
        // the parent's exit handlers.
        probe.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        });
        // The argument "slot:row" makes the child run just this slot with this row, so both
        // processes fetch the same data.
        probe.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("installerAtTheMachinesRootMustBeRoots:") + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY(probe.waitForFinished(60000));
        const QString said = QString::fromUtf8(probe.readAllStandardOutput());
        QVERIFY2(said.contains(QStringLiteral("probe: refused")), qPrintable(said + QString::fromUtf8(probe.readAllStandardError())));
        QCOMPARE(QFileInfo::exists(notes + QStringLiteral("/pkexec")), pkexecRuns);
        if (!pkexecRuns) return;
        // The administrator is shown which bundle and build the installer takes.
        QFile noted(notes + QStringLiteral("/pkexec"));
        QVERIFY(noted.open(QIODevice::ReadOnly));
        // The 7 at the end is the build the probe handed to forThisProcess; trimmed() takes off
        // the newline that echo adds.
        QCOMPARE(noted.readAll().trimmed(),
                 (path + QStringLiteral(" --serve ") + machine.path() + QStringLiteral("/usr/lib/zatra/Zatra.app 7")).toUtf8());
    }

    void wakingTheWindowRegistersPluginsInOrderAndTheChannel()
    {
        // An empty bundle: the engine finds no App to load, which changes
        // nothing of the window's set-up.
        QTemporaryDir bundle;
        platform::setBundleContentsPath(bundle.path());
        MainWindow window(QRect(10, 20, 420, 720));
        window.awakeFromNib();

        // The list is compared in order, so a plugin added or moved in the window's set-up must be
        // placed likewise here; the app's own channel comes last.
        QCOMPARE(engine::Engine::instance().registry().keys(),
                 (QStringList{keys::appLinks, keys::deviceInfo, keys::analytics, keys::analyticsCore, keys::pushMessaging,
                              keys::localNotifications, keys::secureStorage, keys::packageInfo, keys::pathProvider, keys::screenInfo,
                              keys::share, keys::preferences, keys::sqlite, keys::tray, keys::urlLauncher, keys::windowManager,
                              keys::windowSize, QStringLiteral("com.pelvano.app/vpn")}));
        QCOMPARE(window.geometry(), QRect(10, 20, 420, 720));
        QVERIFY(window.contentViewController());

        engine::MethodChannel channel(QStringLiteral("com.pelvano.app/vpn"), engine::Engine::instance().messenger());
        QVERIFY(
            zatra::test::await(channel.invokeMethod(QStringLiteral("print"), QVariantMap{{QStringLiteral("message"), QStringLiteral("x")}}))
                .isSuccess());
        // A message that is not a text still gets a success, not an error.
        QVERIFY(zatra::test::await(channel.invokeMethod(QStringLiteral("print"), QVariantMap{{QStringLiteral("message"), 3}})).isSuccess());
        // No helper is installed here: a tunnel command gets the connection error.
        QCOMPARE(zatra::test::await(channel.invokeMethod(QStringLiteral("on"))).code, QStringLiteral("xpc_connection_error"));
    }

    void delegateKeepsRunningAndShowsWindowsOnReopen()
    {
        AppDelegate delegate;
        QVERIFY(!delegate.applicationShouldTerminateAfterLastWindowClosed());

        engine::Window window(QRect(0, 0, 420, 720));
        // An XEmbed tray icon is a top-level window of the app, shown all the time; it does not count.
        QWidget trayIcon;
        trayIcon.resize(22, 22);
        trayIcon.show();
        window.hide();
        QCOMPARE(engine::appWindows(), QList<QWidget *>{&window});
        // The tray widget is visible at this point, so this fails if it is counted as a window.
        QVERIFY(!engine::anyWindowVisible());
        QVERIFY(delegate.applicationShouldHandleReopen(engine::anyWindowVisible()));
        QVERIFY(window.isVisible());
        QVERIFY(engine::anyWindowVisible());

        window.hide();
        // The call returns true whether or not it shows a window, so the window's own state has to
        // be checked as well.
        QVERIFY(delegate.applicationShouldHandleReopen(true));
        QVERIFY2(window.isHidden(), "with a visible window nothing changes");
    }

    void userActivityLinksGoToAppLinks()
    {
        AppDelegate delegate;
        QSignalSpy links(&platform::AppLinks::shared(), &platform::AppLinks::linkReceived);

        QVERIFY(!delegate.continueUserActivity(platform::UserActivity{}));
        QCOMPARE(links.count(), 0);

        const QUrl url(QStringLiteral("https://www.example.com/open/home?x=1"));
        // The delegate returns false even for a link it passes on; only the signal shows that the
        // link arrived.
        QVERIFY(!delegate.continueUserActivity(platform::UserActivity{url}));
        QCOMPARE(links.count(), 1);
        QCOMPARE(links.first().first().toUrl(), url);
    }
};

ZATRA_TEST_MAIN(TstHostClasses)
#include "tst_host_classes.moc"
