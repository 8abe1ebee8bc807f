/*
 * Drives the VPN plugin over its helper link and compares two records: the answers each channel
 * call receives and the messages the helper logs. Rig gives a slot its own system root, helper,
 * approver, link and plugin; its start() must succeed before the plugin is used. Slots then stop,
 * kill, replace or hide the helper and check that calls are still answered once and that the
 * settings are replayed when the tunnel was on. BrokenHelper replaces the real helper where the
 * reply itself must be damaged. Since the helper runs in another process, slots wait for a log
 * line or an answer count before they compare.
 */
#include "authorization.h"
#include "base/bundle.h"
#include "main_thread.h"
#include "plugin_calls.h"
#include "support/helper_root.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "vek_xpc.h"
#include "vpn_plugin.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <random>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using engine::ChannelResult;
using zatra::test::Answers;
using zatra::test::call;
using zatra::test::HelperRoot;

namespace {

QVariantMap texts(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    QVariantMap map;
    for (const auto &[key, value] : pairs) map.insert(QLatin1String(key), QString::fromUtf8(value));
    return map;
}

// These maps are sent by switchOn() and by single slots, while Rig::replay() spells out the
// expected values by hand. A value changed here must be changed there as well.
const QVariantMap token = texts({{"app", "zatra"}, {"token", "t0k-secret"}, {"uid", "ann"}, {"device", "d1"}, {"version", "1.2.0"}});
const QVariantMap hive = texts({{"ip", "::1"}, {"port", "443"}, {"hive", "node.example"}, {"ipv6Enable", "on"}});
const QVariantMap device = texts(
    {{"app", "zatra"}, {"device_name", "mac"}, {"device_brand", "apple"}, {"device_model", "mac14,2"}, {"device_os_version", "14.1"}});

// How the helper logs a personal text.
QString digest(const char *text)
{
    // A SHA-256 digest has 64 hex digits, of which the first 16 are kept. The expected lines must
    // be cut to the same length or no message with a personal text would match.
    return QStringLiteral("sha256:") + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16));
}

// Asks for at least one answer, not exactly one, so a wait ends even if a call is answered twice;
// slots that care check for a count of 1 afterwards. An empty list counts as answered.
bool allAnswered(const QList<std::shared_ptr<Answers>> &answers)
{
    return std::all_of(answers.begin(), answers.end(), [](const auto &a) { return a->count > 0; });
}

