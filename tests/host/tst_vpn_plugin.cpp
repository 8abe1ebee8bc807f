/*
 * Drives a VPNPlugin through its named method calls and checks what it answers, what it stores and
 * which messages it sends to its helper. A fake link hands the plugin a fake proxy that records
 * each message with its handlers, so a test plays the helper itself: it invokes a recorded reply
 * or failure handler, a connection event or the version report when it chooses. Tests that build
 * the plugin without a link cover the answers given when no helper can be reached. Delays run on a
 * scaled clock that is set before the first test, so timeouts and reconnects pass in milliseconds.
 */
#include "base/bundle.h"
#include "plugin_calls.h"
#include "support/test_main.h"
#include "vpn_plugin.h"

#include <QFile>
#include <QTemporaryFile>

#include <cstdio>
#include <thread>
#include <unistd.h>

using engine::ChannelResult;
using zatra::test::Answers;
using zatra::test::call;

namespace {

// Catches what the code under test writes to standard output.
class StdoutCapture {
public:
    // Redirects at the level of the file descriptor, so it catches text from C stdio and from any
    // other writer to standard output alike.
    StdoutCapture()
    {
        // Opening is what creates the file. Until then handle() returns -1 and dup2 would have
        // nothing to redirect to.
        m_file.open();
        // Text buffered before the capture must reach the real output now, or it would be flushed
        // into the file later and counted as captured.
        std::fflush(stdout);
        // dup2 closes the descriptor it replaces, so a duplicate is the one way back to the
        // original output.
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    // A failed QCOMPARE returns from the test early. Restoring here keeps the output of later
    // tests from vanishing into the temporary file.
    ~StdoutCapture() { restore(); }

    // Ends the capture for good, then reads the file. Output written afterwards goes to the real
    // standard output again.
    QByteArray take()
    {
        restore();
        return peek();
    }
    // What was written so far, still capturing.
    QByteArray peek()
    {
        // Stdio usually buffers in full when its target is a file, so a short line would stay in
        // memory and be missed without this flush.
        std::fflush(stdout);
        // Reads through a handle of its own. The duplicated descriptor shares its file position
        // with m_file, so reading through m_file would move the place where the next output lands.
        QFile written(m_file.fileName());
        written.open(QIODevice::ReadOnly);
        return written.readAll();
    }

private:
    void restore()
    {
        // A value of -1 means nothing is redirected. It lets the destructor follow take() without
        // closing the saved descriptor twice.
        if (m_saved < 0) return;
        // Must run while the descriptor still points at the file, so that the last buffered bytes
        // land in the capture.
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    // Removes the file from disk when it is destroyed, which happens after the destructor body has
    // put the output back.
    QTemporaryFile m_file;
    int m_saved = -1;
};

// Records messages and never answers by itself. Whether, when and on which thread a reply arrives
// is up to the test that calls the stored handler.
class FakeProxy : public HelperProxy {
public:
    struct Sent {
        HelperMessage message;
        HelperReplyHandler onReply;
        HelperFailureHandler onFailure;
        // Whether send() ran on the application's thread. The thread test reads it for the
        // messages of a replay.
        bool onMainThread = false;
    };
    void send(const HelperMessage &message, HelperReplyHandler onReply, HelperFailureHandler onFailure) override
    {
        // An absent handler is stored as an empty function, which lets a test prove that a message
        // such as "exitHelper" expects no reply.
        sent.append({message, std::move(onReply), std::move(onFailure), QThread::currentThread() == qApp->thread()});
    }
    // Kept in sending order, so a test can note the size before an action and read what was added
    // after it.
    QList<Sent> sent;
};

// Takes the place of helper installation, connection and version check. Each request is counted,
// and its outcome is whatever the test put in the fields beforehand or reports later.
class FakeLink : public HelperLink {
public:
    std::optional<XPCError> reinstallHelper() override
    {
        ++reinstalls;
        return reinstallFailure;
    }
    HelperConnectResult connectToHelper(const HelperConnectionEvents &connectionEvents) override
    {
        ++connects;
        // Stored before the failure is looked at, so the events of the latest attempt are at hand
        // even when it fails. A test that needs the events of an earlier connection must copy them
        // first.
        events = connectionEvents;
        if (failure) return *failure;
        // Hands out the proxy set at this moment. A test swaps in a fresh one before a reconnect
        // to tell the new helper's messages from the old one's.
        return proxy;
    }
    void checkHelperVersion(std::shared_ptr<HelperProxy>, std::function<void(std::optional<bool>)> report) override
    {
        ++versionChecks;
        // The check stays open until the test calls this: true means an update exists, false means
        // none, and nullopt means the check ended without a result.
        reportVersion = std::move(report);
    }

    std::shared_ptr<FakeProxy> proxy = std::make_shared<FakeProxy>();
    // While set, each connection attempt fails with it. Resetting it lets the next attempt
    // succeed.
    std::optional<XPCError> failure;
    HelperConnectionEvents events;
    std::function<void(std::optional<bool>)> reportVersion;
    // Empty means the reinstall succeeded.
    std::optional<XPCError> reinstallFailure;
    int connects = 0;
    int versionChecks = 0;
    int reinstalls = 0;
};

// Runs the work on a thread of its own, as a real connection's worker would, and waits for it.
void onOtherThread(const std::function<void()> &work)
{
    // The join makes it fine for the work to capture locals by reference, and what it wrote can be
    // read afterwards without a lock. It also blocks the calling thread, so no event loop turns
    // there meanwhile.
    std::thread thread(work);
    thread.join();
}

// Builds a map that holds texts and nothing else. Tests that need a number or a boolean insert it
// afterwards. A key given twice keeps its last value.
QVariantMap texts(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    QVariantMap map;
    for (const auto &[key, value] : pairs) map.insert(QLatin1String(key), QString::fromUtf8(value));
    return map;
}

// Complete arguments for "set_hive" and, below, "set_token". Tests copy them and change or remove
// one entry, so the outcome hangs on that entry alone.
const QVariantMap fullHive = texts({{"ip", "::1"}, {"port", "443"}, {"hive", "node.example"}, {"ipv6Enable", "on"}});
const QVariantMap fullToken = texts({{"app", "zatra"}, {"token", "t0k"}, {"uid", "ann"}, {"device", "d1"}, {"version", "1.2.0"}});

// The messages sent from index `from` on, as "selector text text …", the core library path as "<dylib>".
QStringList sentLines(const QList<FakeProxy::Sent> &sent, qsizetype from, const QString &dylib)
{
    QStringList lines;
    // Starting at the current size gives an empty list, which is how a test states that nothing
    // was sent.
    for (qsizetype i = from; i < sent.size(); ++i) {
        QStringList parts{sent[i].message.selector};
        // The library path depends on where the test binary lives, so it is replaced by a fixed
        // mark. Empty arguments are kept and show as extra spaces: "apple", "" and "12" become
        // "apple  12" with two spaces.
        for (const QString &text : sent[i].message.arguments) parts.append(text == dylib ? QStringLiteral("<dylib>") : text);
        lines.append(parts.join(QLatin1Char(' ')));
    }
    return lines;
}

// The three ways a call can end without a helper: an empty success, the connection error, or the
// method being unknown.
enum class Expect { Null, ConnectionError, NotImplemented };

} // namespace

// QtTest keeps the cells of a data table as variants, which needs the type to be known to Qt. The
// macro has to stand at global scope, outside the namespace of the enum.
Q_DECLARE_METATYPE(Expect)

class TstVpnPlugin : public QObject {
    Q_OBJECT
public:
    // The 5-second helper timeout runs in milliseconds; read once, before any delay.
    TstVpnPlugin() { qputenv("ZATRA_TIME_SCALE", "0.01"); }

private Q_SLOTS:
    // Without a helper the answer shows how far a call got. Null from a "set_" method means it
    // ended at the test of its arguments, the connection error means it passed that test, and "not
    // implemented" means the name was not accepted.
    void answersByTheTableWithoutHelper_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<Expect>("expect");
        QTest::addColumn<QByteArray>("printed");

