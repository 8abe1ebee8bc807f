#pragma once

#include <QtTest>
#include <qcoro/qcorotask.h>

namespace zatra::test {

int runTests(int argc, char **argv, QObject *testObject);

// Runs the task to its end on a nested event loop and gives its result.
template<typename T>
T await(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

// The bound of a wait for a condition: generous, since the suite runs with
// twice as many tests at once as the machine has cores, beside other work. A
// wait that holds ends as soon as its condition does.
inline constexpr int conditionTimeoutMs = 20000;

// Spins the event loop until the predicate holds or the timeout passes.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = conditionTimeoutMs);

// The window of a check that something does not happen: runs the event loop
// for appMs of the app's time (scaled by ZATRA_TIME_SCALE, as the app's own
// delays are). what names the thing that must not come; the caller says why
// the window is long enough. Never a wait for something to happen.
void expectNothingFor(qint64 appMs, const char *what);

// A random test's seed: ZATRA_TEST_SEED when set, else a new one; printed
// either way so that a failing run can be replayed.
quint32 testSeed();

} // namespace zatra::test

// QtTest's own waits for a condition, with the suite's bound in place of 5 s.
#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, zatra::test::conditionTimeoutMs)
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, zatra::test::conditionTimeoutMs)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, zatra::test::conditionTimeoutMs)

// A widget test: private HOME and XDG folders, offscreen QApplication.
#define ZATRA_TEST_MAIN(TestClass)                                                                                                         \
    int main(int argc, char **argv)                                                                                                        \
    {                                                                                                                                      \
        TestClass test;                                                                                                                    \
        return zatra::test::runTests(argc, argv, &test);                                                                                   \
    }
