/*
 * Decides whether a session is over, from a reason text or from the reason inside a captured
 * exception.
 */
#include "core/api/session_end.h"

#include "core/api/api_exception.h"

namespace zatra {

bool reasonEndsSession(const QString &reason) { return reason == api::reason::invalidToken || reason == api::reason::invalidUser; }

bool refusalEndsSession(const std::exception_ptr &error)
{
    try {
        // A null pointer throws nothing and gives false, like any other exception type.
        if (error) std::rethrow_exception(error);
    } catch (const ApiException &exception) {
        return exception.reason && reasonEndsSession(*exception.reason);
    } catch (const StatusRefused &refusal) {
        return reasonEndsSession(refusal.reason);
    } catch (...) {}
    return false;
}

} // namespace zatra
