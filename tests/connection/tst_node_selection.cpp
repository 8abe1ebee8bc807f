/*
 * Drives NodeService inside a whole app built by NodeTestBed, from the probes and the choice among
 * their answers to the keyring entry, the tunnel calls and the dialogs. A test scripts its nodes,
 * calls runTest, selectNode or refreshNodeList, and then compares what it needs of selection(),
 * the stored text, sent() and the open modals. init builds a new bed for each test and cleanup
 * takes it down. Keyring writes and tunnel changes may finish after the awaited call, which is why
 * many of those checks poll.
 */
#include "account/account_service.h"
#include "app/app_root.h"
#include "connection/node_probe.h"
#include "connection/node_selection.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_random.h"
#include "core/app/app_timer.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "devserver/status_nodes.h"
#include "support/app_root_fixture.h"
#include "support/channel_calls.h"
#include "support/node_test_bed.h"
#include "support/result_probe.h"
#include "support/test_main.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>

using namespace zatra;
using devserver::StatusScript;
using Mode = StatusScript::Mode;

namespace {

// Goes through the parser for status replies instead of filling a User by hand. The end time lies
// 30 days ahead, so the access hasn't run out during the test. token and type are pasted into the
// JSON unescaped and must not contain quotes or backslashes.
User userOfType(const QString &token, const QString &type)
{
    const QString reply =
        QStringLiteral(
            R"({"status":"ok","token":{"token":"%1"},"user":{"uid":"10001","name":"ann","roles":"user","access":{"type":"%2"},"endtime":"%3"}})")
            .arg(token, type, AppClock::now().addDays(30).toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return User::fromStatusReply(QJsonDocument::fromJson(reply.toUtf8()).object());
}

// Searches the whole tree below the widget, so nested labels and hidden ones are included.
QStringList labelTexts(const QWidget *widget)
{
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>()) texts.append(label->text());
    return texts;
}

// A task that ends, as a value a ResultProbe can watch.
QCoro::Task<bool> ended(QCoro::Task<> task)
{
    // The task is moved in because a QCoro task can't be copied; the co_return after it runs once
    // it has finished.
    co_await std::move(task);
    co_return true;
}

// The first seed whose first draw among count is index.
quint32 seedDrawing(quint32 index, quint32 count)
{
    // The loop has no upper end, so index must be below count: bounded(2) gives 0 or 1, and asking
    // for 2 would never return.
    for (quint32 seed = 1;; ++seed)
        if (QRandomGenerator(seed).bounded(count) == index) return seed;
}

} // namespace

// Node test and selection with real TLS status nodes, the real keyring and a
// fake host on the tunnel channel.
class TstNodeSelection : public QObject {
    Q_OBJECT
public:
    // The picker ticks every 600 ms, a delay of 4000 lasts 800 ms.
    TstNodeSelection() { qputenv("ZATRA_TIME_SCALE", "0.2"); }

private:
    // Replaced for every test, so references taken from nodes() or root() must not be kept from
    // one test to the next.
    std::unique_ptr<test::NodeTestBed> m_bed;
    AppRoot *root() const { return m_bed->root(); }

    NodeService &nodes() { return *root()->nodeService(); }
    std::shared_ptr<TunnelService> tunnel() { return locator().get<TunnelService>(); }
    // Covers the calls since the last clear() of the fake host. The list is built anew on each
    // call.
    QStringList sent() const { return test::describeCalls(m_bed->host().calls()); }

    Node statusNode(const QString &region, StatusScript script = {}, const QString &type = QStringLiteral("free"))
    {
        return m_bed->statusNode(region, std::move(script), type);
    }
    // delay is JSON source, not a number: 4000 is sent as a number and "\"1e400\"" as a string.
    // hold keeps the answer back on the server, while delay is what the answer asks the app to
    // wait.
    static StatusScript answering(const char *delay, std::chrono::milliseconds hold = {})
    {
        StatusScript script;
        script.delayJson = delay;
        script.holdAnswer = hold;
        return script;
    }
    static StatusScript refusing()
    {
        StatusScript script;
        script.mode = Mode::Refuse;
        return script;
    }

