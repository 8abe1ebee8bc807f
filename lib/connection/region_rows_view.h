#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>

namespace zatra {

struct RegionRow;

// Paints a region row as its tile: the flag, the title (bold while
// highlighted, in the warning or error colour for a disabled node), a group's
// chevron, the theme's tile box and the focus ring. UI thread only.
class RegionRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // flagOf gives the flag of a region or country code, or nothing.
    explicit RegionRowDelegate(std::function<QPixmap(const QString &)> flagOf, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Where the tile of an item lies within the item's rectangle.
    static QRect tileRect(const QRect &itemRect);

private:
    void paintTile(QPainter *painter, const QRect &tile, const RegionRow &row, bool focused) const;
    void paintDivider(QPainter *painter, const QStyleOptionViewItem &option) const;

    std::function<QPixmap(const QString &)> m_flagOf;
};

// The view of a region list's rows: a tile answers a click on it, or Space
// and Enter while it is current, with tapped; Tab and the arrows walk the
// rows, and Tab from outside comes to the first (Backtab to the last), as
// it came to the first tile. A group's expansion is the view's (see QTreeView::setExpanded).
// Takes no focus from a click, as the tiles did not. UI thread only.
class RegionRowsView : public QTreeView {
    Q_OBJECT
public:
    explicit RegionRowsView(QWidget *parent = nullptr);

Q_SIGNALS:
    void tapped(const QModelIndex &index);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void drawBranches(QPainter *, const QRect &, const QModelIndex &) const override {} // the chevron is the tile's
};

} // namespace zatra