// What this process writes to standard output until stopped (the test log
// goes there too, so a capture is stopped before anything is compared).
class StdoutCapture {
public:
    // The original descriptor is duplicated before anything is redirected, as it is the only way
    // back to the test log.
    StdoutCapture() : m_saved(::dup(STDOUT_FILENO))
    {
        // Text still in the stdio buffer belongs to the log; without this flush it would end up in
        // the captured file.
        std::fflush(stdout);
        const int fd = ::open(QFile::encodeName(m_dir.filePath(QStringLiteral("out"))).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    // Restores standard output also when a failed check leaves the slot before stop() is called.
    ~StdoutCapture() { stop(); }
    QStringList stop()
    {
        // A saved descriptor of -1 marks a capture already stopped. A second call, such as the
        // destructor's, then changes no descriptor and just reads the file.
        if (m_saved >= 0) {
            // The captured text must leave the buffer while descriptor 1 still points at the file,
            // or it would go to the log instead.
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
        QFile file(m_dir.filePath(QStringLiteral("out")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                              : QStringList();
    }

private:
    // Declared before m_saved and destroyed after the destructor's body, so the folder is still
    // there when stop() reads the file for the last time.
    QTemporaryDir m_dir;
    int m_saved;
};

// The helper build this build carries and its helper answers.
QString builtHelperBuild()
{
    // Gives an empty text when the file cannot be opened or the key is absent. Slots append ".1"
    // to the result to get a later build: 7 against 7.1 is compared as 7.0 against 7.1.
    QFile info(zatra::test::TestEnvironment::bundleContents() + QStringLiteral("/Info.json"));
    return info.open(QIODevice::ReadOnly)
               ? QJsonDocument::fromJson(info.readAll()).object().value(QStringLiteral("HelperCFBundleVersion")).toString()
               : QString();
}

// Keeps only the permission bits and drops the file type. lstat describes a symbolic link itself,
// not its target, and a missing file gives 0.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Slots compare the inode before and after to learn whether the tool was replaced by a new file;
// equal content alone would not show that.
ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The state letter of /proc/<pid>/stat: 'T' once stopped, 'Z' when it ended unreaped; 0 when gone.
char processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
    // The process name stands in parentheses and may hold spaces or a ')', so the last one is
    // searched. In "12 (a b) T 1" it is at index 7 and the state letter at index 9.
    const qsizetype nameEnd = text.lastIndexOf(')');
    // A file that could not be read leaves the text empty and nameEnd at -1, which ends in 0; the
    // size check covers a text cut off after the name.
    return nameEnd >= 0 && nameEnd + 2 < text.size() ? text[nameEnd + 2] : 0;
}

// A plugin on the real helper link, in a system root of its own; installs ask a fixed approver.
struct Rig {
    // The approver is only stored here and reaches the link in start(), so a slot may put another
    // one in its place between the two.
    explicit Rig(HelperRoot::Options options = {}, bool approves = true)
        : root(zatra::test::TestEnvironment::buildDir(), std::move(options)), approver(std::make_shared<launchd::FixedApprover>(approves))
    {}
    // Declared first and so destroyed last: the plugin and the link are released before the root
    // that their helper lives in.
    HelperRoot root;
    std::shared_ptr<launchd::Approver> approver;
    std::shared_ptr<VEKXPC> link;
    std::shared_ptr<VPNPlugin> plugin;
    QString error;

    // The order matters: the root is started and activated and the bundle path is set before the
    // link and the plugin are made, so both begin with this rig's paths. On failure the reason is
    // in error, and link and plugin stay null.
    bool start()
    {
        if (!root.start(&error)) return false;
        root.activate();
        platform::setBundleContentsPath(root.bundleContents());
        link = std::make_shared<VEKXPC>(approver);
        plugin = std::make_shared<VPNPlugin>(link);
        return true;
    }
    // The bundle path is shared by the whole process, so it is set back for whatever runs after
    // this rig, also when start() failed.
    ~Rig() { platform::setBundleContentsPath(zatra::test::TestEnvironment::bundleContents()); }

    // What the helper and the supervisor wrote, for a failure's message.
    QString logs() const { return root.helperLog().join(QLatin1Char('\n')) + QLatin1Char('\n') + root.launchdOutput(); }

    // Stops the running helper; true once it is stopped (kill only queues the signal).
    bool stopHelper(pid_t helper) const
    {
        // A pid of 0 is turned away first, because kill(0, ...) would stop the test's own process
        // group. The wait then reads the state until it is 'T', so that no request sent afterwards
        // can still be served.
        return helper != 0 && ::kill(helper, SIGSTOP) == 0 && zatra::test::waitUntil([helper] { return processState(helper) == 'T'; });
    }

    // Builds a log line as the helper writes it: the selector, then the core library's path and
    // the other arguments, each in quotes. The texts "zatra" and "on" become
    // ["<library>","zatra","on"]. Nothing is escaped, so a text with a quote in it does not fit
    // here.
    QString message(const QString &selector, const QStringList &rest = {}) const
    {
        QStringList quoted{QStringLiteral("\"") + root.dylib() + QStringLiteral("\"")};
        for (const QString &text : rest) quoted.append(QStringLiteral("\"") + text + QStringLiteral("\""));
        return selector + QStringLiteral(" [") + quoted.join(QLatin1Char(',')) + QLatin1Char(']');
    }

    // The messages a new helper must receive after a lost connection, in order: access, the
    // settings, and the switch-on last, so the tunnel starts with its settings in place. The
    // values are those switchOn() sent; rules appear only if they were set.
    QStringList replay(bool rules) const
    {
        QStringList expected{
            message(QStringLiteral("access:completion:")),
            message(QStringLiteral("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:"),
                    {QStringLiteral("zatra"), digest("mac"), QStringLiteral("apple"), digest("mac14,2"), QStringLiteral("14.1")}),
            message(QStringLiteral("setToken:app:uid:token:device:version:completion:"),
                    {QStringLiteral("zatra"), digest("ann"), digest("t0k-secret"), digest("d1"), QStringLiteral("1.2.0")}),
            message(QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:"),
                    {digest("::1"), QStringLiteral("443"), digest("node.example"), QStringLiteral("on")}),
            message(QStringLiteral("setForce:state:completion:"), {QStringLiteral("off")}),
        };
        if (rules) expected.append(message(QStringLiteral("setRule:rules:completion:"), {QStringLiteral("10.0.0.0/8")}));
        // The "1" is the tlsMode passed by switchOn(); the dnsMode sent along with it does not
        // appear in the message.
        expected.append(message(QStringLiteral("iosOn::completion:"), {QStringLiteral("1")}));
        return expected;
    }

    // Sends the settings and switches the tunnel on, waiting for every answer.
    bool switchOn(bool rules)
    {
        // The calls go out without waiting for each other, so their order in the helper's log
        // depends on the link keeping it.
        QList<std::shared_ptr<Answers>> answers{call(*plugin, QStringLiteral("access")), call(*plugin, QStringLiteral("init"), device),
                                                call(*plugin, QStringLiteral("set_token"), token),
                                                call(*plugin, QStringLiteral("set_hive"), hive),
                                                call(*plugin, QStringLiteral("set_force_routing"), texts({{"state", "off"}}))};
        if (rules) answers.append(call(*plugin, QStringLiteral("set_rules"), texts({{"rules", "10.0.0.0/8"}})));
        answers.append(call(*plugin, QStringLiteral("on"), texts({{"tlsMode", "1"}, {"dnsMode", "smart"}})));
        return zatra::test::waitUntil([&] { return allAnswered(answers); }, 10000);
    }
};

// Refuses every install, counting how often it was asked.
class CountingApprover : public launchd::Approver {
public:
    // A null grant stands for a refusal, so no install can go ahead with this approver.
    std::unique_ptr<launchd::Grant> approve(const QString &, bool) override
    {
        ++asked;
        return nullptr;
    }
    // Slots keep their own pointer to the approver and read this count after each call to see
    // whether the user would have been asked again.
    int asked = 0;
};

// A helper socket that answers the first frame it reads with the bytes given (then closes when told to).
class BrokenHelper {
public:
    // The socket is bound and listening before the constructor returns, so a client that connects
    // right away is queued even if the thread has not reached accept yet.
    BrokenHelper(const QString &socketPath, QByteArray answer, bool close) : m_answer(std::move(answer)), m_close(close)
    {
        const QByteArray path = QFile::encodeName(socketPath);
        QDir().mkpath(QFileInfo(socketPath).path());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed above, which supplies the closing NUL; the path must therefore be
        // shorter than sun_path.
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(m_listening, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        ::listen(m_listening, 4);
        m_thread = std::thread([this] { serve(); });
    }
    // Shutting down the listening socket wakes a thread still waiting in accept. The join comes
    // before the descriptors are closed, so serve() no longer uses them, and m_client can be read
    // without a lock.
    ~BrokenHelper()
    {
        ::shutdown(m_listening, SHUT_RDWR);
        m_thread.join();
        ::close(m_listening);
        if (m_client >= 0) ::close(m_client);
    }

private:
    void serve()
    {
        m_client = ::accept(m_listening, nullptr, nullptr);
        if (m_client < 0) return;
        char buffer[4096];
        // Waits for a request before answering, so the broken bytes arrive while a call is pending
        // and not on an idle connection.
        if (::read(m_client, buffer, sizeof buffer) <= 0) return;
        if (!m_answer.isEmpty()) [[maybe_unused]]
            const ssize_t sent = ::write(m_client, m_answer.constData(), size_t(m_answer.size()));
        // Shutdown ends the connection for the peer but keeps the descriptor reserved; closing it
        // is left to the destructor.
        if (m_close) ::shutdown(m_client, SHUT_RDWR);
    }

    QByteArray m_answer;
    bool m_close;
    int m_listening = -1;
    int m_client = -1;
    // Declared last, so the members serve() uses are set up before a thread can exist.
    std::thread m_thread;
};

} // namespace

class TstVpnHelper : public QObject {
    Q_OBJECT
public:
    // The 5-second answer timer runs in 2.5 s, time enough for a first helper start
    // (install, version check) on a loaded machine; read once, before any delay.
    TstVpnHelper() { qputenv("ZATRA_TIME_SCALE", "0.5"); }

private Q_SLOTS:
    void forwardsEveryCallToTheHelper()
    {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        VPNPlugin &plugin = *rig.plugin;

        QList<std::shared_ptr<Answers>> answers;
        // Collects the answers in the order of sending; the checks below pick them by position,
        // where 8 is get_tunnel_version and 10 is get_status. A call inserted in between shifts
        // these numbers.
        const auto send = [&](const char *method, const QVariant &arguments = {}) {
            answers.append(call(plugin, QLatin1String(method), arguments));
        };
        send("access");
        send("init", device);
        send("set_token", token);
        // Without ipv6Enable the helper is told "off", as the expected setHive line shows.
        send("set_hive", texts({{"ip", "192.0.2.7"}, {"port", "8443"}, {"hive", "n2.example"}}));
        // A set_hive without its fields is answered but sends nothing: the expected list has a
        // single setHive line for the two calls.
        send("set_hive", QVariantMap());
        send("set_force_routing", texts({{"state", "on"}}));
        // An empty rules text is a value, not a missing one, and goes out as "".
        send("set_rules", texts({{"rules", ""}}));
        // With no tlsMode given, the helper receives "0" in the iosOn message.
        send("on", QVariantMap());
        send("get_tunnel_version");
        send("off");
        send("get_status");
        QVERIFY(zatra::test::waitUntil([&] { return allAnswered(answers); }, 10000));

        for (const auto &answer : answers) QCOMPARE(answer->count, 1);
        QVERIFY(answers[0]->last.isSuccess() && answers[0]->last.value.isNull());
        QCOMPARE(answers[8]->last.value, QVariant(QStringLiteral("1.0.0")));
        QVERIFY(answers[10]->last.isNotImplemented());

        // The first "access" checks the helper's version before it goes out.
        const QStringList expected{
            QStringLiteral("getVersionWithCompletion: []"),
            rig.message(QStringLiteral("access:completion:")),
            rig.message(QStringLiteral("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:"),
                        {QStringLiteral("zatra"), digest("mac"), QStringLiteral("apple"), digest("mac14,2"), QStringLiteral("14.1")}),
            rig.message(QStringLiteral("setToken:app:uid:token:device:version:completion:"),
                        {QStringLiteral("zatra"), digest("ann"), digest("t0k-secret"), digest("d1"), QStringLiteral("1.2.0")}),
            rig.message(QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:"),
                        {digest("192.0.2.7"), QStringLiteral("8443"), digest("n2.example"), QStringLiteral("off")}),
            rig.message(QStringLiteral("setForce:state:completion:"), {QStringLiteral("on")}),
            rig.message(QStringLiteral("setRule:rules:completion:"), {QString()}),
            rig.message(QStringLiteral("iosOn::completion:"), {QStringLiteral("0")}),
            rig.message(QStringLiteral("getTunnelVersion:completion:")),
            rig.message(QStringLiteral("iosOff:completion:")),
        };
        // The whole list is compared, so an extra message fails as well as a missing or misplaced
        // one. get_status has no line in it, as the plugin answers that call without the helper.
        QCOMPARE(rig.root.messages(), expected);
        QVERIFY(rig.root.helperLog().contains(QStringLiteral("tunnel running")));
    }

    void silentHelperCostsTheTimeoutAndAnswersOnce()
    {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        // This first call gets the helper started and connected, so that the later time-out comes
        // from a stopped helper and not from a slow start.
        const auto first = call(*rig.plugin, QStringLiteral("access"));
        // Served by the helper: on a loaded machine the 2.5 s timer may answer while the helper still starts.
        const QString access = rig.message(QStringLiteral("access:completion:"));
        QVERIFY2(rig.root.waitForLog([&](const QStringList &) { return rig.root.messages().contains(access); }), qPrintable(rig.logs()));
        QVERIFY(zatra::test::waitUntil([&] { return first->count == 1; }));
        const pid_t helper = rig.root.helperPid();
        QVERIFY2(rig.stopHelper(helper), qPrintable(rig.logs()));

        const auto version = call(*rig.plugin, QStringLiteral("get_tunnel_version"));
        QCOMPARE(version->count, 0);
        QVERIFY(zatra::test::waitUntil([&] { return version->count == 1; }));
        // The time-out is reported as a success with a null value, not as an error; callers cannot
        // tell it from an empty answer by the code.
        QVERIFY2(version->last.isSuccess() && version->last.value.isNull(),
                 qPrintable(version->last.code + QLatin1Char(' ') + version->last.message + QLatin1Char(' ')
                            + version->last.value.toString() + QLatin1Char('\n') + rig.logs()));

        // The helper wakes and replies late; the caller already has its answer.
        const qsizetype handled = rig.root.messages().size();
        ::kill(helper, SIGCONT);
        // One more message than before shows that the stopped helper has now handled the delayed
        // request, so its reply is on the way when the quiet period starts.
        QVERIFY(rig.root.waitForLog([&](const QStringList &) { return rig.root.messages().size() == handled + 1; }));
        // The late reply is read within milliseconds of the helper's log line.
        zatra::test::expectNothingFor(400, "a second answer from the late reply");
        QCOMPARE(version->count, 1);
        QVERIFY(version->last.value.isNull());

        // A later call gets the helper's own answer again.
        const auto again = call(*rig.plugin, QStringLiteral("get_tunnel_version"));
        QVERIFY(zatra::test::waitUntil([&] { return again->count == 1; }));
        QCOMPARE(again->last.value, QVariant(QStringLiteral("1.0.0")));
    }

    void textOverALimitWhileOnNeverReachesTheHelper_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("length");
        QTest::newRow("a token of 5000 characters") << "set_token"
                                                    << "token" << 5000;
        QTest::newRow("a host name of 5000 characters") << "set_hive"
                                                        << "hive" << 5000;
        // 128 * 1024 is 131072, so this text is a single character longer than that.
        QTest::newRow("rules over their limit") << "set_rules"
                                                << "rules" << 128 * 1024 + 1;
    }

    void textOverALimitWhileOnNeverReachesTheHelper()
    {
        QFETCH(QString, method);
        QFETCH(QString, key);
        QFETCH(int, length);
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        // The tunnel is on and rules are set, so a dropped connection would set off a full replay
        // and show up in the log below.
        QVERIFY(rig.switchOn(true));
        const qsizetype before = rig.root.helperLog().size();

        // Starts from valid arguments and makes only the tested key too long, so no other field
        // can be the cause of the refusal.
        QVariantMap arguments = method == QLatin1String("set_token") ? token : method == QLatin1String("set_hive") ? hive : QVariantMap();
        arguments.insert(key, QString(length, QLatin1Char('x')));
        const auto answer = call(*rig.plugin, method, arguments);
        // There is no wait before this check: the refusal is given within the call itself, before
        // anything goes to the helper.
        QCOMPARE(answer->count, 1);
        QCOMPARE(answer->last.code, QStringLiteral("text_over_limit"));
        QVERIFY(answer->last.message.contains(key));

        // The helper is reached as before: one connection, no drop, no replay.
        const auto version = call(*rig.plugin, QStringLiteral("get_tunnel_version"));
        QVERIFY(zatra::test::waitUntil([&] { return version->count == 1; }));
        // A drop or replay follows an answer within milliseconds.
        zatra::test::expectNothingFor(600, "a second message, a drop or a replay");
        // Only messages logged after the position taken above are compared, so those from
        // switchOn() do not count.
        QCOMPARE(rig.root.messages(before), QStringList{rig.message(QStringLiteral("getTunnelVersion:completion:"))});
        QCOMPARE(rig.root.launchdOutput().count(QStringLiteral("started com.orvanta.app.helper")), 1);
        QVERIFY(!rig.root.helperLog().join(QLatin1Char('\n')).contains(QStringLiteral("dropped a connection")));
    }

    void missingSocketFailsAtOnceAndTheNextCallReconnects()
    {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        const QString socket = rig.root.socketPath();
        // Renaming takes the path away but leaves the listening socket alive; once the name is
        // back, a connect succeeds without a restart of the supervisor.
        QVERIFY(QFile::rename(socket, socket + QStringLiteral(".away")));
        const auto access = call(*rig.plugin, QStringLiteral("access"));
        // Answered as soon as the connection fails, long before the (scaled) 1-second time-out.
        QVERIFY(zatra::test::waitUntil([&] { return access->count == 1; }, 400));
        QCOMPARE(access->last.code, QStringLiteral("xpc_connection_error"));
        // The failed connection must be forgotten, since a proxy kept here would make the next
        // call use the dead link instead of reconnecting.
        QVERIFY(zatra::test::waitUntil([&] { return !rig.plugin->hasRemote(); }));

        QVERIFY(QFile::rename(socket + QStringLiteral(".away"), socket));
        const auto again = call(*rig.plugin, QStringLiteral("access"));
        QVERIFY(zatra::test::waitUntil([&] { return again->count == 1; }, 10000));
        QVERIFY2(again->last.isSuccess(), qPrintable(again->last.describe()));
        QCOMPARE(rig.root.messages().last(), rig.message(QStringLiteral("access:completion:")));
    }

    void killedHelperGetsTheSettingsReplayed_data()
    {
        QTest::addColumn<bool>("rules");
        QTest::newRow("with rules: seven messages") << true;
        QTest::newRow("without rules: access and five") << false;
    }

    void killedHelperGetsTheSettingsReplayed()
    {
        QFETCH(bool, rules);
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        QVERIFY(rig.switchOn(rules));
        const pid_t first = rig.root.helperPid();
        // Taken before the kill, so no line of the replay can be missed.
        const qsizetype before = rig.root.helperLog().size();

        ::kill(first, SIGKILL);
        const QStringList expected = rig.replay(rules);
        // Waits for enough messages only; the comparison after it then checks the order and
        // content and fails if there are too many.
        QVERIFY(rig.root.waitForLog([&](const QStringList &) { return rig.root.messages(before).size() >= expected.size(); }));
        QCOMPARE(rig.root.messages(before), expected);
        QVERIFY(rig.root.helperPid() != first);
        // The first helper wrote the same line when the tunnel was switched on, so only the log
        // after the kill is searched.
        QVERIFY(rig.root.waitForLog([&](const QStringList &log) { return log.mid(before).contains(QStringLiteral("tunnel running")); }));
    }

    void tunnelOffReplaysNothing()
    {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        QVERIFY(rig.switchOn(true));
        const auto off = call(*rig.plugin, QStringLiteral("off"));
        QVERIFY(zatra::test::waitUntil([&] { return off->count == 1; }));
        const qsizetype before = rig.root.helperLog().size();

        ::kill(rig.root.helperPid(), SIGKILL);
        // The signal takes effect some time after kill returns. Waiting for the helper to be gone
        // keeps the pid check below from seeing the old process.
        QVERIFY(rig.root.waitForHelper(false));
        // launchd starts a helper within milliseconds of a connection.
        zatra::test::expectNothingFor(600, "a helper started without a message");
        // Nothing was sent, so launchd started no helper.
        QCOMPARE(rig.root.helperPid(), 0);
        QVERIFY(rig.root.messages(before).isEmpty());
    }

    void updatedHelperIsReachedAgainAndReplayed()
    {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        QVERIFY(rig.switchOn(false));
        const pid_t old = rig.root.helperPid();
        const qsizetype before = rig.root.helperLog().size();

        // Passing true stands for a completed update: the plugin gives up its remote at once, the
        // old helper is told to exit, and the replay goes to the new one.
        rig.plugin->applyUpdateResult(true);
        QVERIFY(!rig.plugin->hasRemote());
        QStringList expected{QStringLiteral("exitHelper []")};
        expected += rig.replay(false);
        QVERIFY(rig.root.waitForLog([&](const QStringList &) { return rig.root.messages(before).size() >= expected.size(); }));
        QCOMPARE(rig.root.messages(before), expected);
        QVERIFY(rig.root.helperPid() != old);
        QVERIFY(rig.plugin->hasRemote());
    }

    void missingHelperIsInstalledAtTheFirstAccess_data()
    {
        QTest::addColumn<bool>("approves");
        QTest::newRow("approved: installed, then reached") << true;
        QTest::newRow("refused: the second installation error, no connection") << false;
    }

    void missingHelperIsInstalledAtTheFirstAccess()
    {
        QFETCH(bool, approves);
        HelperRoot::Options options;
        options.installed = false;
        Rig rig(options, approves);
        QVERIFY2(rig.start(), qPrintable(rig.error));
        QVERIFY(!QFile::exists(rig.root.toolPath()));
        StdoutCapture out;

        const auto access = call(*rig.plugin, QStringLiteral("access"));
        // The result is only stored here and checked after stop(), because a failure printed
        // during the capture would go into the captured file.
        const bool answered = zatra::test::waitUntil([&] { return access->count == 1; }, 10000);
        // No connection was made, so none was invalidated.
        // An invalidation is written within milliseconds of a failed connection.
        if (!approves) zatra::test::expectNothingFor(400, "an invalidation without a connection");
        const QStringList written = out.stop();
        QVERIFY(answered);
        if (!approves) {
            QCOMPARE(access->last.code, QStringLiteral("xpc_connection_error"));
            QCOMPARE(
                access->last.message,
                QStringLiteral("Helper installation error. Unable to get a valid loading authorization reference to load Helper daemon"));
            QVERIFY(!rig.plugin->hasRemote());
            QVERIFY(!QFile::exists(rig.root.toolPath()));
            QVERIFY(!QFile::exists(rig.root.settingsPath()));
            QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char('\n'))));
            return;
        }
        QVERIFY2(access->last.isSuccess(), qPrintable(access->last.describe()));
        QCOMPARE(modeOf(rig.root.toolPath()), mode_t(0544));
        QCOMPARE(QFileInfo(rig.root.toolPath()).ownerId(), ::geteuid());
        QVERIFY(rig.root.launchdOutput().contains(QStringLiteral("com.orvanta.app.helper listens on")));
        QCOMPARE(rig.root.messages(),
                 (QStringList{QStringLiteral("getVersionWithCompletion: []"), rig.message(QStringLiteral("access:completion:"))}));
        // A fresh install has the carried build, so the version check that follows the access ends
        // with "no update".
        QVERIFY(zatra::test::waitUntil([&] { return rig.plugin->hasUpdate() == std::optional<bool>(false); }));
    }

