#pragma once

#include "connection/node.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace zatra {

class ApiClient;
class NodeService;

namespace nodekey {
inline const QString nodeList = QStringLiteral("node_list");
inline const QString nodeRegions = QStringLiteral("node_regions");
inline const QString miscSuffix = QStringLiteral("_misc");
} // namespace nodekey

// Node type -> region -> nodes, in the order of the reply.
using NodesByRegion = QMap<QString, QList<Node>>;
using NodeGroups = QMap<QString, NodesByRegion>;

// What the selection and country subsystems add; each is optional.
struct NodeHooks {
    std::function<QCoro::Task<>(NodeService &, bool retest, bool clearOnEmptyType)> revalidateSelection;
    std::function<QCoro::Task<>(NodeService &)> restoreSelectedNode;
    // The country code the list is asked for; none: the stored preference.
    std::function<QString()> countryCode;
};
NodeHooks &nodeHooks();

struct NodeRefresh {
    bool retest = false;
    std::optional<std::chrono::milliseconds> maxAge;
    bool force = false;
};

struct RegionNamesLoad {
    std::optional<QJsonObject> stored; // the caller's "remoteRegions"; none: read it
    std::optional<QString> language;   // none: the current language
    bool force = false;
};

// A node list reply that is no success, or a failed request while a host is known.
class NodeListError : public std::runtime_error {
public:
    explicit NodeListError(const QString &reason) : std::runtime_error(reason.toStdString()), reason(reason) {}
    QString reason;
};

// Node and region lists and the selected node, provided to the view tree by
// the app root. The lists come from the API, or from secure storage while no
// API host is known. UI thread only.
class NodeService : public QObject {
    Q_OBJECT
public:
    // Starts restoring the selected node without waiting.
    explicit NodeService(QObject *parent = nullptr);

    QJsonObject rawNodes() const { return m_rawNodes; }
    NodeGroups enabledNodes() const { return m_enabled; }
    NodeGroups disabledNodes() const { return m_disabled; }
    QSet<QString> regionSet() const { return m_regionSet; }
    // Language -> (region code -> name).
    QMap<QString, QMap<QString, QString>> regionNames() const { return m_regionNames; }
    QMap<QString, int> regionWeights() const { return m_regionWeights; }
    // Country codes whose flag the assets do not hold.
    QSet<QString> noFlagCodes() const { return m_noFlagCodes; }
    // The flag of a region; the brand flag for a code without one.
    QString regionFlagAsset(const QString &region) const;
    // "type", "region" and "selected".
    QVariantMap selection() const { return m_selection; }
    void setSelection(const QVariantMap &selection) { m_selection = selection; }
    // The selection's "selected" node; none while nothing is selected.
    std::optional<Node> selectedNode() const;

    // Brings the lists up to date; never fails.
    QCoro::Task<> refreshNodeList(NodeRefresh options = {});
    // One node list request: the reply's "node" object.
    QCoro::Task<QJsonObject> fetchNodes(QString token, QString userType);

    // Brings one language's region names up to date; never fails.
    QCoro::Task<> loadRegionNames(RegionNamesLoad options = {});
    QCoro::Task<QMap<QString, QString>> fetchRegionNames(QString language);
    // Brings the region extras and weights up to date; never fails.
    QCoro::Task<> loadRegionMisc();
    QCoro::Task<QJsonObject> fetchRegionMisc();

    QCoro::Task<> revalidateSelection(bool retest, bool clearOnEmptyType);
    QCoro::Task<> restoreSelectedNode();

    // Splits a reply's "node" object; servers' entries that fail the checks drop alone.
    void applyNodeList(const QJsonObject &rawNodes, QSet<QString> *regions = nullptr);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> loadRegionNamesOnce(QString language, bool force, QJsonObject *stored, QSet<QString> *visited);
    QString countryCode() const;

    QJsonObject m_rawNodes;
    NodeGroups m_enabled;
    NodeGroups m_disabled;
    QSet<QString> m_regionSet;
    QMap<QString, QMap<QString, QString>> m_regionNames;
    QMap<QString, int> m_regionWeights;
    QSet<QString> m_noFlagCodes;
    QVariantMap m_selection;
};

// The user type the list is asked for: the type name, "-admin" added for administrators.
QString nodeUserType();

} // namespace zatra
