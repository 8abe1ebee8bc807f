#pragma once

#include "connection/node.h"
#include "connection/nodes_by_region.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace zatra {

class ApiClient;
class NodeService;
struct RegionTest;

namespace nodekey {
inline const QString nodeList = QStringLiteral("node_list");
inline const QString nodeRegions = QStringLiteral("node_regions");
inline const QString miscSuffix = QStringLiteral("_misc");
} // namespace nodekey

// Node type -> region -> nodes, the regions of a type in the order of the reply.
using NodeGroups = QMap<QString, NodesByRegion>;

// What a check of the selection against the node lists does beyond following them.
struct SelectionRevalidation {
    // Reselects in the region when the node is gone, and probes the selected node.
    bool retest = false;
    // A type without nodes left drops the selection.
    bool clearOnEmptyType = false;
};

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

// The chosen location and its node, kept under the secure "node".
struct NodeSelection {
    QString type;
    QString region;
    Node selected;

    // {"type", "region", "selected"}, the node in its stored form.
    QString toJsonText() const;
    // None unless the object has a "selected" object; a missing type or region is the empty text.
    static std::optional<NodeSelection> fromJson(const QJsonObject &object);
    bool operator==(const NodeSelection &) const = default;
};

// Who started a region test: the user sees it and may cancel it; a silent
// one shows nothing and gives way to the user's test or to a selection.
enum class RegionTestMode { ByUser, Silent };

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
    // The region's flag failed to load: once the brand flag is resolved, the
    // region's country counts among those without a flag.
    QCoro::Task<> markFlagMissing(QString region);
    const std::optional<NodeSelection> &selection() const { return m_selection; }
    // The selection's node, which the tunnel hands over; none while nothing is selected.
    std::optional<Node> selectedNode() const;
    // The field and the analytics defaults "node_name" and "node_type"; nothing else.
    void setSelection(std::optional<NodeSelection> selection);
    // A region test the user started is running; a silent one is.
    bool testing() const { return m_testing; }
    bool silentTesting() const { return m_silentTesting; }

    // Makes the node the selection, hands it to the tunnel, stores it and
    // notifies. False when the hand-over fails; the selection then stays set.
    QCoro::Task<bool> selectNode(QString type, QString region, Node node);
    // While an API host is known: drops the selection, starts stopping the
    // tunnel (saying why in a snack bar when it ran), deletes "node" and
    // notifies. Otherwise nothing.
    QCoro::Task<> clearSelection();
    // Checks the user's level against the type (refusals shown unless
    // silent), probes every node of the region at once and picks one at
    // random among those that answered without delay, else among those whose
    // delay has passed; stops the tunnel first and restarts it after a
    // success. Shown over context. Completes when the test has ended, up to
    // seven seconds after the last probe; does nothing while a test the user
    // started is running.
    QCoro::Task<> testAndSelectNode(QString type, QString region, QList<Node> nodes, QPointer<QWidget> context,
                                    RegionTestMode mode = RegionTestMode::ByUser);
    // A silent test of the region from scratch; the previous selection comes
    // back (in memory only) when it picks nothing. Needs the root context.
    QCoro::Task<> reselectInRegion(QString type, QString region, QList<Node> nodes);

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

    QCoro::Task<> revalidateSelection(SelectionRevalidation options);
    QCoro::Task<> restoreSelectedNode();

    // Splits a reply's "node" object; servers' entries that fail the checks drop alone.
    void applyNodeList(const QJsonObject &rawNodes, QSet<QString> *regions = nullptr);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> loadRegionNamesOnce(QString language, bool force, QJsonObject *stored, QSet<QString> *visited);
    QString countryCode() const;
    void startProbes(const std::shared_ptr<RegionTest> &test);
    void startPicker(const std::shared_ptr<RegionTest> &test);
    void stopPicker(RegionTest &test);
    void endTestFlags(const RegionTest &test);
    QCoro::Task<> pickerTick(std::shared_ptr<RegionTest> test);
    QCoro::Task<> succeed(std::shared_ptr<RegionTest> test);
    void fail(RegionTest &test);
    void cancel(RegionTest &test);
    QCoro::Task<> undoPick(std::shared_ptr<RegionTest> test);
    QCoro::Task<> watchCancel(std::shared_ptr<RegionTest> test);

    QJsonObject m_rawNodes;
    NodeGroups m_enabled;
    NodeGroups m_disabled;
    QSet<QString> m_regionSet;
    QMap<QString, QMap<QString, QString>> m_regionNames;
    QMap<QString, int> m_regionWeights;
    QSet<QString> m_noFlagCodes;
    std::optional<NodeSelection> m_selection;
    bool m_testing = false;
    bool m_silentTesting = false;
};

// The user type the list is asked for: the type name, "-admin" added for administrators.
QString nodeUserType();

} // namespace zatra
