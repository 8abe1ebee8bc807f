/*
 * Runs Qt tests of the engine layer: where the reopen socket goes, method calls over a messenger,
 * completers, frame and page signals, and plugin registration. Each slot builds its own objects,
 * but the first-page test also works on the shared Engine::instance() and has to take its root
 * view back before it ends. Results that come later are reached by running the event loop, through
 * await, waitUntil or the QTRY macros; what must not happen is checked by letting the loop run for
 * some milliseconds. A slot ending in _data supplies the rows for the slot of the same name.
 */
#include "engine/application_main.h"
#include "engine/completer.h"
#include "engine/engine.h"
#include "engine/engine_view_controller.h"
#include "engine/frame_watcher.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <qcoro/qcorotimer.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace engine;

namespace {

// The completer is taken by value, so the coroutine keeps its own copy across the sleep. The
// waiters hang on the caller's object and still wake, so copies have to share one state.
QCoro::Task<> completeLater(Completer<int> completer)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    completer.complete(42);
}

// A root view as the app's is: nothing of its own to paint, covered by an
// opaque page, so it never gets a paint event itself.
QWidget *coveredView()
{
    // The view has no parent: whoever calls this deletes it or hands it on. The layout and the
    // page belong to the view.
    auto *view = new QWidget;
    auto *layout = new QVBoxLayout(view);
    // With margins a strip of the view would stay uncovered, and the view would get paint events
    // of its own.
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    layout->addWidget(page);
    return view;
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        // Returning false passes the event on, so the widget paints as it would without the
        // counter.
        return false;
    }
};

} // namespace

class TstEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reopenSocketStaysPrivate_data()
    {
        QTest::addColumn<bool>("runtimeDir");
        QTest::addColumn<QString>("existing"); // what already stands at the private folder's place
        // False means that reopenSocketPath() is expected to return an empty path rather than use
        // the folder.
        QTest::addColumn<bool>("usable");
        QTest::newRow("in the runtime folder") << true << QString() << true;
        QTest::newRow("no runtime folder: made private") << false << QString() << true;
        QTest::newRow("own folder left open is closed") << false << "own, 0777" << true;
        QTest::newRow("a file in its place") << false << "file" << false;
        QTest::newRow("a link in its place") << false << "link" << false;
        QTest::newRow("another user's folder") << false << "other's" << false;
    }
    void reopenSocketStaysPrivate()
    {
        QFETCH(bool, runtimeDir);
        QFETCH(QString, existing);
        QFETCH(bool, usable);
        if (existing == QLatin1String("other's") && geteuid() != 0) QSKIP("needs root to make another user's folder");
        QTemporaryDir runtime;
        QTemporaryDir temp;
        // The mode check at the end holds for the runtime folder too and wants exactly 0700.
        chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTemp = qgetenv("TMPDIR");
        if (runtimeDir) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        else qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));

        // The fallback folder carries the effective user id: for uid 1000 it is zatra-1000 inside
        // TMPDIR.
        const QString own = temp.filePath(QStringLiteral("zatra-%1").arg(geteuid()));
        const QByteArray ownName = QFile::encodeName(own);
        if (existing == QLatin1String("own, 0777")) {
            QVERIFY(QDir().mkpath(own));
            chmod(ownName.constData(), 0777);
        } else if (existing == QLatin1String("file")) {
            QFile file(own);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (existing == QLatin1String("link")) {
            // The link leads to a folder that is private and the user's own, so the refusal can
            // only come from its being a link.
            QVERIFY(QFile::link(runtime.path(), own));
        } else if (existing == QLatin1String("other's")) {
            QVERIFY(QDir().mkpath(own));
            QCOMPARE(chown(ownName.constData(), 65534, 65534), 0);
        }

        const QString path = reopenSocketPath();
        // Restored before the result is checked, since a failing QCOMPARE leaves the slot at once.
        // A null value means the variable was unset, which is not the same as set but empty.
        if (savedRuntime.isNull()) qunsetenv("XDG_RUNTIME_DIR");
        else qputenv("XDG_RUNTIME_DIR", savedRuntime);
        if (savedTemp.isNull()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", savedTemp);

        QCOMPARE(!path.isEmpty(), usable);
        if (!usable) return;
        const QString folder = QFileInfo(path).absolutePath();
        QCOMPARE(folder, runtimeDir ? runtime.path() : own);
        struct stat info {};
        // lstat looks at the entry itself; stat would follow a link and describe its target.
        QCOMPARE(lstat(QFile::encodeName(folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(int(info.st_mode & 0777), 0700);
        QCOMPARE(info.st_uid, geteuid());
    }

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
        // The handler runs after this change and still has to see "v": the arguments count as they
        // were when invokeMethod was called.
        args.insert(QStringLiteral("k"), QStringLiteral("changed"));

        const ChannelResult result = zatra::test::await(std::move(task));
        // The flag is true only while the handler runs, so this shows that the caller goes on
        // after the handler has returned.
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
            // Two replies to one call: the first settles it, and the success that follows must not
            // replace E1.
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

        // This handler returns without ever replying. The call still has to end, as an error, or
        // its caller would wait forever.
        channel.setMethodCallHandler([](const MethodCall &, const MethodReply &) {});
        QVERIFY(zatra::test::await(channel.invokeMethod(QStringLiteral("x"))).isError());
    }

    void completerWakesEveryWaiter()
    {
        Completer<int> completer;
        int sum = 0;
        completer.future().then([&](int v) { sum += v; });
        completer.future().then([&](int v) { sum += v; });
        // The returned task is dropped: a QCoro coroutine starts at once and runs on to its end
        // without it. Both waiters add 42, so the sum is 84; a missed one would leave 42.
        completeLater(completer);
        QVERIFY(zatra::test::waitUntil([&] { return sum == 84; }));
        completer.complete(1); // a second completion changes nothing
        // A future asked for after completion gives the value too, and it is the first one, not 1.
        QCOMPARE(zatra::test::await(completer.future()), 42);
    }

    void firstFrameAndFirstPageAreSeenThroughAnOpaquePage()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // No app library: only the hosting is under test.
        auto *controller = new EngineViewController(QStringLiteral("/nonexistent/App.so"), &window);
        layout->addWidget(controller);
        QSignalSpy firstFrame(controller, &EngineViewController::firstFrame);
        QSignalSpy firstPage(&Engine::instance(), &Engine::firstPageShown);
        QWidget *view = coveredView();
        Engine::instance().setRootView(view);
        // A frame would come in the loop's next turns.
        zatra::test::expectNothingFor(20, "a frame before the window is shown");
        QCOMPARE(firstFrame.count(), 0);

        window.resize(420, 720);
        window.show();
        QTRY_COMPARE(firstFrame.count(), 1);
        // A frame alone does not count as the first page; that signal waits for reportFirstPage().
        QCOMPARE(firstPage.count(), 0);
        Engine::instance().reportFirstPage();
        QTRY_COMPARE(firstPage.count(), 1);
        // Once each.
        Engine::instance().reportFirstPage();
        view->update();
        zatra::test::expectNothingFor(50, "a second report after a later paint");
        QCOMPARE(firstFrame.count(), 1);
        QCOMPARE(firstPage.count(), 1);
        // The engine outlives this slot, so the view is taken back before the window and its
        // children are destroyed.
        Engine::instance().setRootView(nullptr);
    }

    // The window shows its launch background before the app library is
    // loaded; a controller nobody shows loads it at once. A missing library
    // is what makes the load attempt visible here (appLoadFailed).
    void theLaunchBackgroundIsOnScreenBeforeTheAppLoads_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown window") << true;
        QTest::newRow("window never shown") << false;
    }

    void theLaunchBackgroundIsOnScreenBeforeTheAppLoads()
    {
        QFETCH(bool, shown);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *controller = new EngineViewController(QStringLiteral("/nonexistent/App.so"), &window);
        controller->setLaunchBackground(Qt::white);
        layout->addWidget(controller);
        PaintCounter painted(controller);
        // -1 means that no load was tried yet; 0 is a real result, a load before any paint.
        int paintsAtLoad = -1;
        // Keeps the count as it stood when the load failed, so later paints, such as those grab()
        // causes, do not change the result.
        connect(controller, &EngineViewController::appLoadFailed, controller, [&] { paintsAtLoad = painted.paints; });
        window.resize(420, 720);
        if (shown) window.show();
        QTRY_VERIFY(paintsAtLoad >= 0);
        if (shown) {
            QVERIFY2(paintsAtLoad > 0, "the app loaded before the window's first frame");
            // 210, 360 is the middle of the 420 by 720 window.
            QCOMPARE(window.grab().toImage().pixelColor(210, 360), QColor(Qt::white));
        } else {
            QCOMPARE(paintsAtLoad, 0);
        }
    }

    void frameWatcherWaitsForAPaintAfterTheExpose()
    {
        QWidget *view = coveredView();
        FrameWatcher watcher(view);
        QSignalSpy presented(&watcher, &FrameWatcher::framePresented);
        view->resize(100, 100);
        view->show();
        // The view itself gets no paint event under its page, so the watcher has to learn of the
        // frame some other way.
        QTRY_COMPARE(presented.count(), 1);
        view->update();
        zatra::test::expectNothingFor(20, "a second frame after a later paint");
        QCOMPARE(presented.count(), 1);
        // The watcher is on the stack and outlives the view, so it has to bear its widget going
        // first.
        delete view;
    }

    void registryKeepsOrderAndPublishedValues()
    {
        BinaryMessenger messenger;
        PluginRegistry registry(&messenger);
        QObject first, second;
        registry.registrarForPlugin(QStringLiteral("B"))->publish(&first);
        registry.registrarForPlugin(QStringLiteral("A"));
        registry.registrarForPlugin(QStringLiteral("B"))->publish(&second);
        // Keys keep the order of first registration, not of the alphabet, and asking for B again
        // adds no second entry. Of the two values published for B, the later one stands.
        QCOMPARE(registry.keys(), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
        QCOMPARE(registry.valuePublishedByPlugin(QStringLiteral("B")), &second);
        QCOMPARE(registry.valuePublishedByPlugin(QStringLiteral("missing")), nullptr);
    }
};

ZATRA_TEST_MAIN(TstEngine)
#include "tst_engine.moc"
