#pragma once

#include <QEventLoop>
#include <QtTest>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <variant>

namespace zatra::test {

int runTests(int argc, char **argv, QObject *testObject);

// The bound of a wait for a condition: generous, since the suite runs with
// twice as many tests at once as the machine has cores, beside other work. A
// wait that holds ends as soon as its condition does.
inline constexpr int conditionTimeoutMs = 20000;

namespace detail {

// How a task run by await ended; shared with the coroutine that watches it.
struct AwaitEnd {
    bool done = false;
    std::optional<std::string> thrown;
    QEventLoop loop;
};

// Turns the loop until the task ends, at most timeoutMs. A task that outlives
// it, or throws, ends the program with where it was awaited: its frame still
// refers to the caller's locals, so the caller cannot go on.
void runAwait(AwaitEnd &end, int timeoutMs, std::source_location where);

template<typename T>
using AwaitValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template<typename T>
QCoro::Task<> watchAwait(QCoro::Task<T> task, std::shared_ptr<AwaitEnd> end, std::shared_ptr<std::optional<AwaitValue<T>>> value)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            value->emplace();
        } else {
            value->emplace(co_await task);
        }
    } catch (const std::exception &e) {
        end->thrown = e.what();
    } catch (...) {
        end->thrown = "an exception of no standard type";
    }
    end->done = true;
    end->loop.quit();
}

} // namespace detail

// Runs the task to its end on a nested event loop and gives its result,
// within the suite's bound (timeoutMs).
template<typename T>
T await(QCoro::Task<T> &&task, int timeoutMs = conditionTimeoutMs, std::source_location where = std::source_location::current())
{
    auto end = std::make_shared<detail::AwaitEnd>();
    auto value = std::make_shared<std::optional<detail::AwaitValue<T>>>();
    detail::watchAwait(std::move(task), end, value);
    detail::runAwait(*end, timeoutMs, where);
    if constexpr (!std::is_void_v<T>) return std::move(**value);
}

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
