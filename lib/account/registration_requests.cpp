/*
 * Sends the account service's requests for a code, a sign-up and a new password. Each public
 * coroutine settles the account name and its kind, throws AccountError for bad input before its
 * first co_await, then sends a GET and hands the reply to checkAccountReply with a function that
 * turns a refusal reason into the user's text. Sign-up and password change go on to fetchSignIn
 * with the same name and password and return its user. Requests are taken by value, so their texts
 * live in the coroutine frame across suspensions; the client is a reference and must outlive the
 * task.
 */
#include "account/registration_requests.h"

#include "account/account_input.h"
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/sign_in_request.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"

#include <QRegularExpression>

namespace zatra {
namespace {

namespace reg = account::registration;

QString kindOf(bool isPhone) { return isPhone ? reg::kindPhone : reg::kindEmail; }

// Both bounds are allowed lengths. QString counts UTF-16 units, so a character outside the basic
// plane counts as two.
bool lengthOutside(const QString &text) { return text.size() < reg::minLength || text.size() > reg::maxLength; }

bool readsAsInteger(const QString &code)
{
    // Built on the first call and kept. One leading sign and ASCII digits pass, so "+123" and
    // "0042" are accepted, while "", "12 3" and "12a" are not.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    return integer.match(code).hasMatch();
}

// The first of the texts that holds a forbidden character fails the request.
void refuseInvalidCharacters(const QStringList &texts)
{
    for (const QString &text : texts)
        if (hasInvalidCharacters(text)) throw AccountError(translated(reg::text::invalidCharacter));
}

// The checks after the required fields, shared by sign-up and password change.
void checkCredentials(const QString &name, const QString &password, const QString &code, const QString &kind)
{
    // The order decides which message the user gets: a short name together with a bad code is
    // reported as the name's length.
    if (lengthOutside(name)) throw AccountError(kindMessage(reg::text::invalidLength, kind));
    if (lengthOutside(password)) throw AccountError(translated(reg::text::passInvalidLength));
    if (!readsAsInteger(code)) throw AccountError(translated(reg::text::codeInvalid));
}

QString codeMessage(const QString &reason, const QString &kind)
{
    if (reason == reg::reason::alreadyExists) return kindMessage(reg::text::exists, kind);
    if (reg::reason::notFound.contains(reason)) return kindMessage(reg::text::notFound, kind);
    if (reg::reason::notAccepted.contains(reason)) return kindMessage(reg::text::notAccepted, kind);
    if (reg::reason::serverTimeout.contains(reason)) return kindMessage(reg::text::serverTimeout, kind);
    // A reason without an entry above comes back as the server worded it, untranslated.
    return reason;
}

QString signUpMessage(const QString &reason, const QString &kind)
{
    if (reason == reg::reason::alreadyExists) return kindMessage(reg::text::exists, kind);
    if (reason == reg::reason::invalidCode) return translated(reg::text::codeInvalid);
    if (reason == reg::reason::notFoundSource) return translated(reg::text::referralInvalid);
    if (reason == reg::reason::overLimitUsers) return translated(reg::text::registrationLimit);
    return reason;
}

QString passwordChangeMessage(const QString &reason, const QString &kind)
{
    if (reg::reason::notFound.contains(reason)) return kindMessage(reg::text::notFound, kind);
    if (reason == reg::reason::invalidCode) return translated(reg::text::codeInvalid);
    return reason;
}

GetOptions rawOptions(QueryFields fields)
{
    GetOptions options;
    options.raw = true;
    options.query = std::move(fields);
    return options;
}

GetOptions signUpOptions(const SignUpRequest &request, const QString &kind)
{
    QueryFields fields{{reg::field::name, request.name}, {reg::field::password, request.password}};
    // An absent referral or newsletter choice is left out of the query altogether instead of being
    // sent as an empty or zero value.
    if (!request.referral.isEmpty()) fields.append({reg::field::invitationCode, request.referral});
    // left() gives the whole word when it is shorter than the limit, so only longer ones are cut.
    fields.append({reg::field::source, appContext().sourceWord.left(reg::sourceLimit)});
    fields.append({reg::field::code, request.code});
    fields.append({reg::field::type, kind});
    if (request.newsletter) fields.append({reg::field::newsletter, QStringLiteral("1")});
    GetOptions options = rawOptions(std::move(fields));
    options.channelOverride = request.channel;
    return options;
}

} // namespace

AccountName accountNameFor(const QString &typed)
{
    const QString trimmed = typed.trimmed();
    if (looksLikePhone(trimmed)) return {phoneAccountName(trimmed), reg::kindPhone};
    return {trimmed, reg::kindEmail};
}

QCoro::Task<> fetchVerificationCode(ApiClient &client, CodeRequest request)
{
    const bool passSet = request.pageType == reg::pagePassSet;
    if (passSet) {
        // For a new password the caller's isPhone is overwritten by what the name looks like. A
        // registration keeps the caller's flag, because its phone name is already in the server's
        // form and must not be converted again.
        request.isPhone = looksLikePhone(request.name);
        if (request.isPhone) request.name = phoneAccountName(request.name);
    }
    // Taken only after the block above, which may have changed isPhone.
    const QString kind = kindOf(request.isPhone);
    if (request.name.isEmpty()) {
        // An empty name on the new-password page does not tell which kind was meant, so the
        // message names both; a registration knows its mode and names just that one.
        const QString field = request.isPhone ? reg::kindPhone : passSet ? reg::kindEmailOrPhone : reg::kindEmail;
        throw AccountError(kindMessage(reg::text::invalid, field));
    }
    // The e-mail shape is required only of names not marked as phones; a phone name gets the
    // character and length checks alone.
    if (!request.isPhone && !looksLikeEmail(request.name)) throw AccountError(kindMessage(reg::text::invalid, kind));
    refuseInvalidCharacters({request.name});
    if (lengthOutside(request.name)) throw AccountError(kindMessage(reg::text::invalidLength, kind));

    // The path is put together in order: the base, the change part for every page type but
    // "register", then the version part.
    QString path = account::path::verificationCode;
    if (request.pageType != reg::pageRegister) path += account::path::verificationChange;
    path += account::path::verificationVersion;
    const GetOptions options = rawOptions({{reg::field::name, request.name}, {reg::field::type, kind}});
    const QJsonObject reply = co_await client.apiGet(path, options);
    // The function may hold kind by reference because the check is not awaited and kind lives in
    // this coroutine's frame.
    checkAccountReply(reply, [&kind](const QString &reason) { return codeMessage(reason, kind); });
}

QCoro::Task<User> fetchSignUp(ApiClient &client, SignUpRequest request)
{
    const QString kind = kindOf(request.isPhone);
    // The referral is not among the required fields, but it still goes through the character check
    // below when given.
    if (request.name.isEmpty() || request.code.isEmpty() || request.password.isEmpty())
        throw AccountError(kindMessage(reg::text::registerRequired, kind));
    refuseInvalidCharacters({request.name, request.password, request.code, request.referral});
    checkCredentials(request.name, request.password, request.code, kind);

    const GetOptions options = signUpOptions(request, kind);
    const QJsonObject reply = co_await client.apiGet(account::path::signUp, options);
    checkAccountReply(reply, [&kind](const QString &reason) { return signUpMessage(reason, kind); });
    // The name as registered: judging it again would prefix a non-86 number once more.
    SignInRequest signIn{{request.name, kind}, request.password, std::nullopt};
    // Reached only once the sign-up reply has passed its check. A throw from here on therefore
    // reports a failed sign-in to an account that already exists.
    User user = co_await fetchSignIn(client, std::move(signIn));
    co_return user;
}

QCoro::Task<User> fetchPasswordChange(ApiClient &client, PasswordChange request)
{
    // An e-mail name is used exactly as passed, without the trimming that accountNameFor does.
    // From here on the converted account.name counts, not request.name.
    const AccountName account = looksLikePhone(request.name) ? AccountName{phoneAccountName(request.name), reg::kindPhone}
                                                             : AccountName{request.name, reg::kindEmail};
    if (account.name.isEmpty() || request.code.isEmpty() || request.password.isEmpty())
        throw AccountError(kindMessage(reg::text::passSetRequired, account.type));
    refuseInvalidCharacters({account.name, request.password, request.code});
    checkCredentials(account.name, request.password, request.code, account.type);

    const GetOptions options = rawOptions({{reg::field::name, account.name},
                                           {reg::field::password, request.password},
                                           {reg::field::code, request.code},
                                           {reg::field::type, account.type}});
    const QJsonObject reply = co_await client.apiGet(account::path::passwordChange, options);
    const QString kind = account.type;
    checkAccountReply(reply, [&kind](const QString &reason) { return passwordChangeMessage(reason, kind); });
    SignInRequest signIn{account, request.password, std::nullopt};
    // The new password is already accepted at this point, so a failing sign-in does not bring the
    // old one back.
    User user = co_await fetchSignIn(client, std::move(signIn));
    co_return user;
}

} // namespace zatra