        const auto row = [](const char *name, const char *method, const QVariant &arguments, Expect expect,
                            const QByteArray &printed = {}) {
            QTest::newRow(name) << QString::fromLatin1(method) << arguments << expect << printed;
        };
        // The key is there but its value is no text. The row expects an empty line, not "3".
        QVariantMap numberMessage{{QStringLiteral("message"), 3}};
        QVariantMap oneValueNoText = texts({{"message", "hidden"}});
        // The message itself is a valid text, yet the row expects an empty line: one value of
        // another type makes the whole map count as holding no texts.
        oneValueNoText.insert(QStringLiteral("level"), 2);
        QVariantMap hiveWithNumberPort = fullHive;
        // The number 443 in place of the text "443" is refused in the same way as an absent port.
        hiveWithNumberPort.insert(QStringLiteral("port"), 443);
        QVariantMap hiveWithoutHive = fullHive;
        hiveWithoutHive.remove(QStringLiteral("hive"));
        QVariantMap tokenWithoutVersion = fullToken;
        tokenWithoutVersion.remove(QStringLiteral("version"));
        // Every key is present with an empty value. The row expects the connection error, because
        // an empty text counts as given and only an absent one is refused.
        const QVariantMap emptyToken = texts({{"app", ""}, {"token", ""}, {"uid", ""}, {"device", ""}, {"version", ""}});

        row("print a line", "print", texts({{"message", "hello from App"}}), Expect::Null, "hello from App\n");
        row("print without arguments", "print", QVariant(), Expect::Null, "\n");
        row("print with a number", "print", numberMessage, Expect::Null, "\n");
        row("print with one value no text", "print", oneValueNoText, Expect::Null, "\n");
        row("access", "access", QVariant(), Expect::ConnectionError);
        row("init", "init", texts({{"app", "zatra"}, {"device_name", "mac"}}), Expect::ConnectionError);
        row("init without arguments", "init", QVariant(), Expect::ConnectionError);
        row("get_tunnel_version", "get_tunnel_version", QVariant(), Expect::ConnectionError);
        row("get_status", "get_status", QVariant(), Expect::NotImplemented);
        // "on" has no required argument, unlike the "set_" methods below, so an empty map gets as
        // far as the connection.
        row("on with an empty map", "on", QVariantMap(), Expect::ConnectionError);
        row("off", "off", QVariant(), Expect::ConnectionError);
        row("set_hive without arguments", "set_hive", QVariant(), Expect::Null);
        row("set_hive without hive", "set_hive", hiveWithoutHive, Expect::Null);
        row("set_hive with a number", "set_hive", hiveWithNumberPort, Expect::Null);
        row("set_hive", "set_hive", fullHive, Expect::ConnectionError);
        row("set_token without version", "set_token", tokenWithoutVersion, Expect::Null);
        row("set_token", "set_token", fullToken, Expect::ConnectionError);
        row("set_token with empty texts", "set_token", emptyToken, Expect::ConnectionError);
        row("set_force_routing without state", "set_force_routing", QVariantMap(), Expect::Null);
        row("set_force_routing", "set_force_routing", texts({{"state", "on"}}), Expect::ConnectionError);
        row("set_rules without arguments", "set_rules", QVariant(), Expect::Null);
        row("set_rules with the empty text", "set_rules", texts({{"rules", ""}}), Expect::ConnectionError);
        row("tunnel_property", "tunnel_property", texts({{"key", "k"}}), Expect::NotImplemented);
        // Method names are matched exactly, so "Print" neither prints nor answers null.
        row("letter case counts", "Print", texts({{"message", "x"}}), Expect::NotImplemented);
        row("letter case counts for tunnel calls", "SET_RULES", texts({{"rules", ""}}), Expect::NotImplemented);
        row("empty name", "", QVariant(), Expect::NotImplemented);
    }

    void answersByTheTableWithoutHelper()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(Expect, expect);
        QFETCH(QByteArray, printed);

        VPNPlugin plugin;
        // Started after the plugin exists, so the bytes compared come from the call alone.
        StdoutCapture output;
        const auto answers = call(plugin, method, arguments);
        // Ends the capture before the first comparison, so QtTest's own report of a failure goes
        // to the real output.
        QCOMPARE(output.take(), printed);

