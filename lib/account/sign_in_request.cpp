/*
 * Sends the sign-in request and turns its reply into a User or an exception. fetchSignIn refuses
 * empty fields before anything is sent, lets signInOptions assemble the query, and reads the user
 * only after checkAccountReply has let the reply pass. The account kind travels along so that
 * signInReasonMessage and kindMessage can word a refusal for it.
 */
#include "account/sign_in_request.h"

#include "account/account_keys.h"
#include "account/account_service.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/app/app_context.h"
#include "core/l10n/locale_service.h"

namespace zatra {
namespace {

namespace reg = account::registration;

GetOptions signInOptions(const SignInRequest &request)
{
    const QString model = appContext().deviceModelName.isEmpty() ? appContext().deviceModel : appContext().deviceModelName;
    GetOptions options;
    options.raw = true;
    options.query.append({reg::field::name, request.account.name});
    options.query.append({reg::field::password, request.password});
    // An empty id is left out just like a missing one; the query then has six fields instead of
    // seven.
    if (request.tokenId && !request.tokenId->isEmpty()) options.query.append({reg::field::tokenId, *request.tokenId});
    options.query.append({reg::field::deviceModel, model});
    options.query.append({reg::field::deviceName, appContext().deviceName});
    options.query.append({reg::field::deviceOsVersion, AppContext::osVersion()});
    options.query.append({reg::field::type, request.account.type});
    return options;
}

} // namespace

QString signInReasonMessage(const QString &reason, const QString &kind)
{
    // The reasons in notFound share one message with invalidUserOrPassword, so the text does not
    // show which of them it was.
    if (reg::reason::notFound.contains(reason) || reason == reg::reason::invalidUserOrPassword)
        return kindMessage(reg::text::credentialInvalid, kind);
    if (reason == reg::reason::invalidLink) return localeServiceOf().translate(reg::text::deviceLimit);
    // A reason without a text of its own is shown as the server sent it.
    return reason;
}

QString kindMessage(const QStringList &keys, const QString &kind)
{
    QStringList filled = keys;
    // The kind goes into the keys, before translation: a key "x_%1" with "phone" is looked up as
    // "x_phone".
    filled.replaceInStrings(QStringLiteral("%1"), kind);
    return localeServiceOf().translateFirst(filled);
}

void checkAccountReply(const QJsonObject &reply, const std::function<QString(const QString &reason)> &messageFor)
{
    answerOrThrow(reply);
    if (statusIsOk(reply)) return;
    const QJsonValue reason = reply.value(account::key::reason);
    // No reason text: handleAccountError words it as an unexpected error.
    throw AccountError(reason.isString() ? messageFor(reason.toString()) : QString());
}

QCoro::Task<User> fetchSignIn(ApiClient &client, SignInRequest request)
{
    const QString kind = request.account.type;
    if (request.account.name.isEmpty() || request.password.isEmpty()) throw AccountError(kindMessage(reg::text::loginRequired, kind));
    const GetOptions options = signInOptions(request);
    const QJsonObject reply = co_await client.apiGet(account::path::signIn, options);
    checkAccountReply(reply, [&kind](const QString &reason) { return signInReasonMessage(reason, kind); });
    // readStatusReply does not raise on a wrong member but notes it in the reading, so
    // acceptedUser gets the whole reading and not just its user.
    co_return acceptedUser(User::readStatusReply(reply), account::path::signIn);
}

} // namespace zatra
