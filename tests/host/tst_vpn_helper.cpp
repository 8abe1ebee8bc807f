#include "base/bundle.h"
#include "support/helper_root.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "vek_xpc.h"
#include "plugin_calls.h"
#include "vpn_plugin.h"

#include <QCryptographicHash>

#include <csignal>
#include <random>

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

const QVariantMap token = texts({{"app", "zatra"}, {"token", "t0k-secret"}, {"uid", "ann"}, {"device", "d1"}, {"version", "1.2.0"}});
const QVariantMap hive = texts({{"ip", "::1"}, {"port", "443"}, {"hive", "node.example"}, {"ipv6Enable", "on"}});
const QVariantMap device = texts({{"app", "zatra"}, {"device_name", "mac"}, {"device_brand", "apple"}, {"device_model", "mac14,2"}, {"device_os_version", "14.1"}});

// How the helper logs a personal text.
QString digest(const char *text) { return QStringLiteral("sha256:") + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16)); }

bool allAnswered(const QList<std::shared_ptr<Answers>> &answers)
{
    return std::all_of(answers.begin(), answers.end(), [](const auto &a) { return a->count > 0; });
}

// A plugin on the real helper link, in a system root of its own.
struct Rig {
    HelperRoot root{zatra::test::TestEnvironment::buildDir()};
    std::shared_ptr<VPNPlugin> plugin;
    QString error;

    bool start()
    {
        if (!root.start(&error)) return false;
        root.activate();
        platform::setBundleContentsPath(root.bundleContents());
        plugin = std::make_shared<VPNPlugin>(std::make_shared<VEKXPC>());
        return true;
    }
    ~Rig() { platform::setBundleContentsPath(zatra::test::TestEnvironment::bundleContents()); }

    QString message(const QString &selector, const QStringList &rest = {}) const
    {
        QStringList quoted{QStringLiteral("\"") + root.dylib() + QStringLiteral("\"")};
        for (const QString &text : rest) quoted.append(QStringLiteral("\"") + text + QStringLiteral("\""));
        return selector + QStringLiteral(" [") + quoted.join(QLatin1Char(',')) + QLatin1Char(']');
    }

    QStringList replay(bool rules) const
    {
        QStringList expected{
            message(QStringLiteral("access:completion:")),
            message(QStringLiteral("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:"),
                    {QStringLiteral("zatra"), QStringLiteral("mac"), QStringLiteral("apple"), QStringLiteral("mac14,2"), QStringLiteral("14.1")}),
            message(QStringLiteral("setToken:app:uid:token:device:version:completion:"),
                    {QStringLiteral("zatra"), digest("ann"), digest("t0k-secret"), digest("d1"), QStringLiteral("1.2.0")}),
            message(QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:"), {QStringLiteral("::1"), QStringLiteral("443"), QStringLiteral("node.example"), QStringLiteral("on")}),
            message(QStringLiteral("setForce:state:completion:"), {QStringLiteral("off")}),
        };
        if (rules) expected.append(message(QStringLiteral("setRule:rules:completion:"), {QStringLiteral("10.0.0.0/8")}));
        expected.append(message(QStringLiteral("iosOn::completion:"), {QStringLiteral("1")}));
        return expected;
    }

    // Sends the settings and switches the tunnel on, waiting for every answer.
    bool switchOn(bool rules)
    {
        QList<std::shared_ptr<Answers>> answers{call(*plugin, QStringLiteral("access")), call(*plugin, QStringLiteral("init"), device),
                                                call(*plugin, QStringLiteral("set_token"), token), call(*plugin, QStringLiteral("set_hive"), hive),
                                                call(*plugin, QStringLiteral("set_force_routing"), texts({{"state", "off"}}))};
        if (rules) answers.append(call(*plugin, QStringLiteral("set_rules"), texts({{"rules", "10.0.0.0/8"}})));
        answers.append(call(*plugin, QStringLiteral("on"), texts({{"tlsMode", "1"}, {"dnsMode", "smart"}})));
        return zatra::test::waitUntil([&] { return allAnswered(answers); }, 10000);
    }
};

} // namespace

