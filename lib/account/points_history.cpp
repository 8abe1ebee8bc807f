/*
 * Loads the points history, turns its entries into rows with added date and activity fields, and
 * stores them on the account service, newest first. A reply passes through answerOrThrow, then
 * historyFrom, which builds the rows and sorts them before anything is stored. historyBusy admits
 * one load at a time, and the sign-in generation noted before the request decides whether the
 * result or the failure still concerns the present user.
 */
#include "account/points_history.h"

#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/entry_fields.h"
#include "account/user.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"

#include <QHash>
#include <QJsonArray>
#include <QPointer>

#include <algorithm>

namespace zatra {
namespace {

namespace history = account::history;

// A redeemed plan's names by language; none when they are no texts.
std::optional<QString> redeemedName(const QJsonValue &names, const QString &language)
{
    if (!names.isObject()) return std::nullopt;
    QJsonValue name = names.toObject().value(language);
    // Only a missing or null name falls back; a name of another kind, such as a number, gives
    // none.
    if (name.isUndefined() || name.isNull()) name = names.toObject().value(history::fallbackLanguage);
    return name.isString() ? std::optional<QString>(name.toString()) : std::nullopt;
}

QString activityOf(const std::optional<QString> &type)
{
    static const QHash<QString, QString> activities{
        {history::typeReferral, history::userSignup},
        {history::typeRedeem, history::redeem},
        {history::typeRefereeBuy, history::refereeBuy},
        {history::typeAdjustment, history::adjustment},
    };
    // A type outside the four gives notApplicable; a missing one is looked up as an empty string.
    return activities.value(type.value_or(QString()), account::plan_text::notApplicable);
}

QList<QJsonObject> historyFrom(const QJsonObject &reply)
{
    const QJsonValue data = reply.value(account::key::data);
    if (!data.isObject()) throw AccountError(QString());
    const QJsonValue entries = data.toObject().value(history::entries);
    // Missing or null entries count as an empty history, while one entry that is no object refuses
    // the whole reply, so the stored history is not replaced in part.
    if (!entries.isUndefined() && !entries.isNull() && !entries.isArray()) throw AccountError(QString());
    const QString language = appConfig().languageCode;
    QList<QJsonObject> rows;
    for (const QJsonValue &entry : entries.toArray()) {
        if (!entry.isObject()) throw AccountError(QString());
        rows.append(historyRow(entry.toObject(), language));
    }
    sortHistory(rows);
    return rows;
}

} // namespace

QJsonObject historyRow(QJsonObject entry, const QString &language)
{
    const std::optional<QDateTime> date = parseServerDate(textForm(entry.value(history::created)));
    entry.insert(history::date, optionalTime(date));
    const std::optional<QString> desc = textForm(entry.value(history::desc));
    std::optional<QJsonObject> details;
    // A desc of "Bonus" is the item itself, and so is an empty one. One that starts with "{" is
    // decoded, and if that fails there are no details and the row returns early without an item
    // from here. A missing desc is read as "{}", which gives empty details.
    if (desc && (desc->isEmpty() || !desc->startsWith(QLatin1Char('{')))) {
        entry.insert(history::activityItem, *desc);
    } else {
        const std::optional<QJsonValue> decoded = decodeJson(desc.value_or(QStringLiteral("{}")));
        if (decoded && decoded->isObject()) details = decoded->toObject();
    }
    const std::optional<QString> type = textForm(entry.value(history::type));
    entry.insert(history::activity, activityOf(type));
    if (!details) return entry;
    const QJsonValue name = details->value(history::name);
    if (type == history::typeReferral && !name.isUndefined()) entry.insert(history::activityItem, name);
    if (type == history::typeRedeem) {
        if (const std::optional<QString> redeemed = redeemedName(name, language)) entry.insert(history::activityItem, *redeemed);
    }
    return entry;
}

void sortHistory(QList<QJsonObject> &rows)
{
    // Each date read once, not at every comparison.
    using Dated = std::pair<std::optional<QDateTime>, QJsonObject>;
    QList<Dated> dated;
    dated.reserve(rows.size());
    for (QJsonObject &row : rows) dated.append({parseServerDate(textForm(row.value(history::date))), std::move(row)});
    std::stable_sort(dated.begin(), dated.end(), [](const Dated &a, const Dated &b) {
        // Two undated rows compare as equal, so the stable sort keeps their order; a dated row
        // goes before an undated one.
        if (!a.first || !b.first) return a.first.has_value() && !b.first.has_value();
        return *a.first > *b.first;
    });
    rows.clear();
    for (Dated &each : dated) rows.append(std::move(each.second));
}

QCoro::Task<LoadOutcome> AccountService::loadPointsHistory()
{
    if (historyBusy) co_return LoadOutcome::skipped;
    historyBusy = true;
    QPointer<AccountService> self(this);
    const quint64 generation = m_signInGeneration;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        GetOptions options;
        options.query.append({account::key::token, m_user ? m_user->token : QString()});
        const QJsonObject reply = co_await client->apiGet(account::path::pointsHistory, options);
        // The service may be destroyed during the wait, so no member is touched before this check.
        if (!self) co_return LoadOutcome::skipped;
        answerOrThrow(reply);
        QList<QJsonObject> rows = historyFrom(reply);
        // The history of a user who signed out meanwhile is no one's to show.
        if (generation == m_signInGeneration) pointsHistory = std::move(rows);
        // Cleared before the signal, because a listener that wants a load of its own checks this
        // flag.
        historyBusy = false;
        Q_EMIT changed();
        co_return LoadOutcome::loaded;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return LoadOutcome::skipped;
    historyBusy = false;
    // A failure from an earlier sign-in is not reported to the present user; listeners only learn
    // that the load has ended.
    if (generation != m_signInGeneration) {
        Q_EMIT changed();
        co_return LoadOutcome::skipped;
    }
    handleAccountError(failure);
    co_return LoadOutcome::failed;
}

} // namespace zatra
