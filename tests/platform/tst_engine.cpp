#include "engine/completer.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "support/test_main.h"

#include <qcoro/qcorotimer.h>

using namespace engine;

namespace {

QCoro::Task<> completeLater(Completer<int> completer)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    completer.complete(42);
}

} // namespace

class TstEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void callsAreQueuedAndCopied()
    {
        BinaryMessenger messenger;
        QList<MethodCall> seen;
        bool inHandler = false;
        MethodChannel channel(QStringLiteral("test/channel"), &messenger);
        channel.setMethodCallHandler([&](const MethodCall &call, const MethodReply &reply) {
            inHandler = true;
            seen.append(call);
            reply(ChannelResult::success(QStringLiteral("pong")));
            inHandler = false;
        });

        QVariantMap args{{QStringLiteral("k"), QStringLiteral("v")}};
        auto task = channel.invokeMethod(QStringLiteral("ping"), args);
        // Nothing runs inside the caller's turn: the handler gets the call later.
        QVERIFY(seen.isEmpty());
        args.insert(QStringLiteral("k"), QStringLiteral("changed"));

        const ChannelResult result = zatra::test::await(std::move(task));
        QVERIFY(!inHandler);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().arguments.toMap().value(QStringLiteral("k")).toString(), QStringLiteral("v"));
        QVERIFY(result.isSuccess());
        QCOMPARE(result.text(), QStringLiteral("pong"));
    }

    void answersExactlyOnce()
    {
        BinaryMessenger messenger;
        MethodChannel channel(QStringLiteral("test/channel"), &messenger);
        channel.setMethodCallHandler([](const MethodCall &, const MethodReply &reply) {
            reply(ChannelResult::error(QStringLiteral("E1"), QStringLiteral("first")));
            reply(ChannelResult::success());
        });
        const ChannelResult result = zatra::test::await(channel.invokeMethod(QStringLiteral("x")));
        QVERIFY(result.isError());
        QCOMPARE(result.code, QStringLiteral("E1"));
        QCOMPARE(result.message, QStringLiteral("first"));
    }

    void unservedAndDroppedCallsStillAnswer()
    {
        BinaryMessenger messenger;
        MethodChannel channel(QStringLiteral("nobody/listens"), &messenger);
        QVERIFY(zatra::test::await(channel.invokeMethod(QStringLiteral("x"))).isNotImplemented());

        channel.setMethodCallHandler([](const MethodCall &, const MethodReply &) {});
        QVERIFY(zatra::test::await(channel.invokeMethod(QStringLiteral("x"))).isError());
    }

    void completerWakesEveryWaiter()
    {
        Completer<int> completer;
        int sum = 0;
        completer.future().then([&](int v) { sum += v; });
        completer.future().then([&](int v) { sum += v; });
        completeLater(completer);
        QVERIFY(zatra::test::waitUntil([&] { return sum == 84; }));
        completer.complete(1);  // a second completion changes nothing
        QCOMPARE(zatra::test::await(completer.future()), 42);
    }

    void registryKeepsOrderAndPublishedValues()
    {
        BinaryMessenger messenger;
        PluginRegistry registry(&messenger);
        QObject first, second;
        registry.registrarForPlugin(QStringLiteral("B"))->publish(&first);
        registry.registrarForPlugin(QStringLiteral("A"));
        registry.registrarForPlugin(QStringLiteral("B"))->publish(&second);
        QCOMPARE(registry.keys(), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
        QCOMPARE(registry.valuePublishedByPlugin(QStringLiteral("B")), &second);
        QCOMPARE(registry.valuePublishedByPlugin(QStringLiteral("missing")), nullptr);
    }
};

ZATRA_TEST_MAIN(TstEngine)
#include "tst_engine.moc"
