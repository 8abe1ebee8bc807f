/*
 * Drives the network-problem prompt, the confirmation dialog and the repair against a local test
 * server, and judges them by the dialogs on screen, the calls on the tunnel channel, the
 * heartbeats served and the app log. Each awaited flow is wrapped in a task, so a test can start
 * it, click or change the network while it is suspended, and then wait for its end. init() builds
 * a new rig for each test and data row. The fake channel keeps its status in m_up, so what the app
 * reads follows what it last asked for. Tests with a dead host set the host state first, then the
 * tunnel, and start the repair last.
 */
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "app/network_repair.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "devserver/host_service.h"
#include "support/api_test_server.h"
#include "support/app_root_fixture.h"
#include "support/fake_channel_handler.h"
#include "support/page_rig.h"
#include "support/result_probe.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QJsonArray>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

using namespace zatra;
using engine::ChannelResult;

namespace {

// The result serves both as host state and as the line prefix that responsesFrom() looks for, so
// both must be built here in the same form.
QString hostOn(quint16 port) { return QStringLiteral("https://127.0.0.1:%1").arg(port); }

// A failure entry of host discovery, of one kind.
QJsonObject failure(const QString &type, const QString &text, const QString &message)
{
    // The prompt shows this message as a paragraph, while type and text go one level deeper under
    // "raw".
    QJsonObject error{{QStringLiteral("message"), message}};
    // An empty type leaves "raw" out altogether, which is how noMark gets an error that says
    // nothing about its cause.
    if (!type.isEmpty()) error.insert(QStringLiteral("raw"), QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("text"), text}});
    return {{QStringLiteral("error"), error}, {QStringLiteral("host"), QStringLiteral("https://h.example")}};
}

// Of these four, the one that turns the prompt's button into "Repair network"; a list of just the
// other three leaves it at "Try again".
const QJsonObject refused = failure(QStringLiteral("ClientException"), QStringLiteral("Connection refused"), QStringLiteral("refused"));
const QJsonObject timedOut = failure(QStringLiteral("TimeoutException"), QStringLiteral("timed out"), QStringLiteral("slow"));
const QJsonObject tlsFailed = failure(QStringLiteral("TlsException"), QStringLiteral("handshake"), QStringLiteral("tls"));
const QJsonObject noMark = failure(QString(), QString(), QStringLiteral("no mark"));

// The flows as tasks a probe can watch.
QCoro::Task<bool> prompted(QWidget *context, QList<QJsonObject> failures)
{
    // The list is taken by value, so the coroutine frame owns it while the prompt is open. Callers
    // pass temporaries, and a reference to one would dangle after the first suspension.
    co_await showNetworkProblemPrompt(context, failures);
    co_return true;
}

QCoro::Task<bool> repaired(QWidget *context)
{
    // The true that follows only marks the end. Whether the repair worked has to be read from the
    // dialogs, the host state and the tunnel calls.
    co_await runNetworkRepair(context);
    co_return true;
}

QCoro::Task<bool> confirmed(QWidget *context)
{
    co_await confirmNetworkRepair(context);
    co_return true;
}

// A host that refuses connections until it is opened, then passes them on
// to the devserver: a network that comes back.
class ComingBackHost {
public:
    // Nothing listens yet after construction, so m_port goes on refusing until open() is called.
    ComingBackHost(quint16 port, quint16 target) : m_port(port), m_target(target) {}

    // Returns false if the port cannot be bound, for instance because another process took it
    // meanwhile. The object must live as long as the host is to be reachable, since destroying the
    // server closes the port.
    bool open()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // Empties the queue, so connections that arrived together are all handled; a null
            // pointer ends the loop.
            while (QTcpSocket *in = m_server.nextPendingConnection()) {
                // The outgoing socket is a child of the incoming one, so deleting the incoming
                // socket frees the pair.
                auto *out = new QTcpSocket(in);
                // Bytes pass through unchanged in both directions, so the TLS handshake takes
                // place between the app and the devserver and the relay needs no certificate.
                QObject::connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                QObject::connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                // A close by the devserver is handed on to the client side, whose own disconnected
                // signal then deletes both sockets. deleteLater is used because the socket is
                // still emitting at that moment.
                QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
                QObject::connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
                // Returns before the connection stands; what the client sends until then waits in
                // the socket's write buffer.
                out->connectToHost(QHostAddress::LocalHost, m_target);
            }
        });
        return m_server.listen(QHostAddress::LocalHost, m_port);
    }