class TstVpnHelper : public QObject {
    Q_OBJECT
public:
    // The 5-second answer timer runs in 500 ms; read once, before any delay.
    TstVpnHelper() { qputenv("ZATRA_TIME_SCALE", "0.2"); }

private Q_SLOTS:
    void forwardsEveryCallToTheHelper()
    {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        VPNPlugin &plugin = *rig.plugin;

        QList<std::shared_ptr<Answers>> answers;
        const auto send = [&](const char *method, const QVariant &arguments = {}) { answers.append(call(plugin, QLatin1String(method), arguments)); };
        send("access");
        send("init", device);
        send("set_token", token);
        send("set_hive", texts({{"ip", "192.0.2.7"}, {"port", "8443"}, {"hive", "n2.example"}}));
        send("set_hive", QVariantMap());
        send("set_force_routing", texts({{"state", "on"}}));
        send("set_rules", texts({{"rules", ""}}));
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
                        {QStringLiteral("zatra"), QStringLiteral("mac"), QStringLiteral("apple"), QStringLiteral("mac14,2"), QStringLiteral("14.1")}),
            rig.message(QStringLiteral("setToken:app:uid:token:device:version:completion:"),
                        {QStringLiteral("zatra"), digest("ann"), digest("t0k-secret"), digest("d1"), QStringLiteral("1.2.0")}),
            rig.message(QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:"),
                        {QStringLiteral("192.0.2.7"), QStringLiteral("8443"), QStringLiteral("n2.example"), QStringLiteral("off")}),
            rig.message(QStringLiteral("setForce:state:completion:"), {QStringLiteral("on")}),
            rig.message(QStringLiteral("setRule:rules:completion:"), {QString()}),
            rig.message(QStringLiteral("iosOn::completion:"), {QStringLiteral("0")}),
            rig.message(QStringLiteral("getTunnelVersion:completion:")),
            rig.message(QStringLiteral("iosOff:completion:")),
        };
        QCOMPARE(rig.root.messages(), expected);
        QVERIFY(rig.root.helperLog().contains(QStringLiteral("tunnel running")));
    }

    void silentHelperCostsTheTimeoutAndAnswersOnce()
    {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        const auto first = call(*rig.plugin, QStringLiteral("access"));
        QVERIFY(zatra::test::waitUntil([&] { return first->count == 1; }));
        const pid_t helper = rig.root.helperPid();
        QVERIFY(helper != 0);

        ::kill(helper, SIGSTOP);
        const auto version = call(*rig.plugin, QStringLiteral("get_tunnel_version"));
        QCOMPARE(version->count, 0);
        QVERIFY(zatra::test::waitUntil([&] { return version->count == 1; }));
        QVERIFY(version->last.isSuccess() && version->last.value.isNull());

        // The helper wakes and replies late; the caller already has its answer.
        const qsizetype handled = rig.root.messages().size();
        ::kill(helper, SIGCONT);
        QVERIFY(rig.root.waitForLog([&](const QStringList &) { return rig.root.messages().size() == handled + 1; }));
        QTest::qWait(200);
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
        QTest::newRow("a token of 5000 characters") << "set_token" << "token" << 5000;
        QTest::newRow("a host name of 5000 characters") << "set_hive" << "hive" << 5000;
        QTest::newRow("rules over their limit") << "set_rules" << "rules" << 128 * 1024 + 1;
    }

    void textOverALimitWhileOnNeverReachesTheHelper()
    {
        QFETCH(QString, method);
        QFETCH(QString, key);
        QFETCH(int, length);
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        QVERIFY(rig.switchOn(true));
        const qsizetype before = rig.root.helperLog().size();

        QVariantMap arguments = method == QLatin1String("set_token") ? token : method == QLatin1String("set_hive") ? hive : QVariantMap();
        arguments.insert(key, QString(length, QLatin1Char('x')));
        const auto answer = call(*rig.plugin, method, arguments);
        QCOMPARE(answer->count, 1);
        QCOMPARE(answer->last.code, QStringLiteral("text_over_limit"));
        QVERIFY(answer->last.message.contains(key));

        // The helper is reached as before: one connection, no drop, no replay.
        const auto version = call(*rig.plugin, QStringLiteral("get_tunnel_version"));
        QVERIFY(zatra::test::waitUntil([&] { return version->count == 1; }));
        QTest::qWait(300);
        QCOMPARE(rig.root.messages(before), QStringList{rig.message(QStringLiteral("getTunnelVersion:completion:"))});
        QCOMPARE(rig.root.launchdOutput().count(QStringLiteral("started com.orvanta.app.helper")), 1);
        QVERIFY(!rig.root.helperLog().join(QLatin1Char('\n')).contains(QStringLiteral("dropped a connection")));
    }

    void missingSocketFailsAtOnceAndTheNextCallReconnects()
    {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        const QString socket = rig.root.socketPath();
        QVERIFY(QFile::rename(socket, socket + QStringLiteral(".away")));
        const auto access = call(*rig.plugin, QStringLiteral("access"));
        // Answered as soon as the connection fails, long before the (scaled) 1-second time-out.
        QVERIFY(zatra::test::waitUntil([&] { return access->count == 1; }, 400));
        QCOMPARE(access->last.code, QStringLiteral("xpc_connection_error"));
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
        const qsizetype before = rig.root.helperLog().size();

        ::kill(first, SIGKILL);
        const QStringList expected = rig.replay(rules);
        QVERIFY(rig.root.waitForLog([&](const QStringList &) { return rig.root.messages(before).size() >= expected.size(); }));
        QCOMPARE(rig.root.messages(before), expected);
        QVERIFY(rig.root.helperPid() != first);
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
        QVERIFY(rig.root.waitForHelper(false));
        QTest::qWait(300);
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

        rig.plugin->applyUpdateResult(true);
        QVERIFY(!rig.plugin->hasRemote());
        QStringList expected{QStringLiteral("exitHelper []")};
        expected += rig.replay(false);
        QVERIFY(rig.root.waitForLog([&](const QStringList &) { return rig.root.messages(before).size() >= expected.size(); }));
        QCOMPARE(rig.root.messages(before), expected);
        QVERIFY(rig.root.helperPid() != old);
        QVERIFY(rig.plugin->hasRemote());
    }

    void everyCallIsAnsweredOnceWhileTheHelperStallsAndDies()
    {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.error));
        const quint32 seed = quint32(QDateTime::currentMSecsSinceEpoch());
        qInfo("seed %u", seed);
        std::mt19937 random(seed);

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
        for (int batch = 0; batch < 20; ++batch) {
            const qsizetype first = answers.size();
            for (int i = 0; i < 50; ++i) {
                const auto &[method, arguments] = calls[random() % calls.size()];
                answers.append(call(*rig.plugin, method, arguments));
                if (random() % 4 == 0) QTest::qWait(int(random() % 5));
            }
            const pid_t helper = rig.root.helperPid();
            const unsigned event = random() % 3;
            if (helper != 0 && event == 1) {
                // Stalls around the answer timeout: some replies come before it, some after.
                ++stalls;
                ::kill(helper, SIGSTOP);
                QTest::qWait(int(random() % 2000));
                ::kill(helper, SIGCONT);
            } else if (helper != 0 && event == 2) {
                ++kills;
                ::kill(helper, SIGKILL);
            }
            const QList<std::shared_ptr<Answers>> batchAnswers = answers.mid(first);
            QVERIFY2(zatra::test::waitUntil([&] { return allAnswered(batchAnswers); }, 10000), qPrintable(QStringLiteral("batch %1").arg(batch)));
        }
        QTest::qWait(1200);
        qInfo("%d stalls, %d kills", stalls, kills);
        for (qsizetype i = 0; i < answers.size(); ++i) {
            const Answers &a = *answers[i];
            QVERIFY2(a.count == 1, qPrintable(QStringLiteral("call %1 answered %2 times").arg(i).arg(a.count)));
            QVERIFY2(a.last.isSuccess(), qPrintable(QStringLiteral("call %1: %2").arg(i).arg(a.last.describe())));
            QVERIFY(a.last.value.isNull() || a.last.value == QVariant(QStringLiteral("1.0.0")));
        }
    }
};

ZATRA_TEST_MAIN(TstVpnHelper)
#include "tst_vpn_helper.moc"
