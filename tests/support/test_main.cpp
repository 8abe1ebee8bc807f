#include "support/test_main.h"

#include "core/app/app_timer.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QRandomGenerator>

namespace zatra::test {

int runTests(int argc, char **argv, QObject *testObject)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TestEnvironment environment;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    return QTest::qExec(testObject, argc, argv);
}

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
