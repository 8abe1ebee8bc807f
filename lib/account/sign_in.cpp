#include "account/account_input.h"
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/sign_in_request.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"

#include <QJsonArray>
#include <QPointer>

#include <memory>

namespace zatra {
namespace {

namespace reg = account::registration;

// The devices of an "invalid link" reply: its "tokens" maps.
QList<QVariantMap> tokensOf(const QJsonObject &reply)
{
    QList<QVariantMap> tokens;
    for (const QJsonValue &token : reply.value(account::key::tokens).toArray())
        if (token.isObject()) tokens.append(token.toObject().toVariantMap());
    return tokens;
}

} // namespace

QCoro::Task<QList<QVariantMap>> fetchAccountCheck(ApiClient &client, QString password, QString name)
{
    const AccountName account = accountNameFor(name);
    if (account.name.isEmpty() || password.isEmpty()) throw AccountError(kindMessage(reg::text::loginRequired, account.type));
    if (hasInvalidCharacters(account.name) || hasInvalidCharacters(password))
        throw AccountError(localeServiceOf().translate(reg::text::invalidCharacter));
    GetOptions options;
    options.raw = true;
    options.query = {{reg::field::name, account.name}, {reg::field::password, password}, {reg::field::type, account.type}};
    const QJsonObject reply = co_await client.apiGet(account::path::accountCheck, options);
    answerOrThrow(reply);
    // A full device list is no failure: the devices page lets one go.
    if (reply.value(account::key::reason).toString() == reg::reason::invalidLink) {
        QList<QVariantMap> tokens = tokensOf(reply);
        if (!tokens.isEmpty()) co_return tokens;
    }
    const QString kind = account.type;
    checkAccountReply(reply, [&kind](const QString &reason) { return signInReasonMessage(reason, kind); });
    co_return QList<QVariantMap>();
}

QCoro::Task<> AccountService::checkAccount(QString password, QString name, std::function<void(QList<QVariantMap>)> onResult,
                                           AccountErrorCallback onError)
{
    QPointer<AccountService> self(this);
    std::exception_ptr failure;
    QList<QVariantMap> tokens;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        tokens = co_await fetchAccountCheck(*client, std::move(password), std::move(name));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        handleAccountError(failure, onError);
        co_return;
    }
    if (onResult) onResult(std::move(tokens));
}

QCoro::Task<AccountRequestOutcome> AccountService::signIn(QString password, QString name, std::optional<QString> tokenId,
                                                          SignInCallbacks callbacks)
{
    SignInRequest request{accountNameFor(name), std::move(password), std::move(tokenId)};
    std::function<QCoro::Task<User>(ApiClient &)> fetch = [request](ApiClient &client) { return fetchSignIn(client, request); };
    StatusRefresh refresh;
    refresh.onSuccess = std::move(callbacks.onSignedIn);
    refresh.onError = std::move(callbacks.onError);
    const AccountRequestOutcome outcome = co_await signInThrough(std::move(fetch), std::move(refresh));
    co_return outcome;
}

} // namespace zatra
