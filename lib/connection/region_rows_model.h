#pragma once

#include "connection/region_rows.h"

#include <QAbstractItemModel>
#include <QHash>

namespace zatra {

// The rows of a region list as a tree for a view, so that only the rows on
// screen cost anything: a group row's children are its children here. One
// column. The rows stay as given until the next setRows. UI thread only.
class RegionRowsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1, // the RegionRowKind, as an int
        KindNameRole,                // "regionRow", "nodeRow", "groupRow", "adminGroupRow", "adminDivider"
        RegionRole,                  // the row's region
        KeyRole,                     // the row's place, the same across lists of the same rows
    };

    explicit RegionRowsModel(QObject *parent = nullptr);

    // Replaces every row (a model reset).
    void setRows(QList<RegionRow> rows);
    // The row at index; null for an invalid index.
    const RegionRow *rowAt(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    // Where a row with children sits: its parent (null at the top) and its place there.
    struct Place {
        const RegionRow *parent = nullptr;
        int row = 0;
    };
    const QList<RegionRow> &childrenOf(const RegionRow *parent) const { return parent ? parent->children : m_rows; }
    void notePlaces(const RegionRow *parent);

    // Never changed in place: the places point into it.
    QList<RegionRow> m_rows;
    QHash<const RegionRow *, Place> m_places;
};

// The object name a row of that kind had as a widget, and its role's value.
QString regionRowKindName(RegionRowKind kind);

} // namespace zatra
