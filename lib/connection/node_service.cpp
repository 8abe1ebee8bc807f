#include "connection/node_service.h"

#include "account/account_service.h"
#include "account/user.h"
#include "connection/country_detection.h"
#include "connection/node_selection.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/core_hooks.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "ui/alias_assets.h"

#include <QFile>

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace zatra {
namespace {

const QString nodeListPath = QStringLiteral("/light/dispatch/v2?cmd=nodev2");
const QString regionNamesPath = QStringLiteral("/api/all/node_region?source=app");
const QString regionMiscPath = QStringLiteral("/api/all/node_region/miscellaneous?source=app");
const QString statusOk = QStringLiteral("ok");

QString flagCode(const QString &region) { return plainCountryCode(region, true); }

// The languages whose stored region names are kept complete.
QStringList regionLanguages() { return {QStringLiteral("en"), QStringLiteral("zh_hans")}; }

QString jsonText(const QJsonObject &object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

std::optional<QJsonObject> objectFromText(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) return std::nullopt;
    return document.object();
}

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

int weightOf(const QJsonValue &region)
{
    const QJsonValue weight = region.toObject().value(QStringLiteral("weight"));
    const QString text = weight.isDouble() ? jsonNumberText(weight) : weight.isString() ? weight.toString() : QStringLiteral("0");
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

// A stored object, or none when it is absent, unreadable or no object.
QCoro::Task<std::optional<QJsonObject>> storedObject(QString key)
{
    const std::optional<QJsonValue> stored = co_await secureReadJson(key);
    if (!stored || !stored->isObject()) co_return std::nullopt;
    co_return stored->toObject();
}

// A fetch key's in-flight flag, cleared on every way out: the client outlives
// a service that is gone by the time its request ends, and a flag left set
// would keep every later fetch of the key from starting.
class InFlightFlag {
public:
    InFlightFlag(std::shared_ptr<ApiClient> client, QString key) : m_client(std::move(client)), m_key(std::move(key))
    {
        m_client->setInFlight(m_key, true);
    }
    ~InFlightFlag() { clear(); }
    InFlightFlag(const InFlightFlag &) = delete;
    InFlightFlag &operator=(const InFlightFlag &) = delete;

    void clear()
    {
        if (m_client) m_client->setInFlight(m_key, false);
        m_client.reset();
    }

private:
    std::shared_ptr<ApiClient> m_client;
    QString m_key;
};

} // namespace

QString nodeUserType()
{
    const std::optional<QString> type = coreHooks().rootUserTypeName ? coreHooks().rootUserTypeName() : std::nullopt;
    if (!type) return {};
    const std::optional<User> &user = currentUser();
    const bool admin = user && user->roles.contains(QStringLiteral("admin"));
    return admin ? *type + QStringLiteral("-admin") : *type;
}

NodeService::NodeService(QObject *parent) : QObject(parent)
{
    detach(resolveAliasAsset(aliasFlagTemplate));
    detach(restoreSelectedNode());
}

QString NodeService::regionFlagAsset(const QString &region) const
{
    const QString code = flagCode(region);
    if (m_noFlagCodes.contains(code)) return brandAssetPath(aliasFlagTemplate);
    return QStringLiteral("assets/images/flag/") + code + QStringLiteral(".png");
}

QCoro::Task<> NodeService::markFlagMissing(QString region)
{
    QPointer<NodeService> self(this);
    co_await resolveAliasAsset(aliasFlagTemplate);
    if (!self) co_return;
    m_noFlagCodes.insert(flagCode(region));
}

std::optional<Node> NodeService::selectedNode() const
{
    if (!m_selection) return std::nullopt;
    return m_selection->selected;
}

QString NodeService::countryCode() const { return localeServiceOf().currentCountryCode(); }

QCoro::Task<> NodeService::revalidateSelection(SelectionRevalidation options) { co_await revalidateNodeSelection(*this, options); }

QCoro::Task<> NodeService::restoreSelectedNode() { co_await restoreNodeSelection(*this); }

void NodeService::applyNodeList(const QJsonObject &rawNodes, QSet<QString> *regions)
{
    m_enabled.clear();
    m_disabled.clear();
    for (auto type = rawNodes.begin(); type != rawNodes.end(); ++type) {
        if (!type.value().isArray()) continue;
        for (const QJsonValue &value : type.value().toArray()) {
            if (!value.isObject()) continue;
            const QJsonObject entry = value.toObject();
            const std::optional<Node> node = parseServerNode(entry, type.key());
            if (!node) continue;
            const QString nodeType = node->type.value_or(type.key());
            const QString region = node->region.value_or(QString());
            const bool disabled = entry.value(QStringLiteral("disable")) == QJsonValue(true);
            (disabled ? m_disabled : m_enabled)[nodeType][region].append(*node);
            if (regions) regions->insert(region);
        }
    }
}

QCoro::Task<> NodeService::refreshNodeList(NodeRefresh options)
{
    QPointer<NodeService> self(this);
    const QString language = appConfig().languageCode;
    const auto client = locator().get<ApiClient>();
    StaleOptions stale;
    stale.language = language;
    stale.freshWithoutServerTime = false;
    stale.byServerTime = !options.force;
    stale.maxAge = options.maxAge;
    bool regionsChanged = false;
    const SelectionRevalidation revalidation{.retest = options.retest, .clearOnEmptyType = true};

    if (!client->isStale(nodekey::nodeList, stale)) {
        co_await revalidateSelection(revalidation);
        if (!self) co_return;
    } else {
        InFlightFlag inFlight(client, nodekey::nodeList);
        bool refetch = false;
        try {
            const std::optional<User> &user = currentUser();
            const QString token = user ? user->token : QString();
            const QString userType = nodeUserType();
            if (countryCode().isEmpty() && localeServiceOf().autoCountry()) {
                co_await detectCountry();
                if (!self) co_return;
            }
            const QString country = countryCode();
            QJsonObject raw = co_await fetchNodes(token, userType);
            if (!self) co_return;
            m_rawNodes = raw;
            detach(secureWrite(securekey::nodes, jsonText(raw)));
            MarkOptions mark;
            mark.language = language;
            client->markFetched(nodekey::nodeList, mark);

            QSet<QString> regions;
            applyNodeList(raw, &regions);
            if (regions != m_regionSet) {
                regionsChanged = !m_regionSet.isEmpty();
                const QSet<QString> before = m_regionSet;
                m_regionSet = regions;
                for (const QString &region : std::as_const(regions)) {
                    if (before.contains(region)) continue;
                    const std::optional<QString> file = assetFilePath(regionFlagAsset(region));
                    if (!file || !QFile::exists(*file)) m_noFlagCodes.insert(flagCode(region));
                }
            }
            co_await revalidateSelection(revalidation);
            if (!self) co_return;
            inFlight.clear();
            const QString now = countryCode();
            refetch = now != country && !now.isEmpty();
        } catch (...) {
            if (!self) co_return;
            inFlight.clear();
        }
        if (refetch) {
            NodeRefresh again;
            again.retest = options.retest;
            again.force = true;
            co_await refreshNodeList(again);
            if (!self) co_return;
        } else {
            Q_EMIT changed();
        }
    }

    RegionNamesLoad names;
    names.language = language;
    names.force = regionsChanged;
    detach(loadRegionNames(names));
    detach(loadRegionMisc());
}

QCoro::Task<QJsonObject> NodeService::fetchNodes(QString token, QString userType)
{
    GetOptions options;
    options.raw = true;
    options.query.append({QStringLiteral("token"), token});
    options.query.append({QStringLiteral("utype"), userType});
    options.query.append({QStringLiteral("country_code"), countryCode()});
    const auto client = locator().get<ApiClient>();
    const QJsonObject reply = co_await client->apiGet(nodeListPath, options);
    if (!reply.contains(QStringLiteral("error"))) {
        if (reply.value(QStringLiteral("status")).toString() != statusOk)
            throw NodeListError(reply.value(QStringLiteral("reason")).toString());
        const QJsonObject nodes = reply.value(QStringLiteral("node")).toObject();
        co_return nodes;
    }
    if (!hostState().apiHostKnown) {
        const std::optional<QJsonObject> stored = co_await storedObject(securekey::nodes);
        if (stored) co_return *stored;
    }
    throw initApiException(reply.value(QStringLiteral("error")).toObject());
}

QCoro::Task<> NodeService::loadRegionNames(RegionNamesLoad options)
{
    QSet<QString> visited;
    const QString language = options.language.value_or(appConfig().languageCode);
    if (options.stored) {
        QJsonObject stored = *options.stored;
        co_await loadRegionNamesOnce(language, options.force, &stored, &visited);
    } else {
        co_await loadRegionNamesOnce(language, options.force, nullptr, &visited);
    }
}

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
        const QMap<QString, QString> names = co_await fetchRegionNames(language);
        if (!self) co_return;
        m_regionNames.insert(language, names);
        MarkOptions mark;
        mark.language = language;
        client->markFetched(nodekey::nodeRegions, mark);
        inFlight.clear();
        Q_EMIT changed();

        std::optional<QJsonObject> own;
        QJsonObject *stored = passed;
        bool readable = true;
        if (!stored) {
            const SecureReadResult read = co_await secureReadResult(securekey::remoteRegions);
            if (!self) co_return;
            readable = read.state != SecureReadResult::State::Unavailable;
            if (read.state == SecureReadResult::State::Present) own = objectFromText(read.value);
            if (own) stored = &*own;
        }
        if (stored) {
            QJsonObject fetched;
            for (auto it = names.begin(); it != names.end(); ++it) fetched.insert(it.key(), it.value());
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
    if (!reply.contains(QStringLiteral("error"))) {
        const QMap<QString, QString> names = textMap(reply.value(QStringLiteral("data")).toObject());
        co_return names;
    }
    if (hostState().apiHostKnown) throw initApiException(reply.value(QStringLiteral("error")).toObject());
    const std::optional<QJsonObject> stored = co_await storedObject(securekey::remoteRegions);
    QMap<QString, QString> names;
    if (stored) names = textMap(stored->value(language).toObject());
    co_return names;
}

QCoro::Task<> NodeService::loadRegionMisc()
{
    QPointer<NodeService> self(this);
    const auto client = locator().get<ApiClient>();
    StaleOptions stale;
    stale.suffix = nodekey::miscSuffix;
    if (!client->isStale(nodekey::nodeRegions, stale)) co_return;
    InFlightFlag inFlight(client, nodekey::nodeRegions + nodekey::miscSuffix);
    try {
        const QJsonObject data = co_await fetchRegionMisc();
        if (!self) co_return;
        detach(secureWrite(securekey::regionData, jsonText(data)));
        MarkOptions mark;
        mark.suffix = nodekey::miscSuffix;
        client->markFetched(nodekey::nodeRegions, mark);
        inFlight.clear();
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
    if (!reply.contains(QStringLiteral("error"))) {
        const QJsonObject data = reply.value(QStringLiteral("data")).toObject();
        co_return data;
    }
    if (hostState().apiHostKnown) throw initApiException(reply.value(QStringLiteral("error")).toObject());
    const std::optional<QJsonObject> stored = co_await storedObject(securekey::regionData);
    const QJsonObject data = stored.value_or(QJsonObject());
    co_return data;
}

} // namespace zatra
