/*
 * Launches the built app as a separate process and checks it from outside, through a probe socket,
 * its standard streams and its exit code. RunningHost sets the environment, starts the process and
 * turns each question into one line of JSON on the socket, answered by one line back. A test that
 * asks questions calls connectProbe() first and, where it needs the window, then polls until the
 * root view stands. Tests of runs that end by themselves leave the socket alone and wait for the
 * process instead.
 */
#include "base/bundle.h"
#include "devserver/demo_service.h"
#include "devserver/host_service.h"
#include "support/api_test_server.h"
#include "support/helper_root.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// The bound of waits on a launch of the whole app: a test of two launches
// under the sanitizers took 17-22 s beside a build and five copies of itself
// (load 20), so one launch on a busier machine passes the suite's bound for a
// condition. A wait that holds ends at once.
constexpr int launchBoundMs = 60000;

QString hostBinary() { return zatra::test::TestEnvironment::bundleContents() + QStringLiteral("/MacOS/zatra"); }

// A running host with its probe port.
class RunningHost {
public:
    // Starting does not wait for the app: connectProbe() or a wait on process() has to follow
    // before a test can judge anything.
    explicit RunningHost(const QString &binary = hostBinary(), const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZATRA_ENGINE_PROBE"), probePath());
        // A value set for the test process must not reach the host, which may be a copy in another
        // bundle.
        env.remove(QStringLiteral("ZATRA_BUNDLE_CONTENTS"));
        // A helper install the app may start stays out of this machine's own system root.
        env.insert(QStringLiteral("ZATRA_SYSTEM_ROOT"), m_systemRoot.path());
        env.insert(QStringLiteral("ZATRA_HELPER_APPROVAL"), QStringLiteral("no"));
        // Goes last so a test's own values win: firstAccessInstallsTheHelperAndReachesIt replaces
        // both the system root and the approval set above.
        for (const QString &key : extra.keys()) env.insert(key, extra.value(key));
        m_process.setProcessEnvironment(env);
        m_process.start(binary, {});
    }

    // A test macro that fails returns from the test at once, so the process is ended here and not
    // at the end of each test. Waiting after the kill lets the next host start with this one gone,
    // as both would use the same probe path.
    ~RunningHost()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    static QString probePath() { return QDir::homePath() + QStringLiteral("/probe.sock"); }

    // Tries to connect until the host listens. A host that has exited ends the wait early, since
    // no later try could succeed; the check of the socket's state after the wait then makes that
    // case, like a timeout, false.
    bool connectProbe()
    {
        return zatra::test::waitUntil(
                   [this] {
                       if (m_process.state() == QProcess::NotRunning) return true;
                       m_socket.connectToServer(probePath());
                       return m_socket.waitForConnected(100);
                   },
                   launchBoundMs)
               && m_socket.state() == QLocalSocket::ConnectedState;
    }

    // Sends one request and blocks for its reply. Compact JSON holds no line break, so the newline
    // marks the end of the request. Nothing in a reply is matched to its request but the order, so
    // one question is finished before the next. With no reply in time the result is an empty
    // object, whose values match none of the texts the tests expect.
    QJsonObject ask(const QJsonObject &request)
    {
        m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
        zatra::test::waitUntil([this] { return m_socket.canReadLine(); });
        return QJsonDocument::fromJson(m_socket.readLine()).object();
    }

    // Undefined stands for no arguments and leaves the key out of the request, which differs from
    // sending a null.
    QJsonObject invoke(const QString &method, const QJsonValue &args = QJsonValue::Undefined)
    {
        QJsonObject request{{QStringLiteral("cmd"), QStringLiteral("invoke")},
                            {QStringLiteral("channel"), QStringLiteral("com.pelvano.app/vpn")},
                            {QStringLiteral("method"), method}};
        if (!args.isUndefined()) request.insert(QStringLiteral("args"), args);
        return ask(request);
    }

    // An empty object when the host reports no window: every flag read from it is then false and
    // every number 0.
    QJsonObject mainWindow()
    {
        const QJsonArray windows = ask({{QStringLiteral("cmd"), QStringLiteral("windows")}}).value(QStringLiteral("windows")).toArray();
        return windows.isEmpty() ? QJsonObject() : windows.first().toObject();
    }

    QProcess &process() { return m_process; }

    // Standard output read so far; the process keeps writing into it.
    QString output()
    {
        // Reading drains the process's buffer, and a message may arrive in pieces, so the pieces
        // are joined and a search covers everything printed so far.
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output;
    }

private:
    // Declared before the process, so it is destroyed after it: the folder outlives the host that
    // uses it.
    QTemporaryDir m_systemRoot;
    QProcess m_process;
    QLocalSocket m_socket;
    QString m_output;
};

} // namespace