        // With no helper to wait for, the one answer has to be in by the time the call returns.
        QCOMPARE(answers->count, 1);
        const ChannelResult &answer = answers->last;
        switch (expect) {
        case Expect::Null:
            QVERIFY(answer.isSuccess());
            QVERIFY(answer.value.isNull());
            break;
        case Expect::ConnectionError:
            QVERIFY(answer.isError());
            QCOMPARE(answer.code, QStringLiteral("xpc_connection_error"));
            // With no link there is no cause to quote, so the text ends in "Unknown error". A link
            // that fails has its own description quoted instead.
            QCOMPARE(answer.message, QStringLiteral("Helper connection error. Unknown error"));
            break;
        case Expect::NotImplemented: QVERIFY(answer.isNotImplemented()); break;
        }
    }

    // Storing is independent of the answer. That matters because a replay to a restarted helper is
    // built from these settings, including those whose call failed.
    void storesTheTextsOfEveryCall()
    {
        // No helper: the calls fail, yet each one leaves its texts stored.
        VPNPlugin plugin;
        // Held once and read after each call, so it has to refer to the live settings and not to a
        // copy.
        const VPNPlugin::StoredSettings &stored = plugin.settings();

        call(plugin, QStringLiteral("on"), texts({{"tlsMode", "1"}, {"dnsMode", "smart"}}));
        // Records what the user asked for: it is true although the call was answered with an
        // error.
        QVERIFY(plugin.vpnOn());
        QCOMPARE(stored.tlsMode, QStringLiteral("1"));
        call(plugin, QStringLiteral("on"), QVariantMap());
        // A call replaces its settings as a whole instead of merging them. "tlsMode" was "1" and
        // is dropped because this "on" did not name it.
        QCOMPARE(stored.tlsMode, std::nullopt);
        call(plugin, QStringLiteral("off"));
        QVERIFY(!plugin.vpnOn());

        call(plugin, QStringLiteral("set_token"), fullToken);
        QCOMPARE(stored.token, QStringLiteral("t0k"));
        QCOMPARE(stored.uid, QStringLiteral("ann"));
        call(plugin, QStringLiteral("init"), texts({{"app", "other"}, {"device_name", "mac"}}));
        QCOMPARE(stored.deviceApp, QStringLiteral("other"));
        // Both "init" and "set_token" take a key "app" but store it apart. The "other" from "init"
        // must not overwrite the "zatra" that came with the token.
        QCOMPARE(stored.app, QStringLiteral("zatra"));
        QCOMPARE(stored.deviceModel, std::nullopt);

        call(plugin, QStringLiteral("set_hive"), fullHive);
        QCOMPARE(stored.ip, QStringLiteral("::1"));
        QCOMPARE(stored.ipv6Enable, QStringLiteral("on"));
        call(plugin, QStringLiteral("set_hive"));
        // A call refused for its arguments still stores what it was given, here nothing, so all
        // four earlier values are gone.
        QVERIFY(!stored.ip && !stored.port && !stored.hive && !stored.ipv6Enable);

        call(plugin, QStringLiteral("set_force_routing"), texts({{"state", "off"}}));
        QCOMPARE(stored.state, QStringLiteral("off"));
        call(plugin, QStringLiteral("set_force_routing"), QVariantMap{{QStringLiteral("state"), true}});
        // The boolean is no text and is stored as missing, which also clears the "off" from the
        // call before.
        QCOMPARE(stored.state, std::nullopt);
        call(plugin, QStringLiteral("set_rules"), texts({{"rules", ""}}));
        // An empty text is a stored value, not a missing one. The replay depends on the
        // difference: it sends empty rules but leaves out missing ones.
        QCOMPARE(stored.rules, QString());
    }

    // Each accepted call becomes exactly one message, in the order of the calls. The same index
    // therefore picks the call's answer, its recorded message and its expected message.
    void forwardsEachCallAsOneHelperMessage()
    {
        auto link = std::make_shared<FakeLink>();
        auto plugin = std::make_shared<VPNPlugin>(link);
        const QString dylib = platform::bundleFrameworksPath() + QStringLiteral("/core.dylib");
        QCOMPARE(plugin->dylib(), dylib);

        // Argument tests come before any connection.
        call(*plugin, QStringLiteral("set_hive"), texts({{"ip", "::1"}}));
        // Only "ip" was given, so the call is refused before the plugin tries to reach the helper.
        QCOMPARE(link->connects, 0);

        QList<std::shared_ptr<Answers>> answers;
        const auto send = [&](const char *method, const QVariant &arguments = {}) {
            answers.append(call(*plugin, QLatin1String(method), arguments));
        };
        // Two calls, so that one can be granted and the other refused further down. The second
        // also shows that a check still under way is not started again.
        send("access");
        send("access");
        send("init", texts({{"app", "zatra"}, {"device_name", "mac"}, {"device_brand", "apple"}, {"device_os_version", "12"}}));
        send("on", texts({{"tlsMode", "1"}, {"dnsMode", "smart"}}));
        send("on", QVariantMap());
        send("off");
        send("set_hive", texts({{"ip", "::1"}, {"port", "443"}, {"hive", "node.example"}}));
        send("set_token", fullToken);
        send("set_force_routing", texts({{"state", "off"}}));
        send("set_rules", texts({{"rules", ""}}));
        send("get_tunnel_version");

        // One connection serves all eleven calls. It is made on the first and kept.
        QCOMPARE(link->connects, 1);
        QCOMPARE(link->versionChecks, 1);
        // The check has not reported yet, and until then the value is false. It becomes nullopt
        // when a check ends without a result.
        QCOMPARE(plugin->hasUpdate(), false);

        // Shows what stands in for texts that were not given: an empty text for the device model,
        // "0" for the tls mode and "off" for "ipv6Enable". "dnsMode" is passed to the first "on"
        // but appears in no message.
        const QList<HelperMessage> expected{
            {QStringLiteral("access:completion:"), {dylib}},
            {QStringLiteral("access:completion:"), {dylib}},
            {QStringLiteral("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:"),
             {dylib, QStringLiteral("zatra"), QStringLiteral("mac"), QStringLiteral("apple"), QString(), QStringLiteral("12")}},
            {QStringLiteral("iosOn::completion:"), {dylib, QStringLiteral("1")}},
            {QStringLiteral("iosOn::completion:"), {dylib, QStringLiteral("0")}},
            {QStringLiteral("iosOff:completion:"), {dylib}},
            {QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:"),
             {dylib, QStringLiteral("::1"), QStringLiteral("443"), QStringLiteral("node.example"), QStringLiteral("off")}},
            {QStringLiteral("setToken:app:uid:token:device:version:completion:"),
             {dylib, QStringLiteral("zatra"), QStringLiteral("ann"), QStringLiteral("t0k"), QStringLiteral("d1"), QStringLiteral("1.2.0")}},
            {QStringLiteral("setForce:state:completion:"), {dylib, QStringLiteral("off")}},
            {QStringLiteral("setRule:rules:completion:"), {dylib, QString()}},
            {QStringLiteral("getTunnelVersion:completion:"), {dylib}},
        };
        const auto &sent = link->proxy->sent;
        // Compared first, because the loop below uses the index for both lists.
        QCOMPARE(sent.size(), expected.size());
        for (qsizetype i = 0; i < sent.size(); ++i) {
            QCOMPARE(sent[i].message.selector, expected[i].selector);
            QCOMPARE(sent[i].message.arguments, expected[i].arguments);
        }

        // Nothing is answered until the helper replies.
        for (const auto &answer : answers) QCOMPARE(answer->count, 0);

        // A reply to "access" carries three values: whether it was granted, an error code, and a
        // text that is quoted in the error message.
        sent[0].onReply({true, QString(), QString()});
        QVERIFY(answers[0]->last.isSuccess() && answers[0]->last.value.isNull());
        // On refusal the helper's code is passed on as the answer's code, and the third value ends
        // up inside the message.
        sent[1].onReply({false, QStringLiteral("E42"), QStringLiteral("libcore")});
        QCOMPARE(answers[1]->last.code, QStringLiteral("E42"));
        QCOMPARE(answers[1]->last.message, QStringLiteral("Failed to lookup 'libcore'"));
        // Indexes 2 to 9 are the calls from "init" to "set_rules". An empty reply to any of them
        // is a plain success without a value.
        for (qsizetype i = 2; i < 10; ++i) {
            sent[i].onReply({});
            QCOMPARE(answers[i]->count, 1);
            QVERIFY(answers[i]->last.isSuccess() && answers[i]->last.value.isNull());
        }
        sent[10].onReply({QStringLiteral("7.1")});
        QCOMPARE(answers[10]->last.value.toString(), QStringLiteral("7.1"));
    }

