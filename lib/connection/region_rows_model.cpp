/*
 * Presents a nested list of rows to Qt's views without building an object per row. An index stores
 * a pointer to the row's parent, null at the top, and the row itself is looked up by number among
 * that parent's children. The way up comes from a table of places which setRows fills along with
 * the rows. Both rest on row addresses, so the rows must not change or move between two resets.
 */
#include "connection/region_rows_model.h"

namespace zatra {

QString regionRowKindName(RegionRowKind kind)
{
    switch (kind) {
    case RegionRowKind::region: return QStringLiteral("regionRow");
    case RegionRowKind::node: return QStringLiteral("nodeRow");
    case RegionRowKind::group: return QStringLiteral("groupRow");
    case RegionRowKind::adminGroup: return QStringLiteral("adminGroupRow");
    case RegionRowKind::divider: return QStringLiteral("adminDivider");
    }
    return {};
}

RegionRowsModel::RegionRowsModel(QObject *parent) : QAbstractItemModel(parent) {}

void RegionRowsModel::setRows(QList<RegionRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    // The old places point into rows that are gone. The new ones are noted after the move, when
    // the rows are where they will stay.
    m_places.clear();
    notePlaces(nullptr);
    endResetModel();
}

void RegionRowsModel::notePlaces(const RegionRow *parent)
{
    const QList<RegionRow> &rows = childrenOf(parent);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Read through a const list: non-const access could detach it and move the rows away from
        // the addresses noted here.
        const RegionRow *row = &rows.at(i);
        // A row without children is never the parent of an index, so parent() never asks for its
        // place.
        if (row->children.isEmpty()) continue;
        m_places.insert(row, Place{parent, int(i)});
        notePlaces(row);
    }
}

const RegionRow *RegionRowsModel::rowAt(const QModelIndex &index) const
{
    if (!index.isValid()) return nullptr;
    const QList<RegionRow> &rows = childrenOf(static_cast<const RegionRow *>(index.internalPointer()));
    return index.row() < rows.size() ? &rows.at(index.row()) : nullptr;
}

QModelIndex RegionRowsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0 || (parent.isValid() && parent.column() != 0)) return {};
    const RegionRow *holder = rowAt(parent);
    if (parent.isValid() && !holder) return {};
    if (row >= childrenOf(holder).size()) return {};
    // The pointer stored is the parent's, not the row's own; rowAt and parent() both rely on that.
    return createIndex(row, 0, const_cast<RegionRow *>(holder));
}

// For a node row under a group in third place at the top, the holder is that group and its place
// is {null, 2}, which gives the group's own index.
QModelIndex RegionRowsModel::parent(const QModelIndex &child) const
{
    const auto *holder = static_cast<const RegionRow *>(child.isValid() ? child.internalPointer() : nullptr);
    if (!holder) return {};
    const Place place = m_places.value(holder);
    return createIndex(place.row, 0, const_cast<RegionRow *>(place.parent));
}

int RegionRowsModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0) return 0;
    if (!parent.isValid()) return int(m_rows.size());
    const RegionRow *row = rowAt(parent);
    return row ? int(row->children.size()) : 0;
}

int RegionRowsModel::columnCount(const QModelIndex &) const { return 1; }

QVariant RegionRowsModel::data(const QModelIndex &index, int role) const
{
    const RegionRow *row = rowAt(index);
    if (!row) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return row->title;
    case KindRole: return int(row->kind);
    case KindNameRole: return regionRowKindName(row->kind);
    case RegionRole: return row->region;
    // Built from the top down: region us_east of a country us has
    // "/adminGroupRow:us:/adminGroupRow:us:us_east". Titles are left out, so expansions outlive a
    // change of language. Node rows of one region share a key, which does no harm to expansions
    // because these rows have no children.
    case KeyRole: {
        const QString parentKey = index.parent().isValid() ? index.parent().data(KeyRole).toString() : QString();
        return QString(parentKey + u'/' + regionRowKindName(row->kind) + u':' + row->flag + u':' + row->region);
    }
    default: return {};
    }
}

Qt::ItemFlags RegionRowsModel::flags(const QModelIndex &index) const
{
    const RegionRow *row = rowAt(index);
    // A divider is no stop for the keyboard.
    if (!row || row->kind == RegionRowKind::divider) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace zatra
