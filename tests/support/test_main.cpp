/*
 * Runs a QtTest object under an offscreen QApplication and supplies the waits and the random seed
 * that tests share. runTests chooses the platform and builds the environment before the
 * application, runs the tests, then calls the registered end callbacks, newest first, while the
 * application still exists. For await, runAwait turns a nested loop until the watching coroutine
 * marks the shared state done, or ends the program.
 */
#include "support/test_main.h"

#include "core/app/app_timer.h"
#include "support/run_end.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

namespace zatra::test {
namespace {

std::vector<std::pair<const void *, std::function<void()>>> &runEnds()
{
    static std::vector<std::pair<const void *, std::function<void()>>> ends;
    return ends;
}

} // namespace

int runTests(int argc, char **argv, QObject *testObject)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TestEnvironment environment;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    const int result = QTest::qExec(testObject, argc, argv);
    while (!runEnds().empty()) {
        // The callback is copied and its entry removed before the call, so it may itself add or
        // drop entries. One added here still runs, as the loop looks at the list again.
        const auto end = runEnds().back().second;
        runEnds().pop_back();
        end();
    }
    return result;
}

void atRunEnd(const void *owner, std::function<void()> end) { runEnds().emplace_back(owner, std::move(end)); }

bool dropRunEnd(const void *owner)
{
    return std::erase_if(runEnds(), [owner](const auto &entry) { return entry.first == owner; }) > 0;
}

namespace detail {

void runAwait(AwaitEnd &end, int timeoutMs, std::source_location where)
{
    // A task that finished without suspending has already called quit() on a loop that was not
    // running. Entering exec() then would sit out the whole timeout.
    if (!end.done) {
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &end.loop, &QEventLoop::quit);
        bound.start(timeoutMs);
        end.loop.exec();
    }
    if (!end.done) qFatal("test::await at %s:%u: the task did not end within %d ms", where.file_name(), unsigned(where.line()), timeoutMs);
    if (end.thrown) qFatal("test::await at %s:%u: the task threw: %s", where.file_name(), unsigned(where.line()), end.thrown->c_str());
}

} // namespace detail

bool waitUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The poll's own pause, not a window of a test.
        QTest::qWait(5);
    }
    return true;
}

void expectNothingFor(qint64 appMs, const char *what)
{
    // Says nothing: some tests capture standard output over the window.
    Q_UNUSED(what);
    QTest::qWait(scaledMs(appMs));
}

quint32 testSeed()
{
    bool given = false;
    quint32 seed = qEnvironmentVariable("ZATRA_TEST_SEED").toUInt(&given);
    if (!given) seed = QRandomGenerator::system()->generate();
    qInfo("seed %u (replay with ZATRA_TEST_SEED=%u)", seed, seed);
    return seed;
}

} // namespace zatra::test