class TstHost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsAppInFixedWindowAndAnswersChannel()
    {
        RunningHost host;
        QVERIFY2(host.connectProbe(), "the host did not open its probe port");
        QVERIFY(zatra::test::waitUntil(
            [&] {
                return host.ask({{QStringLiteral("cmd"), QStringLiteral("rootView")}}).value(QStringLiteral("rootView")).toString()
                       == QLatin1String("AppRoot");
            },
            launchBoundMs));

        // Equal minimum and maximum sizes are what hold the window at 420 by 720.
        const QJsonObject window = host.mainWindow();
        QCOMPARE(window.value(QStringLiteral("title")).toString(), QStringLiteral("Zatra"));
        QCOMPARE(window.value(QStringLiteral("visible")).toBool(), true);
        for (const char *key : {"width", "minWidth", "maxWidth"}) QCOMPARE(window.value(QLatin1String(key)).toInt(), 420);
        for (const char *key : {"height", "minHeight", "maxHeight"}) QCOMPARE(window.value(QLatin1String(key)).toInt(), 720);

        const QJsonObject printed =
            host.invoke(QStringLiteral("print"), QJsonObject{{QStringLiteral("message"), QStringLiteral("hello from the test")}});
        QCOMPARE(printed.value(QStringLiteral("kind")).toString(), QStringLiteral("success"));
        // A missing key would read as undefined, for which isNull() is false, so the reply has to
        // carry an explicit null.
        QVERIFY(printed.value(QStringLiteral("value")).isNull());
        // Standard output comes through a pipe of its own and may arrive later than the reply on
        // the socket.
        QVERIFY(zatra::test::waitUntil([&] { return host.output().contains(QStringLiteral("hello from the test\n")); }));

        // A missing message prints an empty line; anything else is not implemented yet.
        QCOMPARE(host.invoke(QStringLiteral("print")).value(QStringLiteral("kind")).toString(), QStringLiteral("success"));
        // "Print" shows that method names are matched by case.
        for (const QString &method : {QStringLiteral("get_status"), QStringLiteral("Print"), QStringLiteral("tunnel_property")})
            QCOMPARE(host.invoke(method).value(QStringLiteral("kind")).toString(), QStringLiteral("notImplemented"));
    }

    void firstAccessInstallsTheHelperAndReachesIt()
    {
        zatra::test::HelperRoot::Options options;
        options.installed = false;
        // Stands before the host in this scope, so the host is gone before the root it talks to is
        // torn down.
        zatra::test::HelperRoot root(zatra::test::TestEnvironment::buildDir(), options);
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("ZATRA_SYSTEM_ROOT"), root.root());
        extra.insert(QStringLiteral("ZATRA_HELPER_APPROVAL"), QStringLiteral("yes"));
        RunningHost host(hostBinary(), extra);
        QVERIFY2(host.connectProbe(), "the host did not open its probe port");

        // The built bundle has no core library, so the answer is the helper's own.
        const QJsonObject access = host.invoke(QStringLiteral("access"));
        QCOMPARE(access.value(QStringLiteral("code")).toString(), QStringLiteral("core_missing"));
        // The root began without an installed helper, so the tool's presence shows that the access
        // call led to an install.
        QVERIFY(QFile::exists(root.toolPath()));
        const QStringList messages = root.messages();
        QVERIFY2(messages.contains(QStringLiteral("getVersionWithCompletion: []")), qPrintable(messages.join(QLatin1Char('\n'))));
        QVERIFY(std::any_of(messages.begin(), messages.end(),
                            [](const QString &m) { return m.startsWith(QLatin1String("access:completion: ")); }));
    }

    void keepsRunningWithoutWindowsAndReopens()
    {
        RunningHost host;
        QVERIFY(host.connectProbe());
        // Once the app's root view stands, start-up has set up the window and the tray.
        QVERIFY(zatra::test::waitUntil(
            [&] {
                return host.ask({{QStringLiteral("cmd"), QStringLiteral("rootView")}}).value(QStringLiteral("rootView")).toString()
                       == QLatin1String("AppRoot");
            },
            launchBoundMs));

        // Offscreen there is no tray, so nothing could bring a hidden window back: closing minimises.
        host.ask({{QStringLiteral("cmd"), QStringLiteral("close")}});
        QVERIFY(zatra::test::waitUntil([&] { return host.mainWindow().value(QStringLiteral("minimized")).toBool(); }));
        QCOMPARE(host.process().state(), QProcess::Running);
        QCOMPARE(host.mainWindow().value(QStringLiteral("visible")).toBool(), true);

        // Launching the app again reopens the running one instead of starting a second.
        QProcess second;
        // This launch is given no probe path here, so the test goes on talking to the first host
        // through its socket.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        second.start(hostBinary(), {});
        QVERIFY(second.waitForFinished(launchBoundMs));
        QCOMPARE(second.exitCode(), 0);
        // The second process may exit before the first has acted on the request, so the change is
        // waited for.
        QVERIFY(zatra::test::waitUntil([&] { return !host.mainWindow().value(QStringLiteral("minimized")).toBool(); }));
        // A reply without a window would also count as not minimized above; this check needs a
        // real one.
        QVERIFY(host.mainWindow().value(QStringLiteral("visible")).toBool());
        QCOMPARE(host.process().state(), QProcess::Running);
    }

    void aMeasuringRunEndsOnItsOwn_data()
    {
        QTest::addColumn<QString>("quitSwitch");
        QTest::newRow("after the first frame") << "ZATRA_ENGINE_QUIT_AFTER_FIRST_FRAME";
        QTest::newRow("after the first page") << "ZATRA_ENGINE_QUIT_AFTER_FIRST_PAGE";
    }

    // What the start-up benchmark runs: the process must end by itself.
    void aMeasuringRunEndsOnItsOwn()
    {
        QFETCH(QString, quitSwitch);
        // The first page: a launch against a live service, the consent given before.
        zatra::test::ApiTestServer api;
        devserver::addDemoRoutes(api.server());
        devserver::addHostRoutes(api.server());
        QString error;
        QVERIFY2(api.start(&error), qPrintable(error));
        // Written before the launch, with the test server as the one API host and no backup pages,
        // so the requests checked below have to arrive at this server.
        QVERIFY(
            api.writeSettings({{QStringLiteral("apiHosts"), QJsonArray{api.httpsBase()}}, {QStringLiteral("backupPages"), QJsonArray()}}));
        const QString prefs = platform::preferencesPath();
        QDir().mkpath(QFileInfo(prefs).path());
        QFile file(prefs);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"privacyPolicyAgreed": true, "app": "zatra_quit_test"})");
        // Closing flushes the text to disk before the host can read it.
        file.close();

        QProcessEnvironment extra;
        extra.insert(quitSwitch, QStringLiteral("1"));
        RunningHost host(hostBinary(), extra);
        const bool ended = host.process().waitForFinished(launchBoundMs);
        // Removed before any check, because a failing check returns at once and would leave the
        // given consent behind for later tests.
        QFile::remove(prefs);
        QVERIFY2(ended, "the run did not end by itself");
        // Qt's exit code means something only after a normal exit, so the status is checked first.
        QCOMPARE(host.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.process().exitCode(), 0);
        // Only the first-page row ends in "PAGE"; the first-frame row may quit before a request is
        // made, so nothing is asked of the server there.
        if (quitSwitch.endsWith(QLatin1String("PAGE"))) {
            QVERIFY(!api.server().requestsTo("/light/link").empty());
            QVERIFY(!api.server().requestsTo("/api/all/translation").empty());
        }
    }

    // Builds a bundle with the executable and the platform library but without App.so, then
    // expects exit code 1 and an error that names the library.
    void missingAppLibraryIsAClearError()
    {
        QTemporaryDir bundle;
        const QString contents = bundle.path() + QStringLiteral("/Zatra.app/Contents");
        QVERIFY(QDir().mkpath(contents + QStringLiteral("/MacOS")));
        QVERIFY(QDir().mkpath(contents + QStringLiteral("/Frameworks")));
        QVERIFY(QFile::copy(hostBinary(), contents + QStringLiteral("/MacOS/zatra")));
        QFile(contents + QStringLiteral("/MacOS/zatra")).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        const QString platformLibrary = QStringLiteral("/Frameworks/libZatraPlatform.so");
        // With the platform library in place, the app library is what the start fails on, and not
        // this one.
        QVERIFY(QFile::copy(zatra::test::TestEnvironment::bundleContents() + platformLibrary, contents + platformLibrary));

        RunningHost host(contents + QStringLiteral("/MacOS/zatra"));
        QVERIFY(host.process().waitForFinished(launchBoundMs));
        QCOMPARE(host.process().exitCode(), 1);
        const QString errors = QString::fromUtf8(host.process().readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("cannot start the app library")) && errors.contains(QStringLiteral("App.so")),
                 qPrintable(errors));
    }
};

ZATRA_TEST_MAIN(TstHost)
#include "tst_host.moc"
