#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace zatra {

// Receives every error that escapes detached work.
using UncaughtErrorHandler = std::function<void(std::exception_ptr)>;
void setUncaughtErrorHandler(UncaughtErrorHandler handler);
void reportUncaughtError(std::exception_ptr error);

// Readable text of an error, for logs and analytics reasons.
QString errorText(std::exception_ptr error);

namespace detail {
template<typename T>
QCoro::Task<> runGuarded(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}
} // namespace detail

// GCC 12 destroys a temporary made by "?:" inside a co_await expression twice:
// build such values in a local before the co_await.

// The one way to start work without waiting for it: whatever the task throws
// goes to the uncaught-error handler. Never pass a coroutine lambda with
// captures here; its closure dies before the work ends.
template<typename T>
void detach(QCoro::Task<T> &&task)
{
    detail::runGuarded(std::move(task));
}

} // namespace zatra