    void installedBuildAgainstTheCarriedOne_data()
    {
        QTest::addColumn<QString>("carried");
        QTest::addColumn<bool>("replaced");
        // The installed build is the plain one, so with ".1" added the carried build is later and
        // the tool must be replaced.
        QTest::newRow("older installed: replaced") << builtHelperBuild() + QStringLiteral(".1") << true;
        QTest::newRow("the same: kept") << builtHelperBuild() << false;
        QTest::newRow("no carried build: kept") << QString() << false;
    }

    void installedBuildAgainstTheCarriedOne()
    {
        QFETCH(QString, carried);
        QFETCH(bool, replaced);
        HelperRoot::Options options;
        options.carriedBuild = carried;
        Rig rig(options);
        QVERIFY2(rig.start(), qPrintable(rig.error));
        const ino_t installed = inodeOf(rig.root.toolPath());

        const auto access = call(*rig.plugin, QStringLiteral("access"));
        // The answer to the call and the result of the version check arrive separately, so both
        // are awaited before the state is read.
        QVERIFY(zatra::test::waitUntil([&] { return access->count == 1 && rig.plugin->hasUpdate().has_value(); }, 10000));
        QVERIFY(access->last.isSuccess());
        const pid_t old = rig.root.helperPid();
        QCOMPARE(rig.plugin->hasUpdate(), std::optional<bool>(replaced));
        QCOMPARE(inodeOf(rig.root.toolPath()) != installed, replaced);

        // The old helper was told to go; the next call reaches the new one.
        if (replaced) QVERIFY(rig.root.waitForHelper(false));
        const auto version = call(*rig.plugin, QStringLiteral("get_tunnel_version"));
        QVERIFY(zatra::test::waitUntil([&] { return version->count == 1; }, 10000));
        QCOMPARE(version->last.value, QVariant(QStringLiteral("1.0.0")));
        QStringList expected{QStringLiteral("getVersionWithCompletion: []"), rig.message(QStringLiteral("access:completion:"))};
        // The exit comes after the access message: the call that found the older build is still
        // served by the old helper.
        if (replaced) expected.append(QStringLiteral("exitHelper []"));
        expected.append(rig.message(QStringLiteral("getTunnelVersion:completion:")));
        QCOMPARE(rig.root.messages(), expected);
        QCOMPARE(rig.root.launchdOutput().count(QStringLiteral("started com.orvanta.app.helper")), replaced ? 2 : 1);
        QCOMPARE(rig.root.helperPid() != old, replaced);
    }