    // The region is taken from the first node, so the list must not be empty and its nodes should
    // share one region. It returns when the whole test has ended, including any waiting for
    // delays.
    void runTest(const QString &type, const QList<Node> &list, RegionTestMode mode = RegionTestMode::ByUser)
    {
        test::await(nodes().testAndSelectNode(type, list.first().region.value_or(QString()), list, rootContext(), mode));
    }
    // Gives an empty string both for no selection and for a selected node without an id.
    QString selectedId() { return nodes().selection() ? nodes().selection()->selected.id.value_or(QString()) : QString(); }
    // Reads the keyring itself rather than the service's copy, so it can lag behind selection()
    // while a write is on its way.
    std::optional<QString> storedSelection() { return test::await(secureRead(securekey::node)); }
    void scriptList(const QList<Node> &list) { m_bed->serveNodeList({{QStringLiteral("free"), list}}); }
    // With no modal open the index is -1, for which value() gives null instead of failing.
    QWidget *topModal() { return Navigator::root()->modalContents().value(Navigator::root()->modalCount() - 1); }

private Q_SLOTS:
    void init()
    {
        // A keyring account of its own: the key "node" is the app's.
        m_bed = std::make_unique<test::NodeTestBed>(QStringLiteral("zatraselection"));
        QString error;
        QVERIFY2(m_bed->start(&error), qPrintable(error));
        // Drops a fixed seed that an earlier test may have set, so the choice is random again
        // unless a test seeds it.
        AppRandom::seed(std::nullopt);
        // Lets the account finish loading first, so that a user set by a test comes after the load
        // and isn't replaced by it.
        test::await(root()->accountService()->loadFuture());
    }

    void cleanup()
    {
        // Queued behind any write of the selection still on its way, so none lands in the next test.
        test::await(secureRead(securekey::node));
        m_bed.reset();
    }

    // Without a user, free and free_signup are open and other types ask for vip. With a user,
    // regular needs a regular or vip account and vip needs a vip account; a refusal names the
    // level to move to, so vip nodes give NeedsSvip.
    void typeRules_data()
    {
        QTest::addColumn<QString>("nodeType");
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<QString>("userType");
        QTest::addColumn<int>("verdict");
        const int allowed = int(NodeTypeVerdict::Allowed);
        const int vip = int(NodeTypeVerdict::NeedsVip);
        const int svip = int(NodeTypeVerdict::NeedsSvip);
        QTest::newRow("free, no user") << "free" << false << "free" << allowed;
        QTest::newRow("free_signup, no user") << "free_signup" << false << "free" << allowed;
        QTest::newRow("regular, no user") << "regular" << false << "free" << vip;
        QTest::newRow("vip, no user") << "vip" << false << "free" << vip;
        // "svip" isn't among the node types the rules know. Without a user it is refused like a
        // paid type, yet the last row lets a free user have it.
        QTest::newRow("unknown type, no user") << "svip" << false << "free" << vip;
        QTest::newRow("regular, free user") << "regular" << true << "free" << vip;
        QTest::newRow("vip, free user") << "vip" << true << "free" << svip;
        QTest::newRow("vip, regular user") << "vip" << true << "regular" << svip;
        QTest::newRow("regular, regular user") << "regular" << true << "regular" << allowed;
        QTest::newRow("regular, vip user") << "regular" << true << "vip" << allowed;
        QTest::newRow("vip, vip user") << "vip" << true << "vip" << allowed;
        QTest::newRow("unknown type, free user") << "svip" << true << "free" << allowed;
    }

    void typeRules()
    {
        QFETCH(QString, nodeType);
        QFETCH(bool, hasUser);
        QFETCH(QString, userType);
        QFETCH(int, verdict);
        QCOMPARE(int(nodeTypeVerdict(nodeType, hasUser, userType)), verdict);
    }

    // The keys column is the first part of the translation keys, so "vip" leads to
    // vip_location_not_allowed_title and vip_location_not_allowed_msg.
    void aRefusedLocationIsToldAndProbesNothing_data()
    {
        QTest::addColumn<QString>("userType"); // empty: no user
        QTest::addColumn<QString>("nodeType");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("keys"); // empty: no dialog
        QTest::newRow("free user, regular") << "free"
                                            << "regular" << false << "vip";
        QTest::newRow("regular user, vip") << "regular"
                                           << "vip" << false << "svip";
        QTest::newRow("no user, regular") << ""
                                          << "regular" << false << "vip";
        QTest::newRow("silent") << "free"
                                << "regular" << true << "";
    }

