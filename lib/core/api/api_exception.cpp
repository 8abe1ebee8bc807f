/*
 * Turns answer maps into exceptions for the callers that read them. A map with an error entry is
 * raised by answerOrThrow as an ApiException, and a status other than ok by okStatusOrThrow as a
 * StatusRefused. answerOrThrow has to run first, because a map holding only an error has no status
 * and would otherwise pass for a refusal.
 */
#include "core/api/api_exception.h"

#include "core/api/api_constants.h"
#include "core/api/ordered_json.h"
#include "core/l10n/locale_service.h"

namespace zatra {
namespace {

// Numbers and booleans become their JSON text, so a reason of 503 reads "503"; null, an array, an
// object or a missing entry counts as no text.
std::optional<QString> textOf(const QJsonValue &value)
{
    if (value.isString()) return value.toString();
    if (value.isDouble() || value.isBool()) return compactJsonText(value);
    return std::nullopt;
}

} // namespace

// m_what is declared after message and reason, so toString() already finds both set. It is built
// only here: a later change to either member does not reach what().
ApiException::ApiException(QString message, std::optional<QString> reason)
    : message(std::move(message)), reason(std::move(reason)), m_what(toString().toUtf8())
{}

QString ApiException::toString() const
{
    QString out = QStringLiteral("ApiException: ");
    if (reason) out += *reason + QStringLiteral(" -> ");
    return out + message;
}

ApiException initApiException(const QJsonObject &errorMap)
{
    std::optional<QString> message = textOf(errorMap.value(api::key::message));
    if (!message) message = localeServiceOf().translate(api::translation::error503);
    ApiException exception(*message, textOf(errorMap.value(api::key::reason)));
    if (errorMap.value(api::key::errorCode).isString()) exception.errorCode = errorMap.value(api::key::errorCode).toString();
    return exception;
}

const QJsonObject &answerOrThrow(const QJsonObject &answer)
{
    // An error entry that is not an object becomes an empty map, which still raises, with the
    // translated fallback message.
    if (answer.contains(api::key::error)) throw initApiException(answer.value(api::key::error).toObject());
    return answer;
}

StatusRefused::StatusRefused(const QString &reason) : std::runtime_error(reason.toStdString()), reason(reason) {}

bool statusIsOk(const QJsonObject &answer) { return answer.value(api::key::status).toString() == api::statusOk; }

QString refusalReason(const QJsonObject &answer) { return answer.value(api::key::reason).toString(); }

const QJsonObject &okStatusOrThrow(const QJsonObject &answer)
{
    if (!statusIsOk(answer)) throw StatusRefused(refusalReason(answer));
    return answer;
}

} // namespace zatra