    void versionReplyAfterTheTimerReportsNoneThenItsResult()
    {
        HelperRoot::Options options;
        options.carriedBuild = builtHelperBuild() + QStringLiteral(".1");
        Rig rig(options);
        QVERIFY2(rig.start(), qPrintable(rig.error));
        // Gets the helper running with a call that leaves the version check to this slot, which
        // then runs it by hand below.
        const auto started = call(*rig.plugin, QStringLiteral("get_tunnel_version"));
        // Served by the helper: on a loaded machine the timer may answer while the helper still starts.
        const QString served = rig.message(QStringLiteral("getTunnelVersion:completion:"));
        QVERIFY2(rig.root.waitForLog([&](const QStringList &) { return rig.root.messages().contains(served); }), qPrintable(rig.logs()));
        QVERIFY(zatra::test::waitUntil([&] { return started->count == 1; }));
        const HelperConnectResult connected = rig.link->connectToHelper({});
        // std::get throws if the connect gave something other than a proxy, so the slot cannot go
        // on with a null one.
        const auto proxy = std::get<std::shared_ptr<HelperProxy>>(connected);
        const ino_t installed = inodeOf(rig.root.toolPath());

        const pid_t helper = rig.root.helperPid();
        QVERIFY2(rig.stopHelper(helper), qPrintable(rig.logs()));
        QList<std::optional<bool>> results;
        // The callback may run twice: first with no value when the timer ends, then with the real
        // result once the late reply arrives. It is not called before checkHelperVersion returns,
        // as the next line checks.
        rig.link->checkHelperVersion(proxy, [&](std::optional<bool> result) { results.append(result); });
        QVERIFY(results.isEmpty());
        QVERIFY(zatra::test::waitUntil([&] { return !results.isEmpty(); }, 5000));
        QCOMPARE(results, (QList<std::optional<bool>>{std::nullopt}));
        // Six seconds in, scaled: still no reply, nothing more reported.
        zatra::test::expectNothingFor(400, "a second result of the version check");
        QCOMPARE(results.size(), 1);

        ::kill(helper, SIGCONT);
        QVERIFY(zatra::test::waitUntil([&] { return results.size() == 2; }, 10000));
        // The final true means that the late reply still led to the replacement, because the
        // carried build is later than the installed one.
        QCOMPARE(results, (QList<std::optional<bool>>{std::nullopt, true}));
        QVERIFY(inodeOf(rig.root.toolPath()) != installed);
    }