private:
    QTcpServer m_server;
    quint16 m_port;
    quint16 m_target;
};

} // namespace

// The network-problem prompt and the repair over real sockets and TLS, with
// a fake host on the tunnel channel that goes up on "on" and down on "off".
class TstNetworkRepair : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceRig> m_rig;
    // What get_status answers. Set by startWithTunnel() and then changed by the "on" and "off"
    // handlers.
    bool m_up = false;
    QStringList m_log;

    AppRoot *root() const { return m_rig->root(); }
    // Looked up on each call and not kept, because init() builds a new rig for every test.
    std::shared_ptr<TunnelService> tunnel() { return locator().get<TunnelService>(); }
    QString liveHost() const { return m_rig->base(); }
    // Counts requests that arrived at the devserver, so a refused attempt is missing here and
    // shows up only in responsesFrom().
    size_t heartbeatsServed() { return m_rig->server().requestsTo("/light/link").size(); }

    // Null when no such dialog is shown, so the result serves as a condition as well as a pointer.
    PopupDialog *openDialog(const QString &name) const
    {
        const QList<PopupDialog *> shown = test::shownDialogs<PopupDialog>(root(), name);
        return shown.isEmpty() ? nullptr : shown.first();
    }

    // Status queries and prints are dropped so that the rest can be compared as an exact list or
    // by position.
    QStringList tunnelCalls() const
    {
        QStringList calls = m_rig->host().methods();
        calls.removeAll(QStringLiteral("get_status"));
        calls.removeAll(QStringLiteral("print"));
        return calls;
    }

    // Counts failed attempts too, as the tests on refused hosts need. The " response" after the
    // host keeps ports apart: port 5001 does not match a line for port 50012.
    int responsesFrom(const QString &host) const
    {
        return int(std::count_if(m_log.begin(), m_log.end(),
                                 [&](const QString &line) { return line.startsWith(host + QLatin1String(" response")); }));
    }

    // Down first, then the token, the node and the routing again, then up.
    bool tunnelBroughtBack() const
    {
        const QStringList calls = tunnelCalls();
        // indexOf gives -1 for a missing call, so "> 0" rejects both a missing call and one in
        // first place. With off, set_token, set_force_routing, on the positions are 0, 1, 2, 3 and
        // the check passes; without "on" it compares -1 with 2 and fails. An empty list fails at
        // value(0), which then gives an empty string.
        const bool ok = calls.value(0) == QLatin1String("off") && calls.indexOf(QStringLiteral("set_token")) > 0
                        && calls.indexOf(QStringLiteral("set_force_routing")) > 0
                        && calls.indexOf(QStringLiteral("on")) > calls.indexOf(QStringLiteral("set_force_routing"));
        if (!ok) qWarning("tunnel calls: %s", qPrintable(calls.join(QLatin1Char(' '))));
        return ok;
    }

    void startWithTunnel(bool up)
    {
        // The fake channel and the service must agree from the start, or a status query would
        // contradict what the service was told.
        m_up = up;
        tunnel()->setTunneled(up);
    }

public:
    // One second between attempts becomes 250 ms.
    TstNetworkRepair() { qputenv("ZATRA_TIME_SCALE", "0.25"); }

