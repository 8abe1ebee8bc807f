/*
 * Loads region names and region weights from the API into members of NodeService. Both loads ask
 * ApiClient whether their key is stale, raise an in-flight flag, fetch, then update the member and
 * the key's mark and emit changed. Names go by language: the calls of loadRegionNamesOnce share
 * one visited set and merge into one JSON object, which the outermost call writes to secure
 * storage unless it was handed an object. Errors are swallowed. The service can be destroyed
 * during a co_await, so the loaders check their QPointer before touching members again.
 */
#include "connection/node_service.h"

#include "connection/node_fetch.h"
#include "core/api/answer_or_stored.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/ordered_json.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"

#include <QJsonDocument>
#include <QPointer>

namespace zatra {
namespace {

using node_fetch::InFlightFlag;
using node_fetch::jsonText;

const QString regionNamesPath = QStringLiteral("/api/all/node_region?source=app");
const QString regionMiscPath = QStringLiteral("/api/all/node_region/miscellaneous?source=app");

// The languages whose stored region names are kept complete.
QStringList regionLanguages() { return {QStringLiteral("en"), QStringLiteral("zh_hans")}; }

// Malformed text, an array or an empty string gives nullopt, which the caller treats as if nothing
// were stored.
std::optional<QJsonObject> objectFromText(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) return std::nullopt;
    return document.object();
}

// Values that are no strings are dropped, so such a region is also absent from the key set
// compared between languages.
QMap<QString, QString> textMap(const QJsonObject &object)
{
    QMap<QString, QString> map;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString()) map.insert(it.key(), it.value().toString());
    return map;
}