    void aRefusedLocationIsToldAndProbesNothing()
    {
        QFETCH(QString, userType);
        QFETCH(QString, nodeType);
        QFETCH(bool, silent);
        QFETCH(QString, keys);
        if (!userType.isEmpty()) root()->accountService()->setUser(userOfType(QStringLiteral("t"), userType));
        const Node node = statusNode(QStringLiteral("jp"), answering("0"), nodeType);
        runTest(nodeType, {node}, silent ? RegionTestMode::Silent : RegionTestMode::ByUser);
        // The node is up and would answer at once, so 0 connections shows that the type is checked
        // before anything is probed.
        QCOMPARE(m_bed->statusNodes().connections(0), 0);
        QVERIFY(!nodes().testing() && !nodes().silentTesting());
        QCOMPARE(Navigator::root()->modalCount(), keys.isEmpty() ? 0 : 1);
        if (keys.isEmpty()) return;
        const LocaleService &locale = localeServiceOf();
        const QStringList texts = labelTexts(topModal());
        QVERIFY(texts.contains(locale.translate(keys + QStringLiteral("_location_not_allowed_title"))));
        // Somebody without an account is addressed as a free user, so an empty userType is looked
        // up as free_user. The translated name then fills user_type in the message.
        const QString typeKey = (userType.isEmpty() ? QStringLiteral("free") : userType) + QStringLiteral("_user");
        const QVariantMap fill{{QStringLiteral("user_type"), locale.translate(typeKey)}};
        QVERIFY2(texts.contains(locale.translate(keys + QStringLiteral("_location_not_allowed_msg"), fill)), qPrintable(texts.join(u'|')));
    }

    void aTestPicksAtRandomAmongTheNodesWithoutDelay()
    {
        // The fast list fills in answer order: a, then b; c answers first but asks for a delay.
        const Node a = statusNode(QStringLiteral("jp"), answering("0"));
        // Held back by 150 ms, b reliably answers after a but still before the first tick at 600
        // ms. c's 4000 last 800 ms, so at that tick the choice is between a at index 0 and b at
        // index 1.
        const Node b = statusNode(QStringLiteral("jp"), answering("0", std::chrono::milliseconds(150)));
        const Node c = statusNode(QStringLiteral("jp"), answering("4000"));
        for (const auto &[index, expected] : {std::pair{0u, a}, std::pair{1u, b}}) {
            // Without this, the first round's result would still be selected when the second
            // begins.
            nodes().setSelection(std::nullopt);
            // The choice must be the first draw after seeding, among exactly two nodes. An extra
            // draw before it in the service would make the prediction wrong.
            AppRandom::seed(seedDrawing(index, 2));
            runTest(QStringLiteral("free"), {a, b, c});
            QCOMPARE(selectedId(), *expected.id);
            QCOMPARE(nodes().selection()->region, QStringLiteral("jp"));
            QVERIFY(!nodes().testing());
            QCOMPARE(Navigator::root()->modalCount(), 0); // the testing dialog is closed
        }
    }

    // Both nodes ask for a delay, so there is nothing to pick at the first tick and the test has
    // to go on past it.
    void delayedAnswersArePickedOnceTheirDelayHasPassed()
    {
        const Node a = statusNode(QStringLiteral("jp"), answering("4000"));
        const Node b = statusNode(QStringLiteral("jp"), answering("4000"));
        QElapsedTimer clock;
        qint64 pickedAt = -1;
        // changed is emitted for other reasons too, such as the test starting, so only the first
        // signal that comes with a selection is timed.
        connect(&nodes(), &NodeService::changed, this, [&] {
            if (pickedAt < 0 && nodes().selection()) pickedAt = clock.elapsed();
        });
        clock.start();
        runTest(QStringLiteral("free"), {a, b});
        QVERIFY(selectedId() == *a.id || selectedId() == *b.id);
        // Not at the first tick (600 ms): only once a delay (800 ms) has passed.
        QVERIFY2(pickedAt >= scaledMs(4000), qPrintable(QString::number(pickedAt)));
    }

    // A node asking for ~24.8 days is held to the cap, so the test still ends and picks it.
    void aHugeDelayCountsAsTheCap_data()
    {
        QTest::addColumn<QString>("delay");
        // The largest signed 32-bit value, sent as a number.
        QTest::newRow("2^31-1") << "2147483647";
        // Sent as text because 1e400 lies above the largest double, about 1.8e308; the reader has
        // to deal with an overflow while converting it.
        QTest::newRow("beyond a double") << "\"1e400\"";
    }