    // These messages normally count as done whatever the reply says. The pair of false and
    // "tunnel_owned" is the exception and has to reach the caller as an error, once.
    void callRefusedForAnotherUsersTunnelIsThatError()
    {
        auto link = std::make_shared<FakeLink>();
        VPNPlugin plugin(link);
        const QList<std::pair<QString, QVariant>> calls{{QStringLiteral("on"), QVariantMap()},
                                                        {QStringLiteral("off"), {}},
                                                        {QStringLiteral("init"), QVariantMap()},
                                                        {QStringLiteral("set_hive"), fullHive},
                                                        {QStringLiteral("set_token"), fullToken},
                                                        {QStringLiteral("set_force_routing"), texts({{"state", "on"}})},
                                                        {QStringLiteral("set_rules"), texts({{"rules", "r"}})}};
        for (const auto &[method, arguments] : calls) {
            const auto answers = call(plugin, method, arguments);
            link->proxy->sent.last().onReply({false, QStringLiteral("tunnel_owned")});
            QCOMPARE(answers->count, 1);
            QVERIFY2(answers->last.isError(), qPrintable(method));
            QCOMPARE(answers->last.code, QStringLiteral("tunnel_owned"));
            // Past the helper's answer time, when the timer that follows fires.
            zatra::test::expectNothingFor(8000, "a second answer from the timer");
            QCOMPARE(answers->count, 1);
        }
        // Any other reply of those messages is still the empty answer.
        const auto other = call(plugin, QStringLiteral("off"));
        // The first value is false here too, so it is the code alone that makes the difference.
        link->proxy->sent.last().onReply({false, QStringLiteral("something_else")});
        QVERIFY(other->last.isSuccess() && other->last.value.isNull());
    }

    void helperVersionWithoutTextIsNullAtOnce()
    {
        auto link = std::make_shared<FakeLink>();
        VPNPlugin plugin(link);
        const auto answers = call(plugin, QStringLiteral("get_tunnel_version"));
        // A reply without a text is still a reply: the answer comes now and is not left to the
        // timeout.
        link->proxy->sent.first().onReply({});
        QCOMPARE(answers->count, 1);
        QVERIFY(answers->last.isSuccess() && answers->last.value.isNull());
    }

    void silentHelperGetsNullOnceAfterTheTimeout()
    {
        auto link = std::make_shared<FakeLink>();
        VPNPlugin plugin(link);
        const auto answers = call(plugin, QStringLiteral("get_tunnel_version"));
        QCOMPARE(answers->count, 0);
        // The 5 seconds shrink to 50 ms at the scale of 0.01. Nothing else answers here, so the
        // null can come only from the timer.
        QVERIFY(zatra::test::waitUntil([&] { return answers->count == 1; }));
        QVERIFY(answers->last.isSuccess() && answers->last.value.isNull());

        // A reply after the timeout does not answer a second time.
        link->proxy->sent.first().onReply({QStringLiteral("late")});
        QCOMPARE(answers->count, 1);
        QVERIFY(answers->last.value.isNull());
    }

    void failedConnectAnswersWithItsDescriptionAndTriesAgain()
    {
        auto link = std::make_shared<FakeLink>();
        link->failure =
            XPCError::helperInstallation(QStringLiteral("Unable to get a valid loading authorization reference to load Helper daemon"));
        VPNPlugin plugin(link);

        const auto answers = call(plugin, QStringLiteral("set_token"), fullToken);
        QCOMPARE(answers->count, 1);
        QCOMPARE(answers->last.code, QStringLiteral("xpc_connection_error"));
        QCOMPARE(answers->last.message,
                 QStringLiteral("Helper installation error. Unable to get a valid loading authorization reference to load Helper daemon"));
        // The message of a call whose connection failed is not sent.
        QVERIFY(link->proxy->sent.isEmpty());
        // The token is kept although the caller got an error, so a later replay can still deliver
        // it.
        QCOMPARE(plugin.settings().token, QStringLiteral("t0k"));

        link->failure.reset();
        call(plugin, QStringLiteral("off"));
        // A failed attempt is not remembered, so the next call connects again.
        QCOMPARE(link->connects, 2);
        // Just the "off" goes out. The failed "set_token" was not queued for the new connection.
        QCOMPARE(link->proxy->sent.size(), 1);
    }

