/*
 * Builds the rows of a region list from one input, with no state kept between calls. The regions
 * are collected, sorted and grouped by country once, and both sections are made from these groups:
 * first the user's rows, then, for administrators, a divider and rows that open down to single
 * nodes. Titles, highlights and initial expansions are settled here too, so two results can be
 * compared to learn whether the list has changed.
 */
#include "connection/region_rows.h"

#include "core/l10n/locale_service.h"

#include <algorithm>

namespace zatra {
namespace {

// One country and its regions, in list order.
struct RegionGroup {
    // The result of regionGroupCode, shared by the group's regions.
    QString code;
    QStringList regions;
};

std::optional<QString> lookup(const RegionNaming &naming, const QString &key)
{
    if (const auto name = naming.serverNames.constFind(key); name != naming.serverNames.constEnd()) return *name;
    return std::nullopt;
}

std::optional<QString> translation(const RegionNaming &naming, const QString &key)
{
    if (const auto text = naming.translations.constFind(key); text != naming.translations.constEnd()) return expandTemplate(*text);
    return std::nullopt;
}

// Regions that have only disabled nodes are added for administrators alone; one found in both maps
// is listed once.
QStringList listedRegions(const RegionRowsInput &input)
{
    QStringList regions = input.enabled.keys();
    if (input.admin)
        for (const QString &region : input.disabled.keys())
            if (!input.enabled.contains(region)) regions.append(region);
    return regions;
}

// A strict order for std::sort, which does not keep equal elements in place. With weights us=1 and
// de=2, the keys fr, de, AT, us come out as us, de, AT, fr: weighted ones first, then the rest by
// letter.
bool listsBefore(const QMap<QString, int> &weights, const QString &a, const QString &b)
{
    const auto weightA = weights.constFind(a);
    const auto weightB = weights.constFind(b);
    const bool hasA = weightA != weights.constEnd();
    const bool hasB = weightB != weights.constEnd();
    if (hasA != hasB) return hasA;
    if (hasA && *weightA != *weightB) return *weightA < *weightB;
    const int byCase = a.compare(b, Qt::CaseInsensitive);
    // Keys that differ only in case fall back to an exact comparison, so distinct keys never tie
    // and the order is the same on each build.
    return byCase != 0 ? byCase < 0 : a < b;
}

// Sorted regions us_east, de, us_west give the groups us (us_east, us_west) and de: a later region
// joins its country's earlier place instead of opening a new group.
QList<RegionGroup> groupsOf(const RegionRowsInput &input)
{
    QStringList regions = listedRegions(input);
    std::sort(regions.begin(), regions.end(), [&](const QString &a, const QString &b) { return listsBefore(input.weights, a, b); });
    QList<RegionGroup> groups;
    QHash<QString, qsizetype> placeOf; // code -> its group, so many countries group in linear time
    for (const QString &region : std::as_const(regions)) {
        const QString code = regionGroupCode(region);
        const auto place = placeOf.constFind(code);
        if (place != placeOf.cend()) {
            // Places are kept as indexes, not pointers, because appending a group can move the
            // list's elements.
            groups[*place].regions.append(region);
            continue;
        }
        placeOf.insert(code, groups.size());
        groups.append(RegionGroup{code, {region}});
    }
    return groups;
}

// A selection made under another node type highlights and expands nothing in this list.
bool selectedType(const RegionRowsInput &input) { return input.selection && input.selection->type == input.type; }

bool selectedRegion(const RegionRowsInput &input, const QString &region)
{
    return selectedType(input) && input.selection->region == region;
}

bool selectedGroup(const RegionRowsInput &input, const QString &code)
{
    return selectedType(input) && regionGroupCode(input.selection->region) == code;
}

// Carries all the region's enabled nodes as the candidates of a tap. The flag is asked for by the
// full region key here, while group rows ask by country code.
RegionRow regionRow(const RegionRowsInput &input, const QString &region)
{
    RegionRow row;
    row.title = regionTitle(input.naming, region);
    row.flag = region;
    row.region = region;
    row.nodes = input.enabled.value(region);
    row.highlighted = selectedRegion(input, region);
    return row;
}

RegionRow nodeRow(const RegionRowsInput &input, const QString &region, const Node &node, bool disabled)
{
    RegionRow row;
    row.kind = RegionRowKind::node;
    row.title = nodeRowTitle(node, disabled);
    row.flag = region;
    row.region = region;
    // The single candidate makes a tap test this very node instead of choosing among the region's.
    row.nodes = {node};
    row.disabled = disabled;
    // A node without an id cannot be told from the others.
    row.highlighted = selectedRegion(input, region) && node.id && input.selection->selected.id == node.id;
    return row;
}

// A region missing from either map adds no rows from it, so this also serves regions with nodes of
// one sort only.
QList<RegionRow> nodeRows(const RegionRowsInput &input, const QString &region)
{
    QList<RegionRow> rows;
    for (const Node &node : input.enabled.value(region)) rows.append(nodeRow(input, region, node, false));
    for (const Node &node : input.disabled.value(region)) rows.append(nodeRow(input, region, node, true));
    return rows;
}

// Its nodes stay empty, since a tap on such a row toggles it and never starts a test.
RegionRow adminRow(const QString &title, const QString &code, bool expanded, QList<RegionRow> children)
{
    RegionRow row;
    row.kind = RegionRowKind::adminGroup;
    row.title = title;
    row.flag = code;
    row.expanded = expanded;
    row.children = std::move(children);
    return row;
}

// A country of one region holds its nodes directly; one of several has a row per region in
// between. With us_west selected, us and us_west start expanded and us_east collapsed, so the
// selected node is in sight.
RegionRow adminGroupRow(const RegionRowsInput &input, const RegionGroup &group)
{
    const bool expanded = selectedGroup(input, group.code);
    if (group.regions.size() == 1) {
        const QString &region = group.regions.first();
        RegionRow row = adminRow(regionTitle(input.naming, region), group.code, expanded, nodeRows(input, region));
        row.region = region;
        return row;
    }
    QList<RegionRow> children;
    for (const QString &region : group.regions) {
        RegionRow child =
            adminRow(regionTitle(input.naming, region), group.code, expanded && selectedRegion(input, region), nodeRows(input, region));
        // Sibling regions share the country's flag code, so the region is what tells their keys
        // apart in the model and keeps their expansions separate.
        child.region = region;
        children.append(child);
    }
    return adminRow(groupTitle(input.naming, group.code), group.code, expanded, children);
}

// The user's rows of one country: a region row, a group row, or nothing.
std::optional<RegionRow> userRow(const RegionRowsInput &input, const RegionGroup &group)
{
    QList<RegionRow> children;
    // Regions without enabled nodes are left out here, and a country with none left gives no row
    // at all.
    for (const QString &region : group.regions)
        if (!input.enabled.value(region).isEmpty()) children.append(regionRow(input, region));
    if (children.isEmpty()) return std::nullopt;
    // Counts the country's listed regions, not the children kept. If us_east has nodes and us_west
    // is listed with none, the result is still a group row, with us_east as its one child.
    if (group.regions.size() == 1) return children.first();
    RegionRow row;
    row.kind = RegionRowKind::group;
    row.title = groupTitle(input.naming, group.code);
    row.flag = group.code;
    row.expanded = selectedGroup(input, group.code);
    row.children = children;
    return row;
}

} // namespace

// RegionList skips showing rows that compare equal, so a new field has to be added here or a
// change in it alone would never reach the screen. Children are compared recursively.
bool RegionRow::operator==(const RegionRow &other) const
{
    return kind == other.kind && title == other.title && flag == other.flag && region == other.region && nodes == other.nodes
           && highlighted == other.highlighted && expanded == other.expanded && disabled == other.disabled && children == other.children;
}

QString regionGroupCode(const QString &region) { return plainCountryCode(region); }

// Both keys are tried among the server's names before any translation. For us_east, a server name
// for us wins over a translation of us_east itself.
QString regionTitle(const RegionNaming &naming, const QString &region)
{
    const QString code = regionGroupCode(region);
    QStringList keys{region};
    if (!code.isEmpty() && code != region) keys.append(code);
    for (const QString &key : std::as_const(keys))
        if (const std::optional<QString> name = lookup(naming, key)) return *name;
    for (const QString &key : std::as_const(keys))
        if (const std::optional<QString> text = translation(naming, key)) return *text;
    return region;
}

QString groupTitle(const RegionNaming &naming, const QString &code)
{
    if (const std::optional<QString> name = lookup(naming, code)) return *name;
    return translation(naming, code).value_or(code);
}

QString nodeRowTitle(const Node &node, bool disabled)
{
    QString title;
    for (const std::optional<QString> &part : {node.name, node.id, node.ip}) {
        // An empty part counts as missing: an empty name with id n7 and provider p gives "n7 (p)",
        // and "n7 (p) (disabled)" for a disabled node.
        if (part && !part->isEmpty()) {
            title = *part;
            break;
        }
    }
    if (node.provider && !node.provider->isEmpty()) title += QStringLiteral(" (") + *node.provider + QLatin1Char(')');
    if (disabled) title += QStringLiteral(" (disabled)");
    return title;
}

QList<RegionRow> regionRows(const RegionRowsInput &input)
{
    const QList<RegionGroup> groups = groupsOf(input);
    QList<RegionRow> rows;
    for (const RegionGroup &group : groups)
        if (const std::optional<RegionRow> row = userRow(input, group)) rows.append(*row);
    if (!input.admin) return rows;
    RegionRow divider;
    divider.kind = RegionRowKind::divider;
    rows.append(divider);
    // Uses the same groups as above, so both sections list the countries in the same order; here
    // no country is left out.
    for (const RegionGroup &group : groups) rows.append(adminGroupRow(input, group));
    return rows;
}

} // namespace zatra
