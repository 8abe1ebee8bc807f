/*
 * Moves the user to another plan period and takes over the user record the server answers with.
 * switchPlan() sends the request, stores the new user in memory and then on the device, and
 * signals the change. If the answer was lost, it first refreshes the user, since the switch may
 * have happened on the server. After each wait it checks that the service still exists before
 * using it.
 */
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/plan_used_up.h"
#include "account/refreshed_request.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"

#include <QPointer>

#include <memory>

namespace zatra {

QCoro::Task<User> fetchPlanSwitch(ApiClient &client, QString token, QString oid)
{
    GetOptions options;
    options.query.append({account::key::token, token});
    options.query.append({account::plan_switch::oidField, oid});
    const QJsonObject reply = co_await client.apiGet(account::path::planSwitch, options);
    answerOrThrow(reply);
    const QJsonValue data = reply.value(api::key::data);
    // An answer without a user object cannot be taken over, so it counts as a failure with no
    // reason text.
    if (!data.isObject()) throw AccountError(QString());
    co_return userFromStatusReply(data.toObject(), token, account::path::planSwitch);
}

QCoro::Task<AccountResult<User>> AccountService::switchPlan(QString oid)
{
    using Result = AccountResult<User>;
    QPointer<AccountService> self(this);
    // Remembered before the request; a different value afterwards means that the sign-in changed
    // while waiting.
    const quint64 generation = m_signInGeneration;
    const QString token = m_user ? m_user->token : QString();
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        const User user = co_await fetchPlanSwitch(*client, token, oid);
        // A user who signed out meanwhile is not signed back in by the answer.
        if (!self || generation != m_signInGeneration) co_return Result::endedWith(AccountRequestOutcome::signedOut);
        // The memory copy is set before the wait for storage, so the new plan is already visible
        // to other code during the write.
        setUser(user);
        co_await persistUser(user);
        if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
        // The answer carried the user's state, so it counts as a status refresh.
        m_lastStatusRefresh = AppClock::now();
        if (reasonSaysUsedUp(user.data.value(account::key::reason).toString())) Q_EMIT planUsedUp();
        Q_EMIT changed();
        co_return Result::doneWith(user);
    } catch (...) {
        // Kept for use after the handler, because the refresh below has to wait and a handler
        // cannot.
        failure = std::current_exception();
    }
    if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
    if (answerLost(failure)) {
        // The switch may have been made: the page shows what the service holds before the error.
        co_await refreshAfterLostAnswer(self);
        if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
        failure = mayHaveGoneThrough(failure);
    }
    co_return Result::told(handleAccountError(failure));
}

} // namespace zatra
