#include "account/account_keys.h"
#include "account/account_service.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/app/service_locator.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace zatra {

namespace {

// The answer's own top level: a 2xx object without "data" arrives wrapped as {"data": object}.
QJsonObject topLevelOf(const QJsonObject &reply)
{
    const QJsonValue data = reply.value(api::key::data);
    return reply.size() == 1 && data.isObject() ? data.toObject() : reply;
}

} // namespace

QCoro::Task<> fetchAccountDeletion(ApiClient &client, QString uid, QString token)
{
    GetOptions options;
    options.query.append({account::account_page::uidField, uid});
    options.query.append({account::account_page::tokenField, token});
    const QJsonObject reply = co_await client.apiGet(account::path::accountDelete, options);
    answerOrThrow(reply);
    // A refusal in a 2xx answer is still a refusal: only an answer that says nothing of failure deletes.
    const QJsonObject top = topLevelOf(reply);
    if (top.contains(api::key::error)) throw initApiException(top.value(api::key::error).toObject());
    if (top.contains(account::key::status) && !statusIsOk(top)) throw AccountError::refusedBy(top);
}

QCoro::Task<AccountResult<>> AccountService::deleteAccount()
{
    using Result = AccountResult<>;
    QPointer<AccountService> self(this);
    const QString uid = m_user ? m_user->uid.value_or(QString()) : QString();
    const QString token = m_user ? m_user->token : QString();
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        co_await fetchAccountDeletion(*client, uid, token);
    } catch (const ApiException &) {
        failure = std::current_exception();
    } catch (const AccountError &) {
        failure = std::current_exception();
    } catch (...) {
        // None is expected from the request itself; the caller still hears the end.
        co_return Result::endedWith(AccountRequestOutcome::signedOut);
    }
    if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
    if (failure) {
        Result told = Result::told(handleAccountError(failure));
        if (told.failed()) co_return told;
        // The service no longer knows this session, perhaps because an earlier
        // deletion went through unanswered: what a deletion clears goes too.
        co_await forgetStoredSignIn();
        co_return told;
    }
    // The caller hears first and then runs forgetDeletedAccount, so that it
    // takes the user's end for the deletion's.
    co_return Result::doneWith({});
}

QCoro::Task<> AccountService::forgetDeletedAccount()
{
    ++m_signInGeneration;
    setUser(std::nullopt);
    pointsHistory.clear();
    Q_EMIT changed();

    std::vector<QCoro::Task<>> clearing;
    clearing.push_back(secureDelete(securekey::user));
    clearing.push_back(forgetStoredSignIn());
    PendingSteps disconnecting;
    Q_EMIT forgettingAccount(disconnecting);
    for (QCoro::Task<> &step : disconnecting.take()) clearing.push_back(std::move(step));
    resetPlanServices();
    // The account is gone on the service whatever the keyring says.
    co_await awaitEach(std::move(clearing));
}

QCoro::Task<> AccountService::forgetStoredSignIn()
{
    QPointer<AccountService> self(this);
    Q_EMIT forgettingSignIn();
    std::vector<QCoro::Task<>> clearing;
    for (const QString &key : {securekey::username, securekey::password, securekey::lastOid, securekey::node})
        clearing.push_back(secureDelete(key));
    // Nothing more can be done about a keyring that refuses.
    co_await awaitEach(std::move(clearing));
    if (self) Q_EMIT self->signInForgotten();
}

} // namespace zatra