    void interruptionReplaysTheStoredSettings_data()
    {
        QTest::addColumn<bool>("rules");
        // Calls "on" and "set_force_routing" with empty maps, which leaves the tls mode and the
        // routing state stored as missing.
        QTest::addColumn<bool>("bareOnAndForce");
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("turnedOff");
        QTest::addColumn<bool>("accessOk");
        QTest::addColumn<QStringList>("replay");

        // The two spaces before "12" are the empty device model, which the test never sets.
        const QString init = QStringLiteral(
            "tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion: <dylib> zatra mac apple  12");
        const QString token = QStringLiteral("setToken:app:uid:token:device:version:completion: <dylib> zatra ann t0k d1 1.2.0");
        const QString hive = QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion: <dylib> ::1 443 node.example on");
        const QString access = QStringLiteral("access:completion: <dylib>");
        // The order is fixed: access first, then the settings, and turning the tunnel on last.
        QTest::newRow("everything stored") << true << false << true << false << true
                                           << QStringList{access,
                                                          init,
                                                          token,
                                                          hive,
                                                          QStringLiteral("setForce:state:completion: <dylib> off"),
                                                          QStringLiteral("setRule:rules:completion: <dylib> "),
                                                          QStringLiteral("iosOn::completion: <dylib> 1")};
        // The five are those that follow the access: init, token, hive, force and on. Missing
        // rules are skipped, not sent as an empty text.
        QTest::newRow("no rules: five messages")
            << false << false << true << false << true << QStringList{access,
                                                                      init,
                                                                      token,
                                                                      hive,
                                                                      QStringLiteral("setForce:state:completion: <dylib> off"),
                                                                      QStringLiteral("iosOn::completion: <dylib> 1")};
        // A missing routing state is replayed as "on" and a missing tls mode as "0". The direct
        // call without a state sends nothing, yet the replay fills in the default.
        QTest::newRow("force and tls mode missing")
            << false << true << true << false << true << QStringList{access,
                                                                     init,
                                                                     token,
                                                                     hive,
                                                                     QStringLiteral("setForce:state:completion: <dylib> on"),
                                                                     QStringLiteral("iosOn::completion: <dylib> 0")};
        // Access is still asked for, but without a token none of the settings follow, although the
        // others are stored.
        QTest::newRow("token missing: access only") << true << false << false << false << true << QStringList{access};
        QTest::newRow("access refused") << true << false << true << false << false << QStringList{access};
        QTest::newRow("tunnel off: nothing") << true << false << true << true << true << QStringList{};
    }

    void interruptionReplaysTheStoredSettings()
    {
        QFETCH(bool, rules);
        QFETCH(bool, bareOnAndForce);
        QFETCH(bool, token);
        QFETCH(bool, turnedOff);
        QFETCH(bool, accessOk);
        QFETCH(QStringList, replay);

        auto link = std::make_shared<FakeLink>();
        auto plugin = std::make_shared<VPNPlugin>(link);
        // The calls are made in another order than the expected replay, which shows that the
        // replay follows its own order and not that of the calls.
        if (token) call(*plugin, QStringLiteral("set_token"), fullToken);
        call(*plugin, QStringLiteral("set_hive"), fullHive);
        call(*plugin, QStringLiteral("init"),
             texts({{"app", "zatra"}, {"device_name", "mac"}, {"device_brand", "apple"}, {"device_os_version", "12"}}));
        call(*plugin, QStringLiteral("set_force_routing"), bareOnAndForce ? QVariantMap() : texts({{"state", "off"}}));
        if (rules) call(*plugin, QStringLiteral("set_rules"), texts({{"rules", ""}}));
        call(*plugin, QStringLiteral("on"), bareOnAndForce ? QVariantMap() : texts({{"tlsMode", "1"}}));
        if (turnedOff) call(*plugin, QStringLiteral("off"));

        auto &sent = link->proxy->sent;
        // Marks where the replay starts. The list already holds the messages of the calls above.
        const qsizetype before = sent.size();
        QVERIFY(link->events.interrupted);
        link->events.interrupted();
        // First the access goes out alone, and the rest waits for its reply. When no replay is
        // expected there is no access to answer, and the last message would belong to an earlier
        // call.
        if (!replay.isEmpty()) {
            QCOMPARE(sent.size(), before + 1);
            sent.last().onReply({accessOk, QStringLiteral("E1"), QStringLiteral("core")});
        }
        QCOMPARE(sentLines(sent, before, plugin->dylib()), replay);
    }

    void updateEndsTheOldHelperAndReconnects_data()
    {
        QTest::addColumn<bool>("tunnelOn");
        QTest::newRow("tunnel on: replayed to the new helper") << true;
        QTest::newRow("tunnel off: next call connects anew") << false;
    }