    void checkWithoutAProxyReportsNone()
    {
        const auto link = std::make_shared<VEKXPC>(std::make_shared<launchd::FixedApprover>(false));
        StdoutCapture out;
        QList<std::optional<bool>> reported;
        // Without a proxy the report comes within the call, so neither the output nor the list
        // needs a wait.
        link->checkHelperVersion(nullptr, [&](std::optional<bool> result) { reported.append(result); });
        QCOMPARE(out.stop(), QStringList{QStringLiteral("Helper not initialized")});
        QCOMPARE(reported, (QList<std::optional<bool>>{std::nullopt}));
    }

    void invalidationSaysWhetherTheHelperIsInstalled_data()
    {
        QTest::addColumn<bool>("fileStays");
        QTest::addColumn<QString>("line");
        QTest::newRow("helper file in place") << true << "Unable to connect to Helper although it is installed";
        QTest::newRow("helper file gone") << false << "Helper is not installed";
    }

    void invalidationSaysWhetherTheHelperIsInstalled()
    {
        QFETCH(bool, fileStays);
        QFETCH(QString, line);
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        // With the socket gone the connect still hands out a proxy; the failure shows only when a
        // message is sent.
        QVERIFY(QFile::remove(rig.root.socketPath()));
        bool invalidated = false;
        // The flag is set on the main thread, where the wait below reads it, whichever thread
        // reports the invalidation.
        const HelperConnectResult connected = rig.link->connectToHelper({{}, [&] { runOnMainThread([&] { invalidated = true; }); }});
        const auto proxy = std::get<std::shared_ptr<HelperProxy>>(connected);
        // Removed only after the connect, since connecting without the tool would ask for an
        // install instead of giving a proxy.
        if (!fileStays) QVERIFY(QFile::remove(rig.root.toolPath()));

        StdoutCapture out;
        proxy->send(HelperMessage{QStringLiteral("getTunnelVersion:completion:"), {rig.root.dylib()}}, [](const HelperReply &) {});
        const bool seen = zatra::test::waitUntil([&] { return invalidated; });
        const QStringList written = out.stop();
        QVERIFY(seen);
        QCOMPARE(written, QStringList{line});
    }

