// The desktop package as `cpack -G DEB` makes it from this build, checked
// unpacked in a folder of the test's own: nothing is installed on the machine
// and no service is started.
#include "base/bundle.h"
#include "base/package_info.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the Debian package once, unpacks its files and its control scripts into a temporary
// folder, and checks the result from many sides. The setup slot, which Qt Test runs before the
// others, fills the shared members that the later slots read; if it fails, those slots do not run.
// Outside programs go through one bounded helper that hands back exit code and output, and small
// parsers turn listings and ini-style text into values to compare. Paths are kept as they will be
// on the installed system, and the unpack folder is put in front of them when a file is opened.
const QString installedBundle = QStringLiteral(ZATRA_INSTALLED_BUNDLE);
const QString unitName = QStringLiteral("zatra-launchd.service");

// An exit code of -1 covers a program that timed out, could not be started or crashed, so ok() is
// true for a normal exit with 0 and nothing else.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
    bool ok() const { return exitCode == 0; }
    QString both() const { return out + err; }
};

// Runs a program to its end (bounded), with extra environment entries; an empty value removes one.
Run run(const QString &program, const QStringList &args, const QMap<QString, QString> &extra = {}, int limitMs = 120000)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child starts from the test's own environment, so PATH, HOME and the like stay unless an
    // entry here replaces them.
    for (auto it = extra.begin(); it != extra.end(); ++it) it.value().isEmpty() ? env.remove(it.key()) : env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.start(program, args);
    Run result;
    // A program that could not be started also takes this branch, because waitForFinished is false
    // then too; exitCode keeps its -1 and err names the program.
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        // Waiting again after the kill reaps the child, so the QProcess is not destroyed while its
        // program still runs.
        process.waitForFinished(5000);
        result.err = QStringLiteral("%1 did not end within %2 ms").arg(program).arg(limitMs);
        return result;
    }
    // QProcess gives no meaningful exit code after a crash, so a crash is mapped to -1 instead of
    // passing on a number that might be 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// One entry of `dpkg-deb -c`: its recorded mode text, owner and path (without the leading ".").
struct Entry {
    QString mode;
    QString owner;
    QString path;
};