private Q_SLOTS:
    void init()
    {
        test::RigOptions options;
        options.demoRoutes = false;
        options.hostRoutes.emplace();
        options.settings = test::onlyTheTestServer();
        m_rig = std::make_unique<test::ServiceRig>(options);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // The built-in hub is the live host, whose port is known once the server listens.
        QJsonObject settings = test::onlyTheTestServer();
        settings.insert(QStringLiteral("apiHosts"), QJsonArray{liveHost()});
        QVERIFY2(m_rig->api().writeSettings(settings, &error), qPrintable(error));
        // Gives the host search a host that answers; the test with ten refusals ends on this
        // entry.
        hostState().workingHostList = {liveHost()};
        // After the rig's fresh app state, which drops a listener.
        m_log.clear();
        // Feeds responsesFrom(). The log is emptied first, so counts start at zero in each test.
        setAppLogListenerForTests([this](const QString &line) { m_log.append(line); });
        test::FakeChannelHandler &host = m_rig->host();
        // Reads m_up at the time of the call, so a query after "on" or "off" sees the new state.
        host.answerWith(QStringLiteral("get_status"), [this](const engine::MethodCall &) { return ChannelResult::success(m_up); });
        host.answerWith(QStringLiteral("on"), [this](const engine::MethodCall &) {
            m_up = true;
            return ChannelResult::success();
        });
        host.answerWith(QStringLiteral("off"), [this](const engine::MethodCall &) {
            m_up = false;
            return ChannelResult::success();
        });
    }

    // The rig's teardown waits for the work the repair started without
    // waiting: its host search, and what sends, which holds the client.
    void cleanup() { m_rig.reset(); }

    void promptOffersTheRepairOnlyForConnectionFailures_data()
    {
        QTest::addColumn<QList<QJsonObject>>("failures");
        QTest::addColumn<QString>("button");
        QTest::newRow("time-outs, TLS and no mark") << QList<QJsonObject>{timedOut, tlsFailed, noMark} << "Try again";
        QTest::newRow("one refused connection among them") << QList<QJsonObject>{timedOut, refused} << "Repair network";
    }

    void promptOffersTheRepairOnlyForConnectionFailures()
    {
        QFETCH(QList<QJsonObject>, failures);
        QFETCH(QString, button);
        // The expected button text also decides whether a close icon is expected and which control
        // the test clicks.
        const bool repair = button == QLatin1String("Repair network");
        test::ResultProbe<bool> prompt(prompted(root()->navigator(), failures));

        QTRY_VERIFY(openDialog(QStringLiteral("networkProblemDialog")));
        PopupDialog *dialog = openDialog(QStringLiteral("networkProblemDialog"));
        QStringList messages;
        for (const QJsonObject &entry : failures)
            messages.append(entry.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString());
        // One paragraph for each failure, in the order of the list.
        QCOMPARE(dialog->paragraphs(), messages);
        // The texts follow once the translations are in.
        QTRY_COMPARE(dialog->dismissButton()->text(), button);
        // With a repair on offer the main button starts it, so the icon is the way to decline;
        // otherwise the main button itself closes the dialog.
        QCOMPARE(dialog->closeButton() != nullptr, repair);

        // The close icon, or the button without a repair on offer, only closes it.
        if (repair) dialog->closeButton()->click();
        else dialog->dismissButton()->click();
        QVERIFY(prompt.wait());
        // No loading dialog, no heartbeat and no tunnel call together show that no repair was
        // started; a repair would have sent "off" first.
        QVERIFY(!openDialog(QStringLiteral("LoadingDialog")));
        QCOMPARE(heartbeatsServed(), size_t(0));
        QVERIFY(tunnelCalls().isEmpty());
    }

    void anEmptyListShowsNothing()
    {
        test::ResultProbe<bool> prompt(prompted(root()->navigator(), {}));
        // Checked without waiting: an empty list must let the flow finish before control returns
        // to the test.
        QVERIFY(prompt.done());
        QCOMPARE(root()->navigator()->modalCount(), 0);
    }

    void repairButtonRepairsThenSearchesAgain()
    {
        startWithTunnel(false);
        test::ResultProbe<bool> prompt(prompted(root()->navigator(), {refused}));
        QTRY_VERIFY(openDialog(QStringLiteral("networkProblemDialog")));
        openDialog(QStringLiteral("networkProblemDialog"))->dismissButton()->click();

        // The host answers at once: repaired, and the prompt's repair is over.
        QVERIFY(prompt.wait());
        // The prompt's task ends while the success dialog is still open. Of the two heartbeats
        // expected below, one is the repair's attempt and the other the new search, which the
        // prompt does not wait for.
        QVERIFY(openDialog(QStringLiteral("repairSuccessDialog")));
        QVERIFY(!openDialog(QStringLiteral("LoadingDialog")));
        // A tunnel that was down stays down.
        QCOMPARE(tunnelCalls(), QStringList{"off"});
        // Then a new search.
        QTRY_COMPARE(heartbeatsServed(), size_t(2));
    }

    void theHostComingBackEndsTheRepairAndBringsTheTunnelBack()
    {
        const quint16 port = test::closedLocalPort();
        ComingBackHost host(port, quint16(m_rig->server().httpsPort()));
        hostState().chosenHost = hostOn(port);
        // Replaces the live host from init(), so a host search would have no other listed host to
        // turn to.
        hostState().workingHostList = {hostOn(port)};
        startWithTunnel(true);
        test::ResultProbe<bool> repair(repaired(root()->navigator()));
        // Checked without waiting, so the repair has to show the loading dialog before it first
        // suspends.
        QVERIFY(openDialog(QStringLiteral("LoadingDialog")));

        // The first attempt is refused; the host opens during the pause.
        QTRY_COMPARE(responsesFrom(hostOn(port)), 1);
        // Opening only after a logged refusal makes sure that the success comes from a later
        // attempt.
        QVERIFY(host.open());
        QVERIFY(repair.wait(10000));
        QVERIFY(openDialog(QStringLiteral("repairSuccessDialog")));
        QVERIFY(!openDialog(QStringLiteral("LoadingDialog")));
        // Only the attempt that got through reached the service: no host search ran.
        QCOMPARE(heartbeatsServed(), size_t(1));
        QVERIFY(tunnelBroughtBack());
        QVERIFY(tunnel()->isConnected());
    }

    void tenRefusalsFallBackToAHostSearch()
    {
        const QString dead = hostOn(test::closedLocalPort());
        hostState().chosenHost = dead; // not listed: only the repair tests it
        startWithTunnel(true);
        test::ResultProbe<bool> repair(repaired(root()->navigator()));

        // Ten attempts with pauses of 250 ms take about 2.5 seconds, well within this limit.
        QVERIFY(repair.wait(20000));
        QCOMPARE(responsesFrom(dead), 10);
        // The search chose the listed host, and the extra attempt on it succeeded.
        QCOMPARE(hostState().chosenHost, liveHost());
        QVERIFY(openDialog(QStringLiteral("repairSuccessDialog")));
        QVERIFY(!openDialog(QStringLiteral("LoadingDialog")));
        QVERIFY(tunnelBroughtBack());
    }

    void leavingTheScreenStopsTheRepairButBringsTheTunnelBack()
    {
        const QString dead = hostOn(test::closedLocalPort());
        hostState().chosenHost = dead;
        startWithTunnel(true);
        // A child of the root, so it is still freed if a check fails and the test returns before
        // the delete.
        auto *screen = new QWidget(root());
        test::ResultProbe<bool> repair(repaired(screen));
        QTRY_VERIFY(responsesFrom(dead) >= 1);
        // No events run between this count and the delete, so no attempt can slip in and upset the
        // exact comparison below.
        const int before = responsesFrom(dead);
        delete screen;

        // The attempt under way, or the next one, finds the screen gone and is the last.
        QVERIFY(repair.wait(10000));
        QCOMPARE(responsesFrom(dead), before + 1);
        QVERIFY(!openDialog(QStringLiteral("repairSuccessDialog")));
        QVERIFY(!openDialog(QStringLiteral("LoadingDialog")));
        // The live host is still listed, so zero heartbeats show that no host search followed.
        QCOMPARE(heartbeatsServed(), size_t(0));
        QVERIFY(tunnelBroughtBack());
    }

    void theConfirmationStartsTheRepairOnlyWhenAccepted_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("repair") << true;
        QTest::newRow("close icon") << false;
    }

    void theConfirmationStartsTheRepairOnlyWhenAccepted()
    {
        QFETCH(bool, accept);
        startWithTunnel(false);
        test::ResultProbe<bool> asked(confirmed(root()->navigator()));
        QTRY_VERIFY(openDialog(QStringLiteral("repairNetworkDialog")));
        PopupDialog *dialog = openDialog(QStringLiteral("repairNetworkDialog"));
        QCOMPARE(dialog->dismissButton()->text(), QStringLiteral("Repair network"));
        QVERIFY(dialog->closeButton());
        if (accept) dialog->dismissButton()->click();
        else dialog->closeButton()->click();
        QVERIFY(asked.wait());

        // The confirmation may end while the repair is still running or after it is done, so
        // either dialog counts as started. When declined, both must be absent.
        QCOMPARE(bool(openDialog(QStringLiteral("LoadingDialog")) || openDialog(QStringLiteral("repairSuccessDialog"))), accept);
        const auto events = platform::AnalyticsRecorder::instance().events();
        // The declined row runs after the accepted one, so it passes only if the earlier event is
        // gone from the recorder by then.
        const bool logged =
            std::any_of(events.begin(), events.end(), [](const auto &event) { return event.name == QLatin1String("repair_network"); });
        QCOMPARE(logged, accept);
        // Waits for the repair to succeed, so that it is not cut off by the teardown.
        if (accept) QTRY_VERIFY(openDialog(QStringLiteral("repairSuccessDialog")));
    }
};

ZATRA_TEST_MAIN(TstNetworkRepair)
#include "tst_network_repair.moc"
