#pragma once

#include "connection/node_service.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace zatra {

// What names regions: the server's region names and the app's translations,
// both of the current language.
struct RegionNaming {
    QMap<QString, QString> serverNames;
    QHash<QString, QString> translations;
};

// The server's name of the region, then of its country code; the
// translation of the region, then of the code; else the region key.
QString regionTitle(const RegionNaming &naming, const QString &region);
// The server's name of the code, else its translation, else the code.
QString groupTitle(const RegionNaming &naming, const QString &code);
// The country code a region is grouped by: its key up to the first "_", lower-cased.
QString regionGroupCode(const QString &region);

enum class RegionRowKind {
    region,     // a tap tests the region's enabled nodes
    node,       // a tap tests this one node (administrators)
    group,      // several regions of a country; a tap expands it
    adminGroup, // administrators: a country or one of its regions, holding node rows
    divider,    // before the administrators' section
};

struct RegionRow {
    RegionRowKind kind = RegionRowKind::region;
    QString title;
    // The region or country code whose flag leads the row; empty for a divider.
    QString flag;
    // The region a tap tests; for an administrator row of one region, that region.
    QString region;
    // What a tap tests.
    QList<Node> nodes;
    bool highlighted = false;
    bool expanded = false;
    // A node row of a disabled node, titled in the warning colour.
    bool disabled = false;
    QList<RegionRow> children;

    bool operator==(const RegionRow &other) const;
};

// Everything the list of one node type is made of.
struct RegionRowsInput {
    QString type;
    // The tab type's nodes by region.
    NodesByRegion enabled;
    NodesByRegion disabled;
    std::optional<NodeSelection> selection;
    QMap<QString, int> weights;
    RegionNaming naming;
    bool admin = false;
};

// The rows of a region list, top to bottom. Regions come by ascending
// weight, equal weights and the unweighted ones (after all weighted) by key
// ignoring case, grouped by country in the order of each country's first
// region. A country of one region is a region row, one of several a group
// row of its regions with enabled nodes; a region without enabled nodes
// shows only in the administrators' section: a divider, then one
// administrator row per country (or per region of a country of several)
// holding node rows, enabled nodes first.
QList<RegionRow> regionRows(const RegionRowsInput &input);

// A node row's title: name, else id, else ip; then " (provider)" and " (disabled)".
QString nodeRowTitle(const Node &node, bool disabled);

} // namespace zatra