// Lines that do not fit the pattern are dropped without a word, so callers must check that what
// they expect is in the list.
QList<Entry> parseListing(const QString &listing)
{
    QList<Entry> entries;
    // A line such as "drwxr-xr-x root/root 0 DATE TIME ./usr/share/" gives the mode "drwxr-xr-x",
    // the owner "root/root" and the path "/usr/share/". The path group is lazy, so for a symlink
    // it stops before " -> target". The mode is matched as exactly ten characters, which later
    // code relies on when it indexes into it.
    static const QRegularExpression line(QStringLiteral(R"(^(\S{10}) (\S+)\s+\d+ \S+ \S+ \.(/[^\n]*?)(?: -> .*)?$)"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(listing); it.hasNext();) {
        const auto m = it.next();
        QString path = m.captured(3);
        // Folders are listed with a trailing slash; without it they compare equal to what
        // QFileInfo::path() returns. The size check keeps the root entry "/" from becoming empty.
        if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        entries.append({m.captured(1), m.captured(2), path});
    }
    return entries;
}

// Collects the keys of one group. A key given twice keeps its last value, and a missing key reads
// as an empty string from the returned map.
QMap<QString, QString> iniGroup(const QString &text, const QString &group)
{
    QMap<QString, QString> keys;
    bool inGroup = false;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Each line that starts with a bracket ends the group before it. A key such as
        // "Name[zh_CN]" does not start with one, so it stays an ordinary key.
        if (line.startsWith(QLatin1Char('['))) inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
        else if (inGroup && !line.startsWith(QLatin1Char('#')) && line.contains(QLatin1Char('=')))
            keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return keys;
}

// An unreadable file gives an empty string, not an error. The script test counts on this: when no
// tool was called there is no log file, which must read as no calls.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TstPackage : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    // Full path of the built .deb; this and the members below are set in initTestCase.
    QString m_deb;
    QString m_root;    // the package's files, as dpkg-deb -x leaves them
    QString m_control; // its control files
    // Owners and modes as the archive records them. They are kept because unpacking as an ordinary
    // user cannot give the files to root, so the unpacked tree does not show the recorded owner.
    QList<Entry> m_entries;

    // Plain joining, so the path must begin with "/".
    QString inRoot(const QString &path) const { return m_root + path; }
    // Gives the path on the installed system, without the unpack folder: used as it is to compare
    // with text inside the package, and wrapped in inRoot() to reach the file.
    QString prefixed(const QString &relative) const { return QStringLiteral(ZATRA_INSTALL_PREFIX "/") + relative; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        // A builder's umask of 002 must not leave a folder of the package group-writable.
        const mode_t before = ::umask(002);
        // The umask set above is inherited by cpack and what it starts. The limit is 480000 ms,
        // eight minutes, in place of the default two, as packing this build takes long.
        const Run cpack = run(QStringLiteral(ZATRA_CPACK_COMMAND),
                              {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                               zatra::test::TestEnvironment::buildDir() + QStringLiteral("/CPackConfig.cmake"), QStringLiteral("-B"),
                               m_work.path() + QStringLiteral("/out"),
                               // Compressing adds minutes to this build's large programs and nothing to what is checked.
                               QStringLiteral("-D"), QStringLiteral("CPACK_DEBIAN_COMPRESSION_TYPE=none")},
                              {}, 480000);
        ::umask(before);
        // Checked after the old umask is back, because a failing QVERIFY2 returns from the slot at
        // once and would leave 002 set for the rest of the process.
        QVERIFY2(cpack.ok(), qPrintable(cpack.both()));
        const QStringList debs = QDir(m_work.path() + QStringLiteral("/out")).entryList({QStringLiteral("*.deb")}, QDir::Files);
        // The output folder is new, so whatever lies in it came from this run; with two packages
        // it would be unclear which one the tests describe.
        QCOMPARE(debs.size(), 1);
        m_deb = m_work.path() + QStringLiteral("/out/") + debs.first();
        m_root = m_work.path() + QStringLiteral("/root");
        m_control = m_work.path() + QStringLiteral("/control");
        const Run extract = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root});
        QVERIFY2(extract.ok(), qPrintable(extract.both()));
        const Run control = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_deb, m_control});
        QVERIFY2(control.ok(), qPrintable(control.both()));
        const Run listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb});
        QVERIFY2(listing.ok(), qPrintable(listing.both()));
        m_entries = parseListing(listing.out);
        // Guards the parser as much as the package: with an empty list, the loop over owners and
        // modes would have nothing to check and pass.
        QVERIFY2(m_entries.size() > 10, qPrintable(listing.out));
    }

    void thePackageIsNamedAndNamesDebiansLibraries()
    {
        platform::setBundleContentsPath(inRoot(installedBundle + QStringLiteral("/Contents")));
        const platform::PackageInfo info = platform::PackageInfo::read();
        // Version 1.2.3 would need the name "zatra_1.2.3_amd64.deb". The architecture is fixed
        // here, so a build for another one fails this check.
        QCOMPARE(QFileInfo(m_deb).fileName(), QStringLiteral("zatra_%1_amd64.deb").arg(info.version));
        const Run depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")});
        QVERIFY2(depends.ok(), qPrintable(depends.both()));
        // From dpkg-shlibdeps: the Qt, OpenSSL and C libraries the programs link; pkexec runs the installer.
        for (const QString &package : {QStringLiteral("libqt6widgets6"), QStringLiteral("libqt6network6"), QStringLiteral("libssl3"),
                                       QStringLiteral("libc6"), QStringLiteral("pkexec")})
            QVERIFY2(depends.out.contains(QRegularExpression(QStringLiteral("(^|, )%1( |,|$)").arg(package))), qPrintable(depends.out));
    }

    void holdsEachFileWhereTheSystemLooks_data()
    {
        QTest::addColumn<QString>("path");
        const QString contents = installedBundle + QStringLiteral("/Contents/");
        // The path inside the bundle doubles as the row's name, so a failure shows at once which
        // file is absent.
        for (const QString &inBundle :
             {QStringLiteral("MacOS/zatra"), QStringLiteral("MacOS/zatra-bless"), QStringLiteral("Frameworks/App.so"),
              QStringLiteral("Frameworks/core.dylib"), QStringLiteral("Library/LaunchServices/com.orvanta.app.helper"),
              QStringLiteral("Info.json"), QStringLiteral("Resources/settings.json"), QStringLiteral("Resources/lib/l10n/zh_hans.json"),
              QStringLiteral("Resources/assets/images/icon.png"), QStringLiteral("Resources/assets/images/flag/us.png")})
            QTest::newRow(qPrintable(inBundle)) << contents + inBundle;
        QTest::newRow("installer") << QStringLiteral(ZATRA_BLESS_PATH);
        QTest::newRow("supervisor") << QStringLiteral(ZATRA_LAUNCHD_PATH);
        QTest::newRow("unit") << QStringLiteral(ZATRA_SYSTEMD_UNIT_DIR "/") + unitName;
        QTest::newRow("policy") << QStringLiteral("/usr/share/polkit-1/actions/com.orvanta.app.helper.install.policy");
        QTest::newRow("desktop entry") << prefixed(QStringLiteral("share/applications/com.orvanta.app.desktop"));
        QTest::newRow("man page") << prefixed(QStringLiteral("share/man/man1/zatra.1"));
        // These two rows are folders; QFileInfo::exists() accepts them as well as files.
        QTest::newRow("jobs folder") << QStringLiteral("/Library/LaunchDaemons");
        QTest::newRow("helpers folder") << QStringLiteral("/Library/PrivilegedHelperTools");
    }

    void holdsEachFileWhereTheSystemLooks()
    {
        QFETCH(QString, path);
        // exists() follows symlinks, so a link whose target is not there counts as missing.
        QVERIFY2(QFileInfo::exists(inRoot(path)), qPrintable(path));
    }

    // The installer at "/" takes the helper and core from the bundle: its files and
    // every folder above them must be root's and writable by no one else.
    void everyFileAndFolderIsRootsAlone()
    {
        for (const Entry &entry : m_entries) {
            // The owner is taken from the listing, as the unpacked files belong to whoever runs
            // the test unless that is root.
            QVERIFY2(entry.owner == QLatin1String("root/root"), qPrintable(entry.owner + QLatin1Char(' ') + entry.path));
            // Linux shows symlinks with every permission bit set, which would fail the next check
            // although those bits grant nothing.
            if (entry.mode.startsWith(QLatin1Char('l'))) continue;
            // Position 0 is the type, then come three letters each for owner, group and others, so
            // 5 is the group's write bit and 8 that of others. "drwxrwxr-x" fails at 5;
            // "drwxr-xr-x" passes.
            QVERIFY2(entry.mode[5] != QLatin1Char('w') && entry.mode[8] != QLatin1Char('w'),
                     qPrintable(entry.mode + QLatin1Char(' ') + entry.path));
        }
        // The bundle's way down from "/" ("/" itself is the machine's), each step recorded and unpacked with its mode.
        QStringList steps;
        // Climbs from the library to the folder just below "/". The bundle path must be absolute:
        // a relative one would end at "." and the loop would never stop.
        for (QString path = installedBundle + QStringLiteral("/Contents/Frameworks/core.dylib"); path != QLatin1String("/");
             path = QFileInfo(path).path())
            steps.append(path);
        for (const QString &step : steps) {
            // Each folder on the way must have an entry of its own, since a parent the archive
            // leaves out has no recorded owner or mode to go by.
            const auto recorded = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.path == step; });
            QVERIFY2(recorded != m_entries.end(), qPrintable(QStringLiteral("not recorded: ") + step));
            struct stat st {};
            // lstat looks at the step itself and not at a link's target. A symlink on this path
            // would show as writable by all and fail below, so each step has to be a real file or
            // folder.
            QCOMPARE(::lstat(QFile::encodeName(inRoot(step)).constData(), &st), 0);
            QVERIFY2((st.st_mode & (S_IWGRP | S_IWOTH)) == 0, qPrintable(step));
            // Files can be given to root only by root, so the unpacked owner is compared only when
            // the test itself runs as root.
            if (::geteuid() == 0) QCOMPARE(st.st_uid, uid_t(0));
        }
    }

    // A run path into the build tree would let the root helper load a library its user can write.
    void noProgramLooksForLibrariesOutsideThePackage()
    {
        // Goes through each regular file and picks out programs and libraries by content, so one
        // without a suffix or executable bit is found too.
        for (QDirIterator it(m_root, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories); it.hasNext();) {
            const QString file = it.next();
            QFile head(file);
            // The four-byte ELF mark is written as two literals because a \x escape takes in all
            // hex digits after it, and the E would be one of them.
            if (!head.open(QIODevice::ReadOnly)
                || head.read(4)
                       != QByteArray("\x7f"
                                     "ELF"))
                continue;
            const Run dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
            QVERIFY2(dynamic.ok(), qPrintable(dynamic.both()));
            // readelf prints the run path between square brackets on a line tagged RPATH or
            // RUNPATH, and the group captures what is inside them.
            static const QRegularExpression runPath(QStringLiteral(R"(\((?:RPATH|RUNPATH)\).*\[(.*)\])"));
            // A file with no run path gives no match and passes. "[$ORIGIN/../lib:/build/lib]" is
            // split into two folders and fails on the second; an empty entry fails as well, which
            // matters because the loader reads it as the current folder.
            for (auto m = runPath.globalMatch(dynamic.out); m.hasNext();)
                for (const QString &dir : m.next().captured(1).split(QLatin1Char(':')))
                    QVERIFY2(dir.startsWith(QLatin1String("$ORIGIN")), qPrintable(file + QStringLiteral(": ") + dir));
        }
    }

    void theDesktopEntryValidatesAndNamesTheApp()
    {
        const QString entryPath = inRoot(prefixed(QStringLiteral("share/applications/com.orvanta.app.desktop")));
        // The validator is optional: where it is not installed, the comparisons below still run.
        if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
            const Run validate = run(QStringLiteral("desktop-file-validate"), {entryPath});
            // Output counts as failure even with exit code 0, so warnings are caught too.
            QVERIFY2(validate.ok() && validate.both().isEmpty(), qPrintable(validate.both()));
        }
        const auto entry = iniGroup(readText(entryPath), QStringLiteral("Desktop Entry"));
        platform::setBundleContentsPath(inRoot(installedBundle + QStringLiteral("/Contents")));
        const platform::PackageInfo info = platform::PackageInfo::read();
        QCOMPARE(entry.value(QStringLiteral("Name")), info.appName);
        // Qt gives the window the application's name as its class.
        QCOMPARE(entry.value(QStringLiteral("StartupWMClass")), info.appName);
        // The Chinese name is compared with the app's own translation file, so the menu entry and
        // the app cannot drift apart.
        const QJsonObject zh = QJsonDocument::fromJson(
                                   readText(inRoot(installedBundle + QStringLiteral("/Contents/Resources/lib/l10n/zh_hans.json"))).toUtf8())
                                   .object();
        QCOMPARE(entry.value(QStringLiteral("Name[zh_CN]")), zh.value(QStringLiteral("app_name")).toString());
        QCOMPARE(entry.value(QStringLiteral("Icon")), info.bundleId);
        // Split on ";" so that a whole category must match, not a part of a longer one.
        QVERIFY(entry.value(QStringLiteral("Categories")).split(QLatin1Char(';')).contains(QStringLiteral("Network")));
        // The link goes to the launcher, which hands it to a running app.
        QCOMPARE(entry.value(QStringLiteral("Exec")), prefixed(QStringLiteral("bin/zatra %u")));
        const QFileInfo launcher(inRoot(prefixed(QStringLiteral("bin/zatra"))));
        QVERIFY(launcher.isSymLink());
        // Both sides are resolved fully, so symlinks in the temporary folder's own path cancel
        // out. The launcher link must lead to its target inside the unpacked tree: an absolute
        // link would be followed from the machine's root and not match.
        QCOMPARE(launcher.canonicalFilePath(),
                 QFileInfo(inRoot(installedBundle + QStringLiteral("/Contents/MacOS/zatra"))).canonicalFilePath());
    }

    void theIconComesInEverySize()
    {
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            // One arg() fills both places: 48 gives "48x48/apps".
            const QString icon = inRoot(prefixed(QStringLiteral("share/icons/hicolor/%1x%1/apps/com.orvanta.app.png").arg(size)));
            QImageReader reader(icon);
            QCOMPARE(reader.format(), QByteArray("png"));
            // The size is read from the image itself, so a picture placed in the wrong size folder
            // is found.
            QCOMPARE(reader.size(), QSize(size, size));
        }
    }

    void thePolicyIsWellFormedAndNamesTheInstaller()
    {
        const QString policy = inRoot(QStringLiteral("/usr/share/polkit-1/actions/com.orvanta.app.helper.install.policy"));
        // Unlike the desktop file validator, xmllint is required: where it is missing, run()
        // reports -1 and the test fails.
        const Run lint = run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), policy});
        QVERIFY2(lint.ok(), qPrintable(lint.both()));
        // pkexec picks the action whose annotation names the program it is asked to run, so the
        // path must be the installer's exactly. This is a text match, so other spacing inside the
        // element fails too.
        QVERIFY(readText(policy).contains(
            QStringLiteral(R"(<annotate key="org.freedesktop.policykit.exec.path">)" ZATRA_BLESS_PATH "</annotate>")));
    }

    void theUnitRunsTheSupervisorHardened()
    {
        const QString unitPath = inRoot(QStringLiteral(ZATRA_SYSTEMD_UNIT_DIR "/") + unitName);
        const QString text = readText(unitPath);
        const auto service = iniGroup(text, QStringLiteral("Service"));
        // The whole value is compared, so adding an argument to the command needs a change here
        // and in the replacement further down.
        QCOMPARE(service.value(QStringLiteral("ExecStart")), QStringLiteral(ZATRA_LAUNCHD_PATH));
        QVERIFY(QFileInfo(inRoot(QStringLiteral(ZATRA_LAUNCHD_PATH))).isExecutable());
        const QMap<QString, QString> wanted{{QStringLiteral("Restart"), QStringLiteral("on-failure")},
                                            {QStringLiteral("ProtectSystem"), QStringLiteral("strict")},
                                            {QStringLiteral("ProtectHome"), QStringLiteral("read-only")},
                                            {QStringLiteral("NoNewPrivileges"), QStringLiteral("yes")}};
        // A setting missing from the unit reads as empty and fails like a wrong one.
        for (auto it = wanted.begin(); it != wanted.end(); ++it) QCOMPARE(service.value(it.key()), it.value());
        // Under a read-only system, what the supervisor and its helper write stays writable.
        const QStringList writable = service.value(QStringLiteral("ReadWritePaths")).split(QLatin1Char(' '));
        for (const QString &path : {QStringLiteral("/run"), QStringLiteral("-/Library"), QStringLiteral("/var/log")})
            QVERIFY2(writable.contains(path), qPrintable(service.value(QStringLiteral("ReadWritePaths"))));
        QCOMPARE(iniGroup(text, QStringLiteral("Install")).value(QStringLiteral("WantedBy")), QStringLiteral("multi-user.target"));
        if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty()) return;
        // Against the machine's own units, with the supervisor where the package unpacked it.
        QTemporaryDir dir;
        // The copy keeps the unit's name, because systemd-analyze takes the unit type from the
        // suffix.
        QFile copy(dir.path() + QLatin1Char('/') + unitName);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        // systemd-analyze checks that the command exists, and the installed path need not exist on
        // this machine. The text is copied first because replace() changes the string it is called
        // on.
        copy.write(QString(text)
                       .replace(QStringLiteral("ExecStart=" ZATRA_LAUNCHD_PATH),
                                QStringLiteral("ExecStart=") + inRoot(QStringLiteral(ZATRA_LAUNCHD_PATH)))
                       .toUtf8());
        // Closing writes the buffered text out before the other program reads the file.
        copy.close();
        const Run verify = run(QStringLiteral("systemd-analyze"),
                               {QStringLiteral("verify"), QStringLiteral("--man=no"), QStringLiteral("--generators=no"), copy.fileName()});
        // Warnings come as output with exit code 0, so silence is required as well.
        QVERIFY2(verify.ok() && verify.both().isEmpty(), qPrintable(verify.both()));
    }

    // The production settings: the built-in host lists and no test CA.
    void theSettingsAreTheProductions()
    {
        const QString text = readText(inRoot(installedBundle + QStringLiteral("/Contents/Resources/settings.json")));
        QJsonParseError error{};
        // Valid JSON that is not an object, such as "[]", leaves the error at NoError but gives an
        // empty object, which the isEmpty() check then catches.
        const QJsonObject settings = QJsonDocument::fromJson(text.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(!settings.isEmpty());
        // An empty list leaves the app without a host to ask; a missing one takes the built-in list.
        for (const QString &list : {QStringLiteral("apiHosts"), QStringLiteral("backupPages")})
            QVERIFY2(!settings.contains(list) || !settings.value(list).toArray().isEmpty(), qPrintable(list));
        // A missing key passes as well, since it reads as an empty array.
        QVERIFY(settings.value(QStringLiteral("extraCaCertificates")).toArray().isEmpty());
        // The whole text is searched, so a local host is found under any key.
        QVERIFY(!text.contains(QStringLiteral("localhost")) && !text.contains(QStringLiteral("127.0.0.1")));
    }

    // As the desktop entry starts it: the launcher, offscreen, with a system root of the test's own.
    void theLauncherStartsTheAppAndItEndsCleanly()
    {
        QTemporaryDir systemRoot;
        // The two empty values at the end take those variables out of the inherited environment,
        // so nothing set in the caller's shell reaches the app. If the app does not quit by itself
        // within 60000 ms it is killed and counts as failed.
        const Run app = run(inRoot(prefixed(QStringLiteral("bin/zatra"))), {},
                            {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
                             {QStringLiteral("ZATRA_ENGINE_QUIT_AFTER_FIRST_FRAME"), QStringLiteral("1")},
                             {QStringLiteral("ZATRA_SYSTEM_ROOT"), systemRoot.path()},
                             {QStringLiteral("ZATRA_HELPER_APPROVAL"), QStringLiteral("no")},
                             {QStringLiteral("ZATRA_BUNDLE_CONTENTS"), QString()},
                             {QStringLiteral("ZATRA_SETTINGS"), QString()}},
                            60000);
        QVERIFY2(app.ok(), qPrintable(app.both()));
        // The bundle's own settings file was read: a bad one would be reported and replaced by defaults.
        QVERIFY2(!app.err.contains(QStringLiteral("using built-in defaults")), qPrintable(app.err));
    }

    void theScriptsEnableAtInstallAndStartOnlyUnderSystemd_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("systemd");
        QTest::addColumn<bool>("otherRoot");
        QTest::addColumn<QStringList>("calls");
        // The expected calls are written as one text with "|" between them, in the order they must
        // come.
        const QString enable = QStringLiteral("deb-systemd-helper unmask %1|deb-systemd-helper --quiet was-enabled %1|"
                                              "deb-systemd-helper enable %1")
                                   .arg(unitName);
        const QString reload = QStringLiteral("systemctl --system daemon-reload");
        // Splitting an empty text would give a list with one empty string, which is not equal to
        // an empty list of calls.
        const auto calls = [](const QString &joined) { return joined.isEmpty() ? QStringList() : joined.split(QLatin1Char('|')); };
        // dpkg passes the previously configured version after "configure"; the empty one stands
        // for a first install. The upgrade row passes a version and expects a restart in place of
        // a start.
        QTest::newRow("install without systemd") << "postinst" << QStringList{"configure", ""} << false << false << calls(enable);
        QTest::newRow("install under systemd") << "postinst" << QStringList{"configure", ""} << true << false
                                               << calls(enable + '|' + reload + QStringLiteral("|deb-systemd-invoke start ") + unitName);
        QTest::newRow("upgrade under systemd") << "postinst" << QStringList{"configure", "0.9.0"} << true << false
                                               << calls(enable + '|' + reload + QStringLiteral("|deb-systemd-invoke restart ") + unitName);
        // systemd's mark is there, yet no start is expected: with a different target root, the
        // running system is not the one being installed.
        QTest::newRow("install into another root") << "postinst" << QStringList{"configure", ""} << true << true << calls(enable);
        QTest::newRow("remove without systemd") << "prerm" << QStringList{"remove"} << false << false << QStringList();
        QTest::newRow("remove under systemd") << "prerm" << QStringList{"remove"} << true << false
                                              << calls(QStringLiteral("deb-systemd-invoke stop ") + unitName);
        QTest::newRow("removed without systemd")
            << "postrm" << QStringList{"remove"} << false << false << calls(QStringLiteral("deb-systemd-helper mask ") + unitName);
        // Run with another root so that the purge deletes the helper inside the test's folder.
        QTest::newRow("purged without systemd")
            << "postrm" << QStringList{"purge"} << false << true
            << calls(QStringLiteral("deb-systemd-helper purge %1|deb-systemd-helper unmask %1").arg(unitName));
    }

    // Each script runs where /run is a folder of its own, with or without
    // systemd's mark, and the systemd tools are recorders.
    void theScriptsEnableAtInstallAndStartOnlyUnderSystemd()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, args);
        QFETCH(bool, systemd);
        QFETCH(bool, otherRoot);
        QFETCH(QStringList, calls);
        // "-rm" makes the caller root in a new user namespace with mounts of its own. Finding the
        // tool is not enough, as a system may forbid such namespaces, so a harmless command is
        // tried first.
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
            || !run(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")}).ok())
            QSKIP("no user namespaces here: the scripts cannot be given a /run of their own");
        QTemporaryDir dir;
        const QString tools = dir.path() + QStringLiteral("/tools");
        const QString log = dir.path() + QStringLiteral("/calls");
        QVERIFY(QDir().mkpath(tools));
        for (const QString &tool :
             {QStringLiteral("deb-systemd-helper"), QStringLiteral("deb-systemd-invoke"), QStringLiteral("systemctl")}) {
            QFile stub(tools + QLatin1Char('/') + tool);
            QVERIFY(stub.open(QIODevice::WriteOnly));
            // Each recorder appends its name and arguments as one line and exits with 0, so a
            // script that asks "was-enabled" is told yes and goes on to enable.
            stub.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" >>\"%2\"\n").arg(tool, log).toUtf8());
            stub.close();
            QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // A helper the app installed, which a purge removes from the root it is given.
        const QString root = dir.path() + QStringLiteral("/target");
        const QString helper = root + QStringLiteral("/Library/PrivilegedHelperTools/com.orvanta.app.helper");
        QVERIFY(QDir().mkpath(QFileInfo(helper).path()));
        // Opening for writing creates an empty file, which is enough as only its existence is
        // checked.
        QFile(helper).open(QIODevice::WriteOnly);
        // The folder /run/systemd/system is the usual sign that systemd is running.
        const QString mark = systemd ? QStringLiteral(" && mkdir -p /run/systemd/system") : QString();
        // The inner shell mounts an empty /run that vanishes with the namespace, then runs the
        // script. The "sh" after the command text becomes $0, so "$@" is the script and its
        // arguments: "postinst", "configure" and "" arrive unchanged, the empty one included. PATH
        // puts the recorders before the real tools.
        const Run ran = run(QStringLiteral("unshare"),
                            QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                                        QStringLiteral("mount -t tmpfs tmpfs /run") + mark + QStringLiteral(" && exec sh \"$@\""),
                                        QStringLiteral("sh"), m_control + QLatin1Char('/') + script}
                                + args,
                            {{QStringLiteral("PATH"), tools + QStringLiteral(":/usr/sbin:/usr/bin:/sbin:/bin")},
                             {QStringLiteral("DPKG_ROOT"), otherRoot ? root : QString()}});
        QVERIFY2(ran.ok(), qPrintable(ran.both()));
        const QString recorded = readText(log).trimmed();
        // Order and number both count: a repeated, extra or swapped call fails.
        QCOMPARE(recorded.isEmpty() ? QStringList() : recorded.split(QLatin1Char('\n')), calls);
        // The helper must be gone after "postrm purge" and still be there in all other rows, so
        // "postrm remove" has to leave it.
        QCOMPARE(QFileInfo::exists(helper), !(script == QLatin1String("postrm") && args.first() == QLatin1String("purge")));
    }
};

ZATRA_TEST_MAIN(TstPackage)
#include "tst_package.moc"