    void updateEndsTheOldHelperAndReconnects()
    {
        QFETCH(bool, tunnelOn);
        auto link = std::make_shared<FakeLink>();
        auto plugin = std::make_shared<VPNPlugin>(link);
        call(*plugin, QStringLiteral("set_token"), fullToken);
        call(*plugin, QStringLiteral("set_hive"), fullHive);
        call(*plugin, tunnelOn ? QStringLiteral("on") : QStringLiteral("off"), QVariantMap());
        call(*plugin, QStringLiteral("access"));
        QCOMPARE(link->versionChecks, 1);
        QCOMPARE(link->connects, 1);

        // The old proxy is kept to read its farewell message, and the new one is in place before
        // the report, since the reconnect takes whatever the link holds by then.
        const auto oldProxy = link->proxy;
        link->proxy = std::make_shared<FakeProxy>();
        // Reporting an update makes the plugin tell the old helper to exit and drop its connection
        // at once. The reconnect comes later.
        link->reportVersion(true);
        QCOMPARE(plugin->hasUpdate(), true);
        QCOMPARE(oldProxy->sent.last().message.selector, QStringLiteral("exitHelper"));
        QVERIFY(oldProxy->sent.last().message.arguments.isEmpty());
        // Nobody waits for an answer from a helper that is about to exit.
        QVERIFY(!oldProxy->sent.last().onReply);
        QVERIFY(!plugin->hasRemote());

        // Two seconds later (scaled) the new helper is reached only while the tunnel is on.
        if (tunnelOn) {
            QTRY_COMPARE(link->connects, 2);
            QCOMPARE(sentLines(link->proxy->sent, 0, plugin->dylib()), QStringList{QStringLiteral("access:completion: <dylib>")});
            link->proxy->sent.first().onReply({true, QString(), QString()});
            // The access and five more, although "init" and "set_force_routing" were never called.
            // Unlike a missing token, those gaps do not hold the replay back.
            QCOMPARE(link->proxy->sent.size(), 6);
            QCOMPARE(link->proxy->sent.last().message.selector, QStringLiteral("iosOn::completion:"));
        } else {
            // Three times the two seconds after which the helper is reached again.
            zatra::test::expectNothingFor(6000, "a reconnect with the tunnel off");
            QCOMPARE(link->connects, 1);
            QVERIFY(link->proxy->sent.isEmpty());
            call(*plugin, QStringLiteral("get_tunnel_version"));
            QCOMPARE(link->connects, 2);
            // The new connection carries this call alone. With the tunnel off there is nothing to
            // replay.
            QCOMPARE(link->proxy->sent.size(), 1);
        }
        // With a result in, later "access" calls check nothing.
        call(*plugin, QStringLiteral("access"));
        QCOMPARE(link->versionChecks, 1);
    }

    void checkWithoutResultChecksAgain()
    {
        auto link = std::make_shared<FakeLink>();
        auto plugin = std::make_shared<VPNPlugin>(link);
        call(*plugin, QStringLiteral("access"));
        // A check that ended without a result must not count as done, so the next "access" starts
        // another.
        link->reportVersion(std::nullopt);
        QCOMPARE(plugin->hasUpdate(), std::nullopt);
        call(*plugin, QStringLiteral("access"));
        QCOMPARE(link->versionChecks, 2);
        link->reportVersion(false);
        call(*plugin, QStringLiteral("access"));
        QCOMPARE(link->versionChecks, 2);
        // A result of false leaves the connection in place. Only an update ends it.
        QVERIFY(plugin->hasRemote());
    }

    void failedReconnectAfterUpdateIsOneLine()
    {
        auto link = std::make_shared<FakeLink>();
        auto plugin = std::make_shared<VPNPlugin>(link);
        // The tunnel has to be on, because with it off the plugin does not reconnect by itself and
        // nothing could fail.
        call(*plugin, QStringLiteral("on"), QVariantMap());
        call(*plugin, QStringLiteral("access"));
        // Set after the first connection was made, so the failure hits the reconnect.
        link->failure = XPCError::helperConnection(QStringLiteral("gone"));
        StdoutCapture output;
        link->reportVersion(true);
        // The reconnect is delayed, so the output is polled while the event loop runs. Waiting for
        // the line end avoids comparing half a line.
        QTRY_VERIFY(output.peek().endsWith('\n'));
        QCOMPARE(output.take(), QByteArray("New XPC connection after update error. Helper connection error. gone\n"));
        QVERIFY(!plugin->hasRemote());
    }

    void textsOverTheirLimitAreRefusedAndStoredAsMissing_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("length");
        // Kept as a text because it is compared inside the error message.
        QTest::addColumn<QString>("limit");

