/*
 * Holds the nodes by type and region and keeps them current. When the cached list is stale, a
 * refresh fetches the reply, splits it into enabled and disabled nodes, notes new regions that
 * lack a flag image and then checks the selection. That check has to follow the split, since it
 * judges the selected node by the new lists. The refresh and the flag lookup hold a QPointer to
 * the service, which can be destroyed while they are suspended.
 */
#include "connection/node_service.h"

#include "account/account_service.h"
#include "account/user.h"
#include "connection/country_detection.h"
#include "connection/node_fetch.h"
#include "connection/node_selection.h"
#include "core/api/answer_or_stored.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/core_seam.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "ui/alias_assets.h"

#include <QFile>

#include <QJsonArray>
#include <QPointer>

namespace zatra {
namespace {

using node_fetch::InFlightFlag;

const QString nodeListPath = QStringLiteral("/light/dispatch/v2?cmd=nodev2");

QJsonObject nodesOf(const QJsonObject &answer) { return okStatusOrThrow(answer).value(QStringLiteral("node")).toObject(); }

// Lookups and inserts in m_noFlagCodes both go through this key, so regions that reduce to the
// same code share one entry.
QString flagCode(const QString &region) { return plainCountryCode(region, true); }

} // namespace

// Without a type name the result is empty even for an administrator; otherwise "vip" becomes
// "vip-admin" for a user whose roles contain "admin".
QString nodeUserType()
{
    const std::optional<QString> type = coreSeam().rootUserTypeName();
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
    // Both maps are rebuilt from scratch, so a node absent from the reply disappears.
    m_enabled.clear();
    m_disabled.clear();
    for (auto type = rawNodes.begin(); type != rawNodes.end(); ++type) {
        if (!type.value().isArray()) continue;
        for (const QJsonValue &value : type.value().toArray()) {
            if (!value.isObject()) continue;
            const QJsonObject entry = value.toObject();
            const std::optional<Node> node = parseServerNode(entry, type.key());
            if (!node) continue;
            // The node's own type wins over the key it was listed under, and a node without a
            // region is filed under the empty region.
            const QString nodeType = node->type.value_or(type.key());
            const QString region = node->region.value_or(QString());
            // The JSON value true disables a node; 1 or the text "true" leaves it enabled.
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
        InFlightFlag inFlight(client, nodekey::nodeList, self);
        bool refetch = false;
        try {
            // Token and type are copied before country detection can suspend, so a change of user
            // during it does not affect this request.
            const std::optional<User> &user = currentUser();
            const QString token = user ? user->token : QString();
            const QString userType = nodeUserType();
            if (countryCode().isEmpty() && localeServiceOf().autoCountry()) {
                co_await detectCountry();
                if (!self) co_return;
            }
            // Read after the detection, so a code just detected does not count as a change below.
            // QCoro tasks run at once up to their first suspension, so fetchNodes sends this same
            // code.
            const QString country = countryCode();
            QJsonObject raw = co_await fetchNodes(token, userType);
            if (!self) co_return;
            m_rawNodes = raw;
            MarkOptions mark;
            mark.language = language;
            client->markFetched(nodekey::nodeList, mark);

            QSet<QString> regions;
            applyNodeList(raw, &regions);
            if (regions != m_regionSet) {
                // The first fill is not a change: going from no regions to {us, de} leaves this
                // false, while {us, de} to {us, jp} sets it and forces the load of region names.
                // The loop then checks the flag of jp alone.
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
            // Cleared by hand because the object lives to the end of this block, which includes
            // the nested refresh.
            inFlight.clear();
            const QString now = countryCode();
            // The country can change while the reply is awaited: asked for US and now DE means a
            // forced second refresh, an emptied code means none.
            refetch = now != country && !now.isEmpty();
        } catch (...) {
            // A failure leaves refetch false, so it is swallowed here and changed() is still
            // emitted below.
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

    // Reached with a fresh list and after a failed fetch too; both loads run without being waited
    // for.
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
    const StoredCopy copy(securekey::nodes);
    const QJsonObject nodes = co_await answerOrStored(reply, copy, nodesOf);
    co_return nodes;
}

} // namespace zatra