    void aHugeDelayCountsAsTheCap()
    {
        QFETCH(QString, delay);
        const QByteArray text = delay.toUtf8();
        const Node slow = statusNode(QStringLiteral("jp"), answering(text.constData()));
        // It never answers, so the slow node is the only one that can be picked and the test can't
        // end early with another.
        const Node refused = statusNode(QStringLiteral("jp"), refusing());
        QElapsedTimer clock;
        qint64 pickedAt = -1;
        connect(&nodes(), &NodeService::changed, this, [&] {
            if (pickedAt < 0 && nodes().selection()) pickedAt = clock.elapsed();
        });
        clock.start();
        runTest(QStringLiteral("free"), {slow, refused});
        QCOMPARE(selectedId(), *slow.id);
        QVERIFY(!nodes().testing());
        // The delay runs on a coarse timer, which may fire up to 5% early.
        QVERIFY2(pickedAt >= scaledMs(probe::delayLimitMs) * 95 / 100, qPrintable(QString::number(pickedAt)));
    }

    // Starts from a selected node and a running tunnel, so that the test can show both are given
    // up: the selection is removed from memory and keyring, and the tunnel ends stopped.
    void aRegionWithoutAnswersClearsTheSelectionAndTellsTheUser()
    {
        const Node before = statusNode(QStringLiteral("us"), answering("0"));
        QVERIFY(test::await(nodes().selectNode(QStringLiteral("free"), QStringLiteral("us"), before)));
        test::await(tunnel()->connect());
        QVERIFY(tunnel()->tunneled());
        // Forgets the calls made while connecting, so that sent() holds only what the test run
        // causes.
        m_bed->host().clear();

        runTest(QStringLiteral("free"), {statusNode(QStringLiteral("jp"), refusing()), statusNode(QStringLiteral("jp"), refusing())});
        // The entry is removed in the background, so it is polled for before the service's own
        // state is checked.
        QVERIFY(test::waitUntil([&] { return !storedSelection(); }));
        QVERIFY(!nodes().selection());
        QVERIFY(!nodes().testing());
        QVERIFY(!tunnel()->tunneled());
        QVERIFY(!sent().contains(QStringLiteral("on")));
        QCOMPARE(Navigator::root()->modalCount(), 1);
        QCOMPARE(topModal()->objectName(), QStringLiteral("NoServerDialog"));
        QVERIFY(labelTexts(topModal()).contains(localeServiceOf().translate(QStringLiteral("region_no_server"))));
    }

    // The list drops the region of the running connection: it ends, and says why.
    void aSelectionDroppedWhileConnectedSaysWhy()
    {
        const Node node = statusNode(QStringLiteral("jp"), answering("0"));
        QVERIFY(test::await(nodes().selectNode(QStringLiteral("free"), QStringLiteral("jp"), node)));
        test::await(tunnel()->connect());
        QVERIFY(tunnel()->tunneled());

        // The new list has a node in us only, so the selected jp region no longer exists in it.
        scriptList({statusNode(QStringLiteral("us"), answering("0"))});
        NodeRefresh refresh;
        refresh.retest = true;
        test::await(nodes().refreshNodeList(refresh));
        QVERIFY(!nodes().selection());
        // The tunnel may still be stopping when the refresh returns, so this retries instead of
        // checking once.
        QTRY_VERIFY(!tunnel()->tunneled());
        const auto *snack = Navigator::root()->findChild<QWidget *>(QStringLiteral("snackBar"));
        QVERIFY(snack);
        QVERIFY(labelTexts(snack).contains(localeServiceOf().translate(QStringLiteral("location_cleared_connected_msg"))));
    }

