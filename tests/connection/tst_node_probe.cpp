/*
 * Probes scripted TLS status nodes and checks what testNodeLatency reports through its result, its
 * two callbacks and the ProbeTarget it works on. A test starts StatusNodes, turns one into a Node
 * with nodeOn, wraps that in a ProbeTarget and passes it to probe, which gathers the outcome in a
 * Run. The API server and the tunnel service are built once and shared by the tests, so the
 * tunneled flag is put back after each one. The retry decision is also tested by itself, as a
 * table over probeRetry.
 */
#include "connection/node_probe.h"
#include "connection/probe_tls.h"
#include "connection/tunnel_service.h"
#include "core/api/trust_store.h"
#include "core/app/service_locator.h"
#include "devserver/status_nodes.h"
#include "support/api_test_server.h"
#include "support/fake_channel_handler.h"
#include "support/result_probe.h"
#include "support/test_main.h"

#include <QSslConfiguration>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>

using namespace zatra;
using devserver::StatusScript;
using Mode = StatusScript::Mode;
using Kind = ProbeError::Kind;

namespace {

// The scripted nodes, the raw answers and the expected request all spell this name, so a change
// here has to be made in those texts as well.
const QString host = QStringLiteral("n1.nodes.test");

// What one probe reported.
struct Run {
    // The task's own result, kept apart from the callbacks so that a test can check that the two
    // agree.
    bool answered = false;
    QList<int> delays;
    QList<ProbeError> errors;
};

// The raw text matters for Mode::Raw rows; the other modes are scripted with it left empty.
StatusScript scripted(Mode mode, const std::string &raw = {})
{
    StatusScript script;
    script.mode = mode;
    script.raw = raw;
    return script;
}

} // namespace

// The status probe against real TLS status nodes on loopback, signed by the
// test CA the app is told to trust.
class TstNodeProbe : public QObject {
    Q_OBJECT
public:
    // Time limits of 5 s end in 1 s.
    TstNodeProbe() { qputenv("ZATRA_TIME_SCALE", "0.2"); }

private:
    std::unique_ptr<test::ApiTestServer> m_api;
    std::unique_ptr<test::FakeChannelHandler> m_host;
    std::shared_ptr<TunnelService> m_tunnel;

    // Status nodes are started in the API server's state directory, so m_api must be running
    // before a test creates any.
    std::string stateDir() const { return m_api->server().options().stateDir; }

    // The status address equals the ip, so a test that wants a differing one sets it afterwards.
    // IPv6 starts on, which makes it visible when an answer turns it off.
    static Node nodeOn(const devserver::StatusNodes &nodes, size_t index)
    {
        Node node;
        node.type = QStringLiteral("free");
        node.id = QStringLiteral("1");
        node.host = QString::fromStdString(nodes.host(index));
        node.ip = QString::fromStdString(nodes.address(index));
        node.statusIp = node.ip;
        node.port = QString::number(nodes.port(index));
        node.ipv6Enable = true;
        return node;
    }

    // The callbacks write to run by reference. That works because await comes back only with the
    // task's result, while run is still in scope.
    static Run probe(const std::shared_ptr<ProbeTarget> &target, ProbeAddress address = ProbeAddress::StatusIpWhenTunneled)
    {
        Run run;
        run.answered = test::await(testNodeLatency(
            target, [&run](const Node &, int delay) { run.delays.append(delay); },
            [&run](const ProbeError &error) { run.errors.append(error); }, address));
        return run;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_api = std::make_unique<test::ApiTestServer>();
        QString error;
        QVERIFY2(m_api->start(&error), qPrintable(error));
        addExtraCaCertificates();
        m_host = std::make_unique<test::FakeChannelHandler>();
        // Set before TunnelService is built, so that the answer is ready for a status query from
        // its construction onwards.
        m_host->answer(QStringLiteral("get_status"), engine::ChannelResult::notImplemented());
        m_tunnel = std::make_shared<TunnelService>();
        locator().registerSingleton<TunnelService>(m_tunnel);
    }

    // The tunnel service outlives the single test. Left tunneled, it would let a later failing
    // probe qualify for a second attempt and upset the counts of one.
    void cleanup() { m_tunnel->setTunneled(false); }

    void cleanupTestCase()
    {
        m_tunnel.reset();
        m_host.reset();
        m_api.reset();
    }

    // The rows pair a scripted server behaviour with the complete outcome. An empty message means
    // that only the kind of error is compared, not its text.
    void answers_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("delayJson");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("certificateName"); // empty: the host
        QTest::addColumn<int>("delay");               // -1: no result
        QTest::addColumn<bool>("ipv6After");          // starts true
        QTest::addColumn<int>("error");               // -1: none
        QTest::addColumn<QString>("message");