        QTest::newRow("a token of 5000 characters") << "set_token"
                                                    << "token" << 5000 << "4096";
        // One above the limit of 4096, so the row would catch a bound that is off by one.
        QTest::newRow("an account name over the limit") << "set_token"
                                                        << "uid" << 4097 << "4096";
        QTest::newRow("a host name over the limit") << "set_hive"
                                                    << "hive" << 4097 << "4096";
        QTest::newRow("a device name over the limit") << "init"
                                                      << "device_name" << 4097 << "4096";
        QTest::newRow("a tls mode over the limit") << "on"
                                                   << "tlsMode" << 4097 << "4096";
        QTest::newRow("a routing state over the limit") << "set_force_routing"
                                                        << "state" << 4097 << "4096";
        // Rules have a larger limit of their own: 128 * 1024 is 131072, and the row uses 131073.
        QTest::newRow("rules over their own limit") << "set_rules"
                                                    << "rules" << 128 * 1024 + 1 << "131072";
    }

    void textsOverTheirLimitAreRefusedAndStoredAsMissing()
    {
        QFETCH(QString, method);
        QFETCH(QString, key);
        QFETCH(int, length);
        QFETCH(QString, limit);

        auto link = std::make_shared<FakeLink>();
        auto plugin = std::make_shared<VPNPlugin>(link);
        // The tunnel runs with every setting stored.
        call(*plugin, QStringLiteral("init"), texts({{"app", "zatra"}, {"device_name", "mac"}}));
        call(*plugin, QStringLiteral("set_token"), fullToken);
        call(*plugin, QStringLiteral("set_hive"), fullHive);
        call(*plugin, QStringLiteral("set_force_routing"), texts({{"state", "off"}}));
        call(*plugin, QStringLiteral("set_rules"), texts({{"rules", "10.0.0.0/8"}}));
        call(*plugin, QStringLiteral("on"), texts({{"tlsMode", "1"}}));
        auto &sent = link->proxy->sent;
        // Answers every earlier message, so none of those calls is still open when the long text
        // arrives.
        for (const auto &message : sent) message.onReply({});
        const qsizetype before = sent.size();

        // "set_token" and "set_hive" refuse incomplete arguments with null, so they start from
        // full maps. That leaves the length as the sole reason for a refusal.
        QVariantMap arguments = method == QLatin1String("set_token")  ? fullToken
                                : method == QLatin1String("set_hive") ? fullHive
                                                                      : QVariantMap();
        arguments.insert(key, QString(length, QLatin1Char('x')));
        const auto answers = call(*plugin, method, arguments);
        QCOMPARE(answers->count, 1);
        // An error of its own, unlike the null given for a missing text.
        QCOMPARE(answers->last.code, QStringLiteral("text_over_limit"));
        QCOMPARE(answers->last.message,
                 QStringLiteral("\"%1\" is %2 characters long, over the limit of %3").arg(key).arg(length).arg(limit));
        // The call is refused before any message is sent.
        QCOMPARE(sent.size(), before);

        // Stored as missing: a replay never sends it, nor the value before it.
        link->events.interrupted();
        // The replay begins with the access alone, so exactly one message is added until it is
        // granted.
        QCOMPARE(sent.size(), before + 1);
        sent.last().onReply({true, QString(), QString()});
        const QString replayed = sentLines(sent, before, plugin->dylib()).join(QLatin1Char('\n'));
        QVERIFY(!replayed.contains(QStringLiteral("xxxx")));
        // Token, account name and host name are required for a replay. Without one of them it
        // stops after the access.
        if (key == QLatin1String("token") || key == QLatin1String("uid") || key == QLatin1String("hive")) QCOMPARE(sent.size(), before + 1);
        if (key == QLatin1String("rules")) QVERIFY(!replayed.contains(QStringLiteral("setRule")));
        // The state was "off" before the long text. Seeing the default "on" proves that the old
        // value was dropped and not replayed, and the tls mode below goes from "1" to "0" in the
        // same way.
        if (key == QLatin1String("state")) QVERIFY(replayed.contains(QStringLiteral("setForce:state:completion: <dylib> on")));
        if (key == QLatin1String("tlsMode")) QVERIFY(replayed.contains(QStringLiteral("iosOn::completion: <dylib> 0")));
    }

    void unsendableMessageIsAnsweredAtOnceAndTheConnectionRenewed()
    {
        auto link = std::make_shared<FakeLink>();
        auto plugin = std::make_shared<VPNPlugin>(link);
        const auto access = call(*plugin, QStringLiteral("access"));
        const auto oldProxy = link->proxy;
        // A copy, because the link overwrites its events on the next connection and the late
        // notice further down has to come from the old one.
        const HelperConnectionEvents oldEvents = link->events;
        // The helper's socket is missing: the connection fails the message and is invalidated, on its own thread.
        onOtherThread([&] {
            oldProxy->sent.last().onFailure(QStringLiteral("Couldn't communicate with a helper application"));
            oldEvents.invalidated();
        });
        // Both effects reach the plugin through the main thread's event loop, so neither may be
        // expected right after the other thread ends.
        QVERIFY(zatra::test::waitUntil([&] { return access->count == 1 && !plugin->hasRemote(); }));
        QCOMPARE(access->last.code, QStringLiteral("xpc_connection_error"));
        QCOMPARE(access->last.message, QStringLiteral("Helper connection error. Couldn't communicate with a helper application"));

        // The helper is back: the next call makes a new connection and gets its answer.
        link->proxy = std::make_shared<FakeProxy>();
        const auto again = call(*plugin, QStringLiteral("access"));
        QCOMPARE(link->connects, 2);
        link->proxy->sent.last().onReply({true, QString(), QString()});
        QVERIFY(again->last.isSuccess());
        // A late notice of the old connection leaves the new one alone.
        oldEvents.invalidated();
        // A notice is handled in the loop's next turns.
        zatra::test::expectNothingFor(2000, "the late notice dropping the new connection");
        // Notices belong to the connection they were given to. Otherwise a late one would cut off
        // a working helper.
        QVERIFY(plugin->hasRemote());
        // Past the helper's answer time.
        zatra::test::expectNothingFor(8000, "a second answer");
        // The failure already answered this call, so the timeout that was started for it must not
        // answer again.
        QCOMPARE(access->count, 1);
    }

    // Replies and connection events come in on another thread here, while answers and replayed
    // messages have to happen on the main one.
    void answersAndReplaysHappenOnTheMainThread()
    {
        auto link = std::make_shared<FakeLink>();
        auto plugin = std::make_shared<VPNPlugin>(link);
        call(*plugin, QStringLiteral("set_token"), fullToken);
        call(*plugin, QStringLiteral("set_hive"), fullHive);
        const auto on = call(*plugin, QStringLiteral("on"), QVariantMap());
        const auto version = call(*plugin, QStringLiteral("get_tunnel_version"));
        const auto access = call(*plugin, QStringLiteral("access"));
        auto &sent = link->proxy->sent;
        const qsizetype before = sent.size();

        bool answeredOnMain = true;
        const auto track = [&](const std::shared_ptr<zatra::test::Answers> &answers) {
            QVERIFY(zatra::test::waitUntil([&] { return answers->count == 1; }));
        };
        onOtherThread([&] {
            for (qsizetype i = 0; i < before; ++i) {
                const QString &selector = sent[i].message.selector;
                // Each message gets a reply of the shape it expects: a text for the version, three
                // values for the access, and nothing for the rest.
                if (selector == QLatin1String("getTunnelVersion:completion:")) sent[i].onReply({QStringLiteral("2.0")});
                else if (selector == QLatin1String("access:completion:")) sent[i].onReply({true, QString(), QString()});
                else if (sent[i].onReply) sent[i].onReply({});
            }
            // Nothing was answered on this thread.
            answeredOnMain = on->count == 0 && version->count == 0 && access->count == 0;
            link->events.interrupted();
        });
        // The main thread was blocked until the other one ended, so it could not have handled
        // anything yet. A count above zero would mean a handler had answered directly on the wrong
        // thread.
        QVERIFY(answeredOnMain);
        track(on);
        track(version);
        track(access);
        QCOMPARE(version->last.value, QVariant(QStringLiteral("2.0")));

        // The interruption's replay goes out from the main thread, and so does the rest once access is granted.
        QVERIFY(zatra::test::waitUntil([&] { return sent.size() == before + 1; }));
        onOtherThread([&] { sent.last().onReply({true, QString(), QString()}); });
        // Six messages: access, init, token, hive, force and on. No rules were stored.
        QVERIFY(zatra::test::waitUntil([&] { return sent.size() == before + 6; }));
        // Checks the replay alone. The earlier messages were sent by calls the test itself made on
        // the main thread.
        for (qsizetype i = before; i < sent.size(); ++i) QVERIFY2(sent[i].onMainThread, qPrintable(sent[i].message.selector));
    }

    void replayThatKeepsFailingBacksOff()
    {
        // Scaled: 1 s is 10 ms here, 2 s 20 ms.
        auto link = std::make_shared<FakeLink>();
        auto plugin = std::make_shared<VPNPlugin>(link);
        call(*plugin, QStringLiteral("set_token"), fullToken);
        call(*plugin, QStringLiteral("set_hive"), fullHive);
        call(*plugin, QStringLiteral("on"), QVariantMap());
        auto &sent = link->proxy->sent;
        // No "access" is called in this test and each replay starts with one, so this is the
        // number of replays begun so far.
        const auto accessCount = [&] {
            return std::count_if(sent.begin(), sent.end(),
                                 [](const FakeProxy::Sent &m) { return m.message.selector == QLatin1String("access:completion:"); });
        };

        // The first interruption replays at once; the helper takes the access, then goes away before the last message.
        link->events.interrupted();
        QCOMPARE(accessCount(), 1);
        sent.last().onReply({true, QString(), QString()});
        QCOMPARE(sent.last().message.selector, QStringLiteral("iosOn::completion:"));

        link->events.interrupted();
        // The replay's last message was never answered, so this interruption counts as a failure
        // and the next replay waits 1 s instead of going out at once.
        QCOMPARE(accessCount(), 1);
        // Another interruption during the wait must not add a second replay. The count is checked
        // to be still 2 further down.
        link->events.interrupted();
        QVERIFY(zatra::test::waitUntil([&] { return accessCount() == 2; }));
        // A third failure waits longer still; a replay the helper answered through resets the wait.
        sent.last().onReply({true, QString(), QString()});
        QElapsedTimer sinceFailure;
        // Started just before the interruption, so the measured time covers the whole wait.
        sinceFailure.start();
        link->events.interrupted();
        QCOMPARE(accessCount(), 2);
        QVERIFY(zatra::test::waitUntil([&] { return accessCount() == 3; }));
        // Not before the longer wait of 2 s (scaled; a coarse timer may fire 5% early).
        const qint64 longerWaitMs = qint64(2000 * platform::timeScale() * 0.95);
        // 2000 ms at the scale of 0.01 is 20 ms, and 5% less is 19 ms. The first wait of 10 ms
        // would fall short of that.
        QVERIFY2(sinceFailure.elapsed() >= longerWaitMs, qPrintable(QString::number(sinceFailure.elapsed())));
        sent.last().onReply({true, QString(), QString()});
        // Answers the final message of the replay. This, and not the granted access, is what
        // resets the wait.
        sent.last().onReply({});
        link->events.interrupted();
        // The replay is out as soon as the interruption returns, with no wait, as after the very
        // first one.
        QCOMPARE(accessCount(), 4);
    }

    void replayRefusedForAnotherUsersTunnelIsSaidAndNotRepeated()
    {
        auto link = std::make_shared<FakeLink>();
        auto plugin = std::make_shared<VPNPlugin>(link);
        call(*plugin, QStringLiteral("set_token"), fullToken);
        call(*plugin, QStringLiteral("set_hive"), fullHive);
        call(*plugin, QStringLiteral("on"), QVariantMap());
        auto &sent = link->proxy->sent;
        // The restarted helper took the access, but another user's "on" came first.
        link->events.interrupted();
        sent.last().onReply({true, QString(), QString()});
        QCOMPARE(sent.last().message.selector, QStringLiteral("iosOn::completion:"));
        StdoutCapture output;
        // The same reply that becomes an error for a caller. In a replay no caller is waiting, so
        // it is printed instead.
        sent.last().onReply({false, QStringLiteral("tunnel_owned")});
        QTRY_VERIFY(output.peek().endsWith('\n'));
        QCOMPARE(output.take(), QByteArray("Replay refused: the tunnel is in use by another user of this computer.\n"));
        // Ours is off now: a later interruption sends nothing into the other user's tunnel.
        const qsizetype before = sent.size();
        link->events.interrupted();
        // Not even the access is sent, just as after an "off" from the user.
        QCOMPARE(sent.size(), before);
    }

    void outdatedCoreReinstallsTheHelper_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed: the new helper gets the settings") << true;
        QTest::newRow("installer fails: one line") << false;
    }

    void outdatedCoreReinstallsTheHelper()
    {
        QFETCH(bool, installed);
        auto link = std::make_shared<FakeLink>();
        // Set before the plugin is built. In the other row it stays empty, which makes the
        // reinstall succeed.
        if (!installed)
            link->reinstallFailure =
                XPCError::helperInstallation(QStringLiteral("Error while installing the Helper: the helper installer is not available"));
        auto plugin = std::make_shared<VPNPlugin>(link);
        call(*plugin, QStringLiteral("on"), QVariantMap());
        const auto access = call(*plugin, QStringLiteral("access"));
        const auto oldProxy = link->proxy;
        // In place before the reply, because the reconnect after a successful install takes the
        // proxy from the link.
        link->proxy = std::make_shared<FakeProxy>();
        StdoutCapture output;
        oldProxy->sent.last().onReply({false, QStringLiteral("core_outdated"), QStringLiteral("/b/core.dylib")});
        // The caller gets the refusal right away and is not kept waiting for the reinstall to
        // bring a new helper.
        QCOMPARE(access->last.code, QStringLiteral("core_outdated"));
        QCOMPARE(link->reinstalls, 1);
        if (installed) {
            // The old helper is ended in the same way as after a reported update, and the tunnel
            // being on leads to the reconnect and its replay.
            QCOMPARE(oldProxy->sent.last().message.selector, QStringLiteral("exitHelper"));
            QVERIFY(!plugin->hasRemote());
            QVERIFY(zatra::test::waitUntil([&] { return link->connects == 2; }));
            QCOMPARE(sentLines(link->proxy->sent, 0, plugin->dylib()), QStringList{QStringLiteral("access:completion: <dylib>")});
            // Read after the reconnect, so the silence covers the whole exchange and not just the
            // install.
            QCOMPARE(output.take(), QByteArray());
        } else {
            QCOMPARE(output.take(), QByteArray("Helper update error. Helper installation error. Error while installing the Helper: the "
                                               "helper installer is not available\n"));
            // If the install fails, the old helper is not told to exit and its connection stays in
            // use.
            QVERIFY(plugin->hasRemote());
        }
    }
};

ZATRA_TEST_MAIN(TstVpnPlugin)
#include "tst_vpn_plugin.moc"
