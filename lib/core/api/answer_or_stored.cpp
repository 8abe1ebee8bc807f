/*
 * Chooses between a fetched answer, its stored copy and an exception, in that order.
 */
#include "core/api/answer_or_stored.h"

#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/app/async.h"
#include "core/hosts/host_state.h"
#include "core/storage/secure_storage.h"

#include <QJsonDocument>

#include <optional>

namespace zatra {
namespace {

QCoro::Task<std::optional<QJsonObject>> storedObject(StoredCopy copy)
{
    const std::optional<QJsonValue> stored = co_await secureReadJson(copy.key);
    if (!stored || !stored->isObject()) co_return std::nullopt;
    const QJsonObject whole = stored->toObject();
    // With a member "en", only the object under "en" is returned; a missing or non-object member
    // counts as no copy.
    if (copy.member.isEmpty()) co_return whole;
    const QJsonValue member = whole.value(copy.member);
    if (!member.isObject()) co_return std::nullopt;
    co_return member.toObject();
}

} // namespace

QCoro::Task<QJsonObject> answerOrStored(QJsonObject answer, StoredCopy copy, std::function<QJsonObject(const QJsonObject &answer)> read)
{
    if (!answer.contains(api::key::error)) {
        const QJsonObject fresh = read(answer);
        // Stores what read returned, not the raw answer, and nothing when read raises. The write
        // is detached, so the caller does not wait for it.
        if (copy.writeFresh) detach(secureWrite(copy.key, QString::fromUtf8(QJsonDocument(fresh).toJson(QJsonDocument::Compact))));
        co_return fresh;
    }
    if (!hostState().apiHostKnown) {
        const std::optional<QJsonObject> stored = co_await storedObject(copy);
        if (stored) co_return *stored;
    }
    throw initApiException(answer.value(api::key::error).toObject());
}

} // namespace zatra
