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

// Spins the event loop until the predicate holds or the timeout passes.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = 5000);

// A random test's seed: ZATRA_TEST_SEED when set, else a new one; printed
// either way so that a failing run can be replayed.
quint32 testSeed();

} // namespace zatra::test

// A widget test: private HOME and XDG folders, offscreen QApplication.
#define ZATRA_TEST_MAIN(TestClass)                                                                                                         \
    int main(int argc, char **argv)                                                                                                        \
    {                                                                                                                                      \
        TestClass test;                                                                                                                    \
        return zatra::test::runTests(argc, argv, &test);                                                                                   \
    }