QSet<QString> keysOf(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// A missing data member, or one that is no object, gives an empty object and no error.
QJsonObject dataOf(const QJsonObject &answer) { return answer.value(QStringLiteral("data")).toObject(); }

// Accepts a number or text, but it must be a whole int: "12" gives 12, while "1.5", a missing
// weight or a region that is no object gives 0.
int weightOf(const QJsonValue &region)
{
    const QJsonValue weight = region.toObject().value(QStringLiteral("weight"));
    const QString text = weight.isDouble() ? jsonNumberText(weight) : weight.isString() ? weight.toString() : QStringLiteral("0");
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

QCoro::Task<> NodeService::loadRegionNames(RegionNamesLoad options)
{
    QSet<QString> visited;
    const QString language = options.language.value_or(appConfig().languageCode);
    if (options.stored) {
        // The recursion merges into this copy. It lives in the coroutine's frame, so the pointer
        // to it stays valid while the nested calls are awaited.
        QJsonObject stored = *options.stored;
        co_await loadRegionNamesOnce(language, options.force, &stored, &visited);
    } else {
        co_await loadRegionNamesOnce(language, options.force, nullptr, &visited);
    }
}

// Fetches one language, then calls itself for the kept languages whose stored regions differ. If
// en brings {us, jp} and the stored zh_hans has {us}, zh_hans is loaded too; should the sets still
// differ there, en is asked for again and visited ends the recursion. A non-null passed receives
// the merge and suppresses the write.
QCoro::Task<> NodeService::loadRegionNamesOnce(QString language, bool force, QJsonObject *passed, QSet<QString> *visited)
{
    QPointer<NodeService> self(this);
    const auto client = locator().get<ApiClient>();
    // Server times ahead of the clock keep the key stale: each language once per call.
    if (visited->contains(language)) co_return;
    visited->insert(language);
    StaleOptions stale;
    stale.language = language;
    stale.freshWithoutServerTime = !force;
    if (!client->isStale(nodekey::nodeRegions, stale)) co_return;

    InFlightFlag inFlight(client, nodekey::nodeRegions);
    try {
        // A failed fetch jumps to the catch before any member changes and before the key is marked
        // as fetched.
        const QMap<QString, QString> names = co_await fetchRegionNames(language);
        if (!self) co_return;
        m_regionNames.insert(language, names);
        MarkOptions mark;
        mark.language = language;
        client->markFetched(nodekey::nodeRegions, mark);
        // Cleared before the nested loads below, which raise a flag for the same key while this
        // frame is still alive.
        inFlight.clear();
        Q_EMIT changed();

        std::optional<QJsonObject> own;
        QJsonObject *stored = passed;
        bool readable = true;
        if (!stored) {
            const SecureReadResult read = co_await secureReadResult(securekey::remoteRegions);
            if (!self) co_return;
            readable = read.state != SecureReadResult::State::Unavailable;
            // Text that does not parse leaves own empty, and the store is then rebuilt from
            // memory.
            if (read.state == SecureReadResult::State::Present) own = objectFromText(read.value);
            if (own) stored = &*own;
        }
        if (stored) {
            QJsonObject fetched;
            for (auto it = names.begin(); it != names.end(); ++it) fetched.insert(it.key(), it.value());
            // Replaces the language's whole entry, so regions missing from the new names leave the
            // stored copy.
            stored->insert(language, fetched);
            const QSet<QString> regions = keysOf(fetched);
            for (const QString &other : regionLanguages()) {
                if (!hostState().apiHostKnown) break;
                const QJsonValue entry = stored->value(other);
                if (entry.isObject() && keysOf(entry.toObject()) == regions) continue;
                co_await loadRegionNamesOnce(other, force, stored, visited);
                if (!self) co_return;
            }
        }
        // Only the outermost call writes; a store that cannot be read now keeps what it holds.
        if (passed || !readable) co_return;
        QJsonObject all;
        if (stored) {
            all = *stored;
        } else {
            // Nothing usable is stored, so every language held in memory is written, including the
            // one inserted above.
            for (auto it = m_regionNames.begin(); it != m_regionNames.end(); ++it) {
                QJsonObject languageNames;
                for (auto name = it.value().begin(); name != it.value().end(); ++name) languageNames.insert(name.key(), name.value());
                all.insert(it.key(), languageNames);
            }
        }
        detach(secureWrite(securekey::remoteRegions, jsonText(all)));
    } catch (...) {
        // Reported nowhere; the flag clears on the way out.
    }
}

QCoro::Task<QMap<QString, QString>> NodeService::fetchRegionNames(QString language)
{
    GetOptions options;
    options.languageOverride = language;
    const auto client = locator().get<ApiClient>();
    const QJsonObject reply = co_await client->apiGet(regionNamesPath, options);
    // The stored copy holds every language, merged by loadRegionNamesOnce.
    StoredCopy copy(securekey::remoteRegions);
    copy.member = language;
    copy.writeFresh = false;
    const QJsonObject names = co_await answerOrStored(reply, copy, dataOf);
    co_return textMap(names);
}

QCoro::Task<> NodeService::loadRegionMisc()
{
    QPointer<NodeService> self(this);
    const auto client = locator().get<ApiClient>();
    StaleOptions stale;
    // The suffix gives the weights a freshness mark of their own, apart from the names under the
    // same key.
    stale.suffix = nodekey::miscSuffix;
    if (!client->isStale(nodekey::nodeRegions, stale)) co_return;
    InFlightFlag inFlight(client, nodekey::nodeRegions + nodekey::miscSuffix);
    try {
        const QJsonObject data = co_await fetchRegionMisc();
        if (!self) co_return;
        MarkOptions mark;
        mark.suffix = nodekey::miscSuffix;
        client->markFetched(nodekey::nodeRegions, mark);
        inFlight.clear();
        // Cleared after the fetch has succeeded: a failure keeps the old weights, while a region
        // absent from the new data loses its weight.
        m_regionWeights.clear();
        for (auto it = data.begin(); it != data.end(); ++it) m_regionWeights.insert(it.key(), weightOf(it.value()));
        Q_EMIT changed();
    } catch (...) {
        // Reported nowhere; the flag clears on the way out.
    }
}

QCoro::Task<QJsonObject> NodeService::fetchRegionMisc()
{
    const auto client = locator().get<ApiClient>();
    const QJsonObject reply = co_await client->apiGet(regionMiscPath, {});
    const StoredCopy copy(securekey::regionData);
    const QJsonObject data = co_await answerOrStored(reply, copy, dataOf);
    co_return data;
}

} // namespace zatra