    // A test has to take a running tunnel down and bring it up again on the chosen node. The order
    // of the calls is checked as well as their presence, and then the report sent to the API
    // server.
    void aTestStartedWhileTunneledReconnectsAndReportsTheNode()
    {
        root()->accountService()->setUser(userOfType(QStringLiteral("demo-signed-in"), QStringLiteral("vip")));
        test::await(tunnel()->connect());
        m_bed->host().clear();
        m_bed->server().clearRequests();

        const Node node = statusNode(QStringLiteral("jp"), answering("0"));
        runTest(QStringLiteral("free"), {node});
        QCOMPARE(selectedId(), *node.id);
        // Kept in one list because begin and end below must belong to the same object.
        const QStringList calls = sent();
        const qsizetype off = calls.indexOf(QStringLiteral("off"));
        // Searching from the position of "off" ignores an earlier "on". If there was no "off", the
        // index is -1 and max turns it into 0 to stay in range; the check below then fails with
        // the full list of calls.
        const auto on = std::find_if(calls.begin() + std::max<qsizetype>(off, 0), calls.end(),
                                     [](const QString &call) { return call.startsWith(QStringLiteral("on")); });
        QVERIFY2(off >= 0 && on != calls.end(), qPrintable(calls.join(u'\n')));
        // The report arrives after the test has ended, so the server's log is polled. It gives the
        // node as name and type joined by a bar, "Node 1|free", and must carry a used parameter
        // once.
        QVERIFY(test::waitUntil([&] {
            for (const auto &request : m_bed->server().requestsTo("/light/dispatch/v2")) {
                const auto node = request.params.find("node");
                if (node != request.params.end() && node->second == "Node 1|free" && request.params.count("used") == 1) return true;
            }
            return false;
        }));
    }

    void cancellingKeepsThePreviousSelection()
    {
        const Node before = statusNode(QStringLiteral("us"), answering("0"));
        QVERIFY(test::await(nodes().selectNode(QStringLiteral("free"), QStringLiteral("us"), before)));
        // Waits until the keyring holds the selection; otherwise the comparison after cancelling
        // could run against a write still under way.
        QVERIFY(test::waitUntil([&] { return storedSelection() == nodes().selection()->toJsonText(); }));
        const NodeSelection kept = *nodes().selection();
        test::await(tunnel()->connect());

        const Node node = statusNode(QStringLiteral("jp"), answering("0"));
        // Started without awaiting, because the click has to come while it runs. A QCoro task runs
        // at once up to its first suspension, so the dialog can be looked up right after this.
        test::ResultProbe<bool> running(
            ended(nodes().testAndSelectNode(QStringLiteral("free"), QStringLiteral("jp"), {node}, rootContext())));
        auto *dialog = qobject_cast<PopupDialog *>(topModal());
        QVERIFY(dialog && dialog->objectName() == QStringLiteral("NodeTestDialog"));
        QCOMPARE(dialog->dismissButton()->text(), localeServiceOf().translate(QStringLiteral("cancel_node_test")));
        QTest::mouseClick(dialog->dismissButton(), Qt::LeftButton);
        // The task must end by itself after the click; its end is what allows the state to be
        // checked below.
        QVERIFY(running.wait(10000));

        QVERIFY(!nodes().testing());
        QCOMPARE(nodes().selection(), std::optional<NodeSelection>(kept));
        QCOMPARE(storedSelection(), kept.toJsonText());
        QVERIFY(!tunnel()->tunneled()); // stopped for the test, and left stopped
        QCOMPARE(Navigator::root()->modalCount(), 0);
    }

    void theSelectionIsStoredAndRestored()
    {
        Node node = statusNode(QStringLiteral("jp"), answering("0"));
        // Too large for 32 bits, so it shows that ms comes through the JSON text and back without
        // being cut.
        node.ms = 1700000000123;
        QVERIFY(test::await(nodes().selectNode(QStringLiteral("free"), QStringLiteral("jp"), node)));
        // The tunnel takes the selected node.
        QCOMPARE(sent().last(),
                 QStringLiteral(R"(set_hive {"hive":"n1.nodes.test","ip":"127.0.0.1","ipv6Enable":"off","port":"%1"})").arg(*node.port));
        // Asks the service each time, so the same lambda shows the values before and after
        // clearing.
        const auto defaults = [] { return locator().get<AnalyticsService>()->defaultEventParams(); };
        QCOMPARE(defaults().value(QStringLiteral("node_name")), QVariant(QStringLiteral("Node 1")));
        QCOMPARE(defaults().value(QStringLiteral("node_type")), QVariant(QStringLiteral("free")));
        const QString text = nodes().selection()->toJsonText();
        QVERIFY(text.startsWith(QStringLiteral(R"({"type":"free","region":"jp","selected":{"type":"free","id":"1")")));
        QVERIFY(test::waitUntil([&] { return storedSelection() == text; }));

        // At start-up, with the lists still empty, the stored selection stays as it is.
        NodeService restored;
        QVERIFY(test::waitUntil([&] { return restored.selection().has_value(); }));
        QCOMPARE(restored.selection()->toJsonText(), text);
        QCOMPARE(restored.selection()->selected, node);

        // Clearing also has to take the node's name and type out of the analytics defaults, where
        // an absent entry reads as an invalid QVariant.
        test::await(nodes().clearSelection());
        QVERIFY(!storedSelection());
        QVERIFY(!Navigator::root()->findChild<QWidget *>(QStringLiteral("snackBar"))); // nothing was running
        QCOMPARE(defaults().value(QStringLiteral("node_name")), QVariant());
        QCOMPARE(defaults().value(QStringLiteral("node_type")), QVariant());
    }