        const int none = -1;
        // Adds the three columns that script the node and returns the row, so that the caller
        // streams the five expected values after it.
        const auto row = [](const char *name, Mode mode, const char *delayJson, const char *raw = "") -> QTestData & {
            return QTest::newRow(name) << int(mode) << QString::fromUtf8(delayJson) << QByteArray(raw);
        };
        row("good answer", Mode::Answer, "0") << QString() << 0 << false << none << QString();
        // Text is accepted as a number and its fraction dropped: "150.7" reports 150.
        row("delay as text", Mode::Answer, "\"150.7\"") << QString() << 150 << false << none << QString();
        row("no delay", Mode::Answer, "") << QString() << 0 << false << none << QString();
        // The body is what stands between the first empty line and the next. If the rest were
        // parsed too, "not json" would spoil the object and no delay of 9 would be reported.
        row("body ends at the next empty line", Mode::Raw, "",
            "HTTP/1.1 200 OK\r\n\r\n{\"t\":\"n1.nodes.test\",\"delay\":9}\r\n\r\nnot json")
            << QString() << 9 << false << none << QString();
        // A valid answer whose t names a different host counts as a server that is down. Its ip6
        // of false must not reach the node either, so the flag is expected to stay true.
        row("another host", Mode::Raw, "", "HTTP/1.1 200 OK\r\n\r\n{\"t\":\"n2.nodes.test\",\"delay\":5,\"ip6\":false}")
            << QString() << none << true << int(Kind::ServerDown) << probe::serverDown;
        row("no empty line", Mode::Raw, "", "HTTP/1.1 200 OK\r\n{\"t\":\"n1.nodes.test\"}")
            << QString() << none << true << int(Kind::ServerDown) << probe::serverDown;
        row("no JSON object", Mode::Raw, "", "HTTP/1.1 200 OK\r\n\r\n[\"n1.nodes.test\"]")
            << QString() << none << true << int(Kind::ServerDown) << probe::serverDown;
        row("closed after the request", Mode::CloseAfterRequest, "")
            << QString() << none << true << int(Kind::ServerDown) << probe::serverDown;
        // \xC3 opens a two-byte UTF-8 sequence, but a quote follows it. The raw column is a
        // QByteArray so that this byte reaches the node unchanged.
        row("malformed UTF-8", Mode::Raw, "", "HTTP/1.1 200 OK\r\n\r\n{\"t\":\"n1.nodes.test\",\"x\":\"\xC3\"}")
            << QString() << none << true << int(Kind::Encoding) << QString();
        row("oversized answer", Mode::Oversized, "") << QString() << none << true << int(Kind::TooLarge) << QString();
        row("hangs", Mode::Hang, "") << QString() << none << true << int(Kind::TimedOut) << QString();
        // The TCP connection does come up here, so the failure is of kind Tls; the refused row
        // below, with no connection at all, is of kind Connect.
        row("closed before the handshake", Mode::CloseBeforeHandshake, "") << QString() << none << true << int(Kind::Tls) << QString();
        row("certificate for another host", Mode::Answer, "0")
            << QStringLiteral("other.nodes.test") << none << true << int(Kind::Tls) << QString();
        row("refused", Mode::Refuse, "") << QString() << none << true << int(Kind::Connect) << probe::connectionFailed;
    }

    void answers()
    {
        QFETCH(int, mode);
        QFETCH(QString, delayJson);
        QFETCH(QByteArray, raw);
        QFETCH(QString, certificateName);
        QFETCH(int, delay);
        QFETCH(bool, ipv6After);
        QFETCH(int, error);
        QFETCH(QString, message);

        devserver::StatusNodes nodes(stateDir());
        devserver::StatusNodeOptions options;
        options.host = host.toStdString();
        if (!certificateName.isEmpty()) options.certificateNames = {certificateName.toStdString()};
        options.script = scripted(Mode(mode), raw.toStdString());
        options.script.delayJson = delayJson.toStdString();
        std::string why;
        // add returns the index of the new node, which host, port, requests and connections then
        // take. The first one is 0.
        QVERIFY2(nodes.add(options, &why) == 0, why.c_str());

        // Kept in a variable because the probe writes back into it: the IPv6 flag, the time in ms
        // and the number of probes are read from it below.
        auto target = std::make_shared<ProbeTarget>(nodeOn(nodes, 0));
        const Run run = probe(target);

        // A delay of -1 stands for no result, so one column decides both the return value and
        // whether the delay callback ran, exactly once or not at all.
        QCOMPARE(run.answered, delay >= 0);
        QCOMPARE(run.delays, delay >= 0 ? QList<int>{delay} : QList<int>{});
        QCOMPARE(target->node.ipv6Enable, ipv6After);
        QCOMPARE(run.errors.size(), error >= 0 ? 1 : 0);
        if (error >= 0) {
            QCOMPARE(int(run.errors.first().kind), error);
            if (!message.isEmpty()) QCOMPARE(run.errors.first().message, message);
        }
        if (Mode(mode) == Mode::Refuse) QCOMPARE(run.errors.first().osError, ECONNREFUSED);
        QCOMPARE(target->probes, quint64(1)); // never retried with the tunnel down
        // Holds for failed probes too: a node that gave no answer still ends up with a value in
        // ms.
        QVERIFY(target->node.ms.has_value());
        // The rows "good answer" and "no delay" get here. The request is compared byte for byte,
        // including the order of its headers.
        if (Mode(mode) == Mode::Answer && delay == 0) {
            const std::vector<std::string> sent = nodes.requests(0);
            QCOMPARE(sent.size(), size_t(1));
            QCOMPARE(QString::fromStdString(sent[0]),
                     QStringLiteral("GET /system/state?t=n1.nodes.test HTTP/1.1\r\nHost: n1.nodes.test\r\nConnection: close\r\n\r\n"));
        }
    }

    // These hosts would end up in the request line and the Host header, so the probe has to turn
    // them down before it connects.
    void aHostThatIsNoHostNameIsNeverSent_data()
    {
        QTest::addColumn<QString>("nodeHost");
        // Put into the request as it stands, this host would end the first request early and begin
        // a second one.
        QTest::newRow("a request smuggled in") << QStringLiteral("n1.nodes.test HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /");
        QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1");
        QTest::newRow("10.0.0.1") << QStringLiteral("10.0.0.1");
        QTest::newRow("[::1]") << QStringLiteral("[::1]");
        // The dots at 63, 127 and 191 leave labels of 63, 63, 63 and 58, all within the label
        // limit. With ".net" the total is 254, so only the overall length is at fault.
        QTest::newRow("254 characters") << QString(250, u'a').replace(63, 1, u'.').replace(127, 1, u'.').replace(191, 1, u'.')
                                               + QStringLiteral(".net");
    }

    void aHostThatIsNoHostNameIsNeverSent()
    {
        QFETCH(QString, nodeHost);
        devserver::StatusNodes nodes(stateDir());
        devserver::StatusNodeOptions options;
        options.host = host.toStdString();
        QCOMPARE(nodes.add(options), 0);
        Node node = nodeOn(nodes, 0);
        node.host = nodeHost;
        const Run run = probe(std::make_shared<ProbeTarget>(node));
        QVERIFY(!run.answered);
        QCOMPARE(run.errors.size(), 1);
        QCOMPARE(run.errors.first().kind, Kind::InvalidNode);
        // The node is listening and would have answered, so a count of 0 shows that the check
        // comes before any connection.
        QCOMPARE(nodes.connections(0), 0);
    }

    void aRefusedStatusAddressWhileTunneledIsProbedOnceMoreOnTheIp()
    {
        devserver::StatusNodes nodes(stateDir());
        devserver::StatusNodeOptions answering;
        answering.host = host.toStdString();
        answering.script.delayJson = "7";
        QCOMPARE(nodes.add(answering), 0);
        devserver::StatusNodeOptions refusing = answering;
        refusing.address = "127.0.0.2";
        // The second attempt changes the address but not the port, so both nodes have to use the
        // same one.
        refusing.port = nodes.port(0);
        refusing.script = scripted(Mode::Refuse);
        QCOMPARE(nodes.add(refusing), 1);

        Node node = nodeOn(nodes, 0);
        node.statusIp = QStringLiteral("127.0.0.2");
        m_tunnel->setTunneled(true);
        auto target = std::make_shared<ProbeTarget>(node);
        const Run run = probe(target);
        QVERIFY(run.answered);
        QCOMPARE(run.delays, QList<int>{7});
        QCOMPARE(run.errors.size(), 0); // only the second probe's callbacks fire
        QCOMPARE(target->probes, quint64(2));
        QCOMPARE(nodes.connections(0), 1);

        // On the ip alone a refusal is final.
        target->node.ip = QStringLiteral("127.0.0.2");
        // The tunnel is still up, but ProbeAddress::Ip rules out the second attempt. The count
        // goes from 2 to 3, not to 4.
        const Run direct = probe(target, ProbeAddress::Ip);
        QVERIFY(!direct.answered);
        QCOMPARE(direct.errors.size(), 1);
        QCOMPARE(target->probes, quint64(3));
    }

    // The system's roots stay in their folder until a handshake asks for one;
    // parsing the whole bundle up front kept every root in the heap.
    void theProbeContextHoldsOnlyTheAddedRoots()
    {
        SSL_CTX *context = probeTlsContext();
        QVERIFY(context);
        // Counts what the store holds in memory; roots in a lookup folder don't show up until a
        // handshake loads them. The list is lent by the store and must not be freed.
        const int held = sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context)));
        QCOMPARE(held, int(QSslConfiguration::defaultConfiguration().caCertificates().size()));
    }

    // Three probes overlap: two on one target and one on a twin with an equal node. Only the
    // earlier probe on the shared target may be cancelled, which shows that cancelling goes by
    // target and not by node value.
    void aLaterProbeOfTheSameTargetCancelsTheEarlierOne()
    {
        devserver::StatusNodes nodes(stateDir());
        devserver::StatusNodeOptions options;
        options.host = host.toStdString();
        QCOMPARE(nodes.add(options), 0);
        auto target = std::make_shared<ProbeTarget>(nodeOn(nodes, 0));
        auto twin = std::make_shared<ProbeTarget>(nodeOn(nodes, 0)); // an equal node from another list

        QList<ProbeError> firstErrors;
        // The probes are started without waiting in between, so the first is still under way when
        // the second begins. Empty callbacks are accepted.
        test::ResultProbe<bool> first(testNodeLatency(target, {}, [&](const ProbeError &e) { firstErrors.append(e); }));
        test::ResultProbe<bool> second(testNodeLatency(target, {}));
        test::ResultProbe<bool> other(testNodeLatency(twin, {}));
        QVERIFY(first.wait() && second.wait() && other.wait());
        QVERIFY(!first.value());
        QCOMPARE(firstErrors.size(), 1);
        QCOMPARE(firstErrors.first().kind, Kind::Cancelled);
        QCOMPARE(firstErrors.first().message, probe::cancelled);
        QVERIFY(second.value());
        QVERIFY(other.value());
    }

    // Feeds probeRetry directly, which reaches cases that are hard to bring about on loopback,
    // such as an address that isn't available.
    void retryRules_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("osError");
        QTest::addColumn<bool>("statusAddress");
        QTest::addColumn<bool>("tunneled");
        QTest::addColumn<bool>("statusIpDiffers");
        QTest::addColumn<int>("retry");
        const int connect = int(Kind::Connect);
        // This errno leads to a retry with the tunnel down and the addresses equal. The next row
        // shows that a probe already on the ip gets none.
        QTest::newRow("address not available") << connect << EADDRNOTAVAIL << true << false << false << int(ProbeRetry::HandOverThenOnIp);
        QTest::newRow("address not available, on the ip") << connect << EADDRNOTAVAIL << false << true << true << int(ProbeRetry::None);
        // OnIp needs a refusal or a timeout, a status address probe, a tunnel that is up and a
        // status ip that differs. The last three rows each take away one of these and expect None.
        QTest::newRow("refused, tunneled, other status ip") << connect << ECONNREFUSED << true << true << true << int(ProbeRetry::OnIp);
        QTest::newRow("timed out, tunneled, other status ip") << int(Kind::TimedOut) << 0 << true << true << true << int(ProbeRetry::OnIp);
        QTest::newRow("refused, tunneled, same address") << connect << ECONNREFUSED << true << true << false << int(ProbeRetry::None);
        QTest::newRow("refused, tunnel down") << connect << ECONNREFUSED << true << false << true << int(ProbeRetry::None);
        QTest::newRow("server down") << int(Kind::ServerDown) << 0 << true << true << true << int(ProbeRetry::None);
    }

    void retryRules()
    {
        QFETCH(int, kind);
        QFETCH(int, osError);
        QFETCH(bool, statusAddress);
        QFETCH(bool, tunneled);
        QFETCH(bool, statusIpDiffers);
        QFETCH(int, retry);
        // The message is filler: the rows vary the kind and the errno, not the text.
        const ProbeError error{Kind(kind), QStringLiteral("x"), osError};
        const ProbeAddress address = statusAddress ? ProbeAddress::StatusIpWhenTunneled : ProbeAddress::Ip;
        QCOMPARE(int(probeRetry(error, address, tunneled, statusIpDiffers)), retry);
    }
};

ZATRA_TEST_MAIN(TstNodeProbe)
#include "tst_node_probe.moc"