    void brokenReplyAnswersTheConnectionErrorAtOnce_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("close");
        // The length is given because the bytes begin with zeros, which would end a plain C string
        // at once: four bytes and then "hello" make 9.
        QTest::newRow("a garbage frame") << QByteArray("\0\0\0\x05hello", 9) << false;
        QTest::newRow("a broken frame") << QByteArray(4, '\0') << false;
        QTest::newRow("the helper ends") << QByteArray() << true;
    }

    void brokenReplyAnswersTheConnectionErrorAtOnce()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, close);
        QTemporaryDir root;
        qputenv("ZATRA_SYSTEM_ROOT", QFile::encodeName(root.path()));
        // Installed, so the connect goes straight to the socket.
        QDir().mkpath(QFileInfo(VEKXPC::helperToolPath()).path());
        // An empty file is enough to count as installed. Its path is asked for after the system
        // root has been set, so it lies in the temporary folder.
        QFile tool(VEKXPC::helperToolPath());
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.close();
        BrokenHelper helper(root.path() + QStringLiteral("/var/run/com.orvanta.app.helper.sock"), answer, close);
        auto link = std::make_shared<VEKXPC>(std::make_shared<launchd::FixedApprover>(false));
        auto plugin = std::make_shared<VPNPlugin>(link);

        const auto version = call(*plugin, QStringLiteral("get_tunnel_version"));
        // The limit of 2 s is below the scaled 2.5 s timer, so an answer in time must come from
        // the broken connection and not from the time-out.
        QVERIFY(zatra::test::waitUntil([&] { return version->count == 1; }, 2000));
        QVERIFY2(version->last.isError(), qPrintable(version->last.describe()));
        QCOMPARE(version->last.code, QStringLiteral("xpc_connection_error"));
        QCOMPARE(version->last.message, QStringLiteral("Helper connection error. The connection was interrupted"));
        // Past the 5-second timer, which finds it answered.
        zatra::test::expectNothingFor(5400, "a second answer from the 5-second timer");
        QCOMPARE(version->count, 1);
    }

    void refusedUpdateIsNotAskedAgainBeforeTheNextStart()
    {
        HelperRoot::Options options;
        options.carriedBuild = QStringLiteral("999999");
        Rig rig(options);
        const auto approver = std::make_shared<CountingApprover>();
        // Replaces the default approver before start() passes it to the link; afterwards the link
        // would keep the old one.
        rig.approver = approver;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        for (int access = 1; access <= 3; ++access) {
            const auto answer = call(*rig.plugin, QStringLiteral("access"));
            // The update result stays empty after a refusal: it is neither "updated" nor "nothing
            // to update".
            QVERIFY(zatra::test::waitUntil([&] { return answer->count == 1 && !rig.plugin->hasUpdate().has_value(); }, 10000));
            // The installed helper still serves; the refusal was asked once.
            QVERIFY2(answer->last.isSuccess(), qPrintable(answer->last.describe()));
            QCOMPARE(approver->asked, 1);
        }
        // Each of the three accesses checks the version again; what is remembered is the refusal,
        // not the check.
        QCOMPARE(rig.root.messages().count(QStringLiteral("getVersionWithCompletion: []")), 3);
    }

    void refusedFirstInstallIsAskedAgainAtTheNextConnect()
    {
        HelperRoot::Options options;
        options.installed = false;
        Rig rig(options);
        const auto approver = std::make_shared<CountingApprover>();
        rig.approver = approver;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        int asked = 0;
        // Either call needs a connection and so tries the install again. The count must go 1, 2,
        // unlike a refused update, which is asked about once.
        for (const char *method : {"access", "on"}) {
            const auto answer = call(*rig.plugin, QLatin1String(method));
            QCOMPARE(answer->count, 1);
            QCOMPARE(answer->last.code, QStringLiteral("xpc_connection_error"));
            QCOMPARE(approver->asked, ++asked);
        }
    }

    void outdatedCoreCopyLeadsToAReinstall()
    {
        if (::geteuid() != 0) QSKIP("needs root to give the bundle's core library away");
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        // A bundle the helper would not trust: the install places a root-owned copy.
        QCOMPARE(::chown(QFile::encodeName(rig.root.dylib()).constData(), 65534, 65534), 0);
        // The root was installed once by start(); this second install runs after the library
        // changed owner, which is what makes it place the copy.
        QVERIFY2(rig.root.install(&rig.error), qPrintable(rig.error));
        // Reads the file anew at each use, since the reinstall later in this slot rewrites it.
        const auto settings = [&] {
            QFile file(rig.root.settingsPath());
            return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
        };
        const auto sha256 = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly)
                       ? QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex())
                       : QString();
        };
        const QString copy = rig.root.toolPath() + QStringLiteral(".core.dylib");
        QCOMPARE(settings().value(QStringLiteral("coreCopy")).toString(), copy);
        QCOMPARE(settings().value(QStringLiteral("coreSha256")).toString(), sha256(rig.root.dylib()));
        QCOMPARE(QFileInfo(copy).ownerId(), 0u);
        QCOMPARE(modeOf(copy), mode_t(0444));
        const auto first = call(*rig.plugin, QStringLiteral("access"));
        QVERIFY(zatra::test::waitUntil([&] { return first->count == 1; }, 10000));
        QVERIFY2(first->last.isSuccess(), qPrintable(first->last.describe()));

        // The app was updated: its core library no longer matches the copy. The access right after is answered
        // from the last digest while the helper hashes the file again; the first one after that hash finds it outdated.
        {
            // Sixteen extra bytes are enough to change the digest. The block closes the file, so
            // they are written out before the next access.
            QFile core(rig.root.dylib());
            QVERIFY(core.open(QIODevice::Append));
            core.write(QByteArray(16, '\0'));
        }
        const auto meanwhile = call(*rig.plugin, QStringLiteral("access"));
        QVERIFY(zatra::test::waitUntil([&] { return meanwhile->count == 1; }, 10000));
        QVERIFY2(meanwhile->last.isSuccess(), qPrintable(meanwhile->last.describe()));
        // The first hash belongs to the first access and the second to the changed file; asking
        // for the third access earlier could still get an answer from the old digest.
        QVERIFY(
            rig.root.waitForLog([](const QStringList &log) { return log.count(QStringLiteral("hashed the bundle's core library")) == 2; },
                                zatra::test::conditionTimeoutMs));
        const auto outdated = call(*rig.plugin, QStringLiteral("access"));
        QVERIFY(zatra::test::waitUntil([&] { return outdated->count == 1; }, 10000));
        QCOMPARE(outdated->last.code, QStringLiteral("core_outdated"));
        // Checked right after the error arrives, so the reinstall must be finished before the call
        // is answered: settings, copy and bundle have the same digest by then.
        QCOMPARE(settings().value(QStringLiteral("coreSha256")).toString(), sha256(rig.root.dylib()));
        QCOMPARE(sha256(copy), sha256(rig.root.dylib()));
        // The old helper was told to go; the next access reaches one that reads the new settings.
        QVERIFY(rig.root.waitForHelper(false));
        const auto again = call(*rig.plugin, QStringLiteral("access"));
        QVERIFY(zatra::test::waitUntil([&] { return again->count == 1; }, 10000));
        QVERIFY2(again->last.isSuccess(), qPrintable(again->last.describe()));
    }

    void everyCallIsAnsweredOnceWhileTheHelperStallsAndDies()
    {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        // All choices below come from this one generator, so the same seed gives the same sequence
        // of calls, pauses and events.
        std::mt19937 random(zatra::test::testSeed());

        const QList<std::pair<QString, QVariant>> calls{
            {QStringLiteral("access"), {}},
            {QStringLiteral("init"), device},
            {QStringLiteral("get_tunnel_version"), {}},
            {QStringLiteral("on"), texts({{"tlsMode", "1"}})},
            {QStringLiteral("off"), {}},
            {QStringLiteral("set_hive"), hive},
            {QStringLiteral("set_token"), token},
            {QStringLiteral("set_force_routing"), texts({{"state", "on"}})},
            {QStringLiteral("set_rules"), texts({{"rules", "r"}})},
            {QStringLiteral("set_rules"), QVariant()},
        };
        QList<std::shared_ptr<Answers>> answers;
        int stalls = 0;
        int kills = 0;
        // 20 batches of 50 make 1000 calls, with at most one stall or kill after each batch.
        for (int batch = 0; batch < 20; ++batch) {
            const qsizetype first = answers.size();
            for (int i = 0; i < 50; ++i) {
                const auto &[method, arguments] = calls[random() % calls.size()];
                answers.append(call(*rig.plugin, method, arguments));
                // Stays a window: the random pauses are the schedule under test.
                if (random() % 4 == 0) QTest::qWait(int(random() % 5));
            }
            // The pid is 0 while no helper runs, for example after a kill; the batch then passes
            // without an event, and so does one that draws 0.
            const pid_t helper = rig.root.helperPid();
            const unsigned event = random() % 3;
            if (helper != 0 && event == 1) {
                // Stalls around the answer timeout: some replies come before it, some after.
                ++stalls;
                ::kill(helper, SIGSTOP);
                QTest::qWait(int(random() % 2000)); // stays a window: the stall under test
                ::kill(helper, SIGCONT);
            } else if (helper != 0 && event == 2) {
                ++kills;
                ::kill(helper, SIGKILL);
            }
            // Waits for the calls of this batch only. Earlier ones have been waited for, so no
            // more than 50 calls are open when the helper is disturbed.
            const QList<std::shared_ptr<Answers>> batchAnswers = answers.mid(first);
            QVERIFY2(zatra::test::waitUntil([&] { return allAnswered(batchAnswers); }, 10000),
                     qPrintable(QStringLiteral("batch %1").arg(batch)));
        }
        // A late reply of the last batch is read within milliseconds of its sending.
        zatra::test::expectNothingFor(2400, "a call answered twice");
        qInfo("%d stalls, %d kills", stalls, kills);
        for (qsizetype i = 0; i < answers.size(); ++i) {
            const Answers &a = *answers[i];
            // Counts are checked only at the very end, so a second answer that arrived during a
            // later batch is found too.
            QVERIFY2(a.count == 1, qPrintable(QStringLiteral("call %1 answered %2 times").arg(i).arg(a.count)));
            // A call whose helper was killed before it replied is told so at once.
            if (a.last.isError() && a.last.code == QLatin1String("xpc_connection_error")) {
                QCOMPARE(a.last.message, QStringLiteral("Helper connection error. The connection was interrupted"));
                continue;
            }
            QVERIFY2(a.last.isSuccess(), qPrintable(QStringLiteral("call %1: %2").arg(i).arg(a.last.describe())));
            // A null value covers calls without a result as well as those answered by the
            // time-out; the version text is the only other value allowed.
            QVERIFY(a.last.value.isNull() || a.last.value == QVariant(QStringLiteral("1.0.0")));
        }
    }
};

ZATRA_TEST_MAIN(TstVpnHelper)
#include "tst_vpn_helper.moc"