    // With apiHostKnown false, clearSelection must leave both the selection in memory and the
    // stored one alone.
    void clearingWhileNoHostIsKnownKeepsTheSelection()
    {
        const Node node = statusNode(QStringLiteral("jp"), answering("0"));
        QVERIFY(test::await(nodes().selectNode(QStringLiteral("free"), QStringLiteral("jp"), node)));
        hostState().apiHostKnown = false;
        test::await(nodes().clearSelection());
        QCOMPARE(selectedId(), *node.id);
        QVERIFY(test::waitUntil([&] { return storedSelection().has_value(); }));
    }

    // Shows when a refresh keeps the selected node, replaces it or drops it. Region and type
    // decide first; a node that is missing or asks for a delay is then replaced if its region has
    // another one.
    void aRefreshRevalidatesTheSelection_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected"); // "": cleared; "other": the region's other node; "same+ip6": kept, IPv6 now on
        QTest::newRow("region gone") << "region gone"
                                     << "";
        QTest::newRow("type gone") << "type gone"
                                   << "";
        QTest::newRow("node gone from a region with nodes") << "node gone"
                                                            << "other";
        QTest::newRow("delay in a two-node region") << "delay, two nodes"
                                                    << "other";
        QTest::newRow("delay in a one-node region") << "delay, one node"
                                                    << "same+ip6";
    }

    void aRefreshRevalidatesTheSelection()
    {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        // The delay of 100 is what makes the selected node give way where there is an alternative.
        // The ip6 of true differs from the node's initial setting, so the one-node case can tell
        // that the answer was taken over.
        StatusScript delayed = answering("100");
        delayed.ip6Json = "true";
        Node selected = statusNode(QStringLiteral("jp"), delayed);
        const Node other = statusNode(QStringLiteral("jp"), answering("0"));
        QVERIFY(test::await(nodes().selectNode(QStringLiteral("free"), QStringLiteral("jp"), selected)));

        QList<Node> list;
        if (change == QStringLiteral("region gone")) list = {statusNode(QStringLiteral("us"), answering("0"))};
        if (change == QStringLiteral("type gone")) {
            // The jp region still exists in this list, but only with a vip node, so the free
            // selection has nothing left there.
            Node vip = statusNode(QStringLiteral("jp"), answering("0"), QStringLiteral("vip"));
            list = {vip};
        }
        if (change == QStringLiteral("node gone")) list = {other};
        if (change == QStringLiteral("delay, two nodes")) list = {selected, other};
        if (change == QStringLiteral("delay, one node")) list = {selected};
        scriptList(list);
        // retest asks for the selected node to be probed again, which the two delay rows rely on:
        // the delay is known only from the node's answer.
        NodeRefresh refresh;
        refresh.retest = true;
        test::await(nodes().refreshNodeList(refresh));

        if (expected.isEmpty()) {
            QVERIFY(!nodes().selection());
            QVERIFY(test::waitUntil([&] { return !storedSelection(); }));
        } else if (expected == QStringLiteral("other")) {
            // The replacement comes from a silent test that goes on after the refresh, so both its
            // result and its end are waited for, for up to 10 s.
            QVERIFY(test::waitUntil([&] { return selectedId() == *other.id && !nodes().silentTesting(); }, 10000));
        } else {
            // The id alone would match before the probe has answered. Waiting for IPv6 to turn on
            // proves that the answer arrived, and then the id shows that the node was kept.
            QVERIFY(test::waitUntil([&] { return nodes().selection() && nodes().selection()->selected.ipv6Enable; }, 10000));
            QCOMPARE(selectedId(), *selected.id);
        }
    }
};

ZATRA_TEST_MAIN(TstNodeSelection)
#include "tst_node_selection.moc"
