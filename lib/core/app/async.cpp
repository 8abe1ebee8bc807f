/*
 * Holds one process-wide handler for errors that escape detached coroutines and turns exception
 * pointers into text; an error reported while the handler is empty is dropped.
 */
#include "core/app/async.h"

#include <stdexcept>

namespace zatra {
namespace {

UncaughtErrorHandler &handler()
{
    static UncaughtErrorHandler h;
    return h;
}

} // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler h) { handler() = std::move(h); }

void reportUncaughtError(std::exception_ptr error)
{
    if (handler()) {
        try {
            handler()(error);
        } catch (...) {
            // The handler must never take the app down.
        }
    }
}

QString errorText(std::exception_ptr error)
{
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (const QString &text) {
        // A thrown QString needs its own branch, because QString does not derive from
        // std::exception.
        return text;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace zatra
