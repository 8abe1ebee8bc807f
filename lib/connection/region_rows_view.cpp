/*
 * Draws the rows as tiles and turns mouse and keyboard input into one tapped signal. The delegate
 * reads the whole RegionRow from the model instead of single roles and paints it without the
 * style's item drawing. The view does not act on a tap itself: whoever receives tapped decides
 * whether to expand the row or start a test. Painting and hit testing share tileRect, so the area
 * that reacts is the tile that is seen.
 */
#include "connection/region_rows_view.h"

#include "connection/region_rows_model.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/ui_constants.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace zatra {
namespace {

// Has to match the width RegionList scales flags to, since the title starts after this width
// rather than after the pixmap's own.
constexpr int flagWidth = 30;
constexpr int tileHeight = 48;
// Between two tiles, below each.
constexpr int rowGap = 8;
constexpr int sideMargin = 16;
constexpr int tilePadding = 12;
constexpr int tileSpacing = 12;
constexpr int titleSize = 15;
constexpr int iconSize = 20;
constexpr int dividerHeight = 3;

QColor titleColor(const RegionRow &row)
{
    if (!row.disabled) return appTheme().textColor;
    return row.highlighted ? appTheme().warning : appTheme().colors.error;
}

bool hasChevron(const RegionRow &row) { return row.kind == RegionRowKind::group || row.kind == RegionRowKind::adminGroup; }

// Null for an invalid index or one of another model, which callers have to allow for.
const RegionRow *rowOf(const QModelIndex &index)
{
    const auto *model = qobject_cast<const RegionRowsModel *>(index.model());
    return model ? model->rowAt(index) : nullptr;
}

} // namespace

RegionRowDelegate::RegionRowDelegate(std::function<QPixmap(const QString &)> flagOf, QObject *parent)
    : QStyledItemDelegate(parent), m_flagOf(std::move(flagOf))
{}

// An item 400 wide and 56 high holds a tile 368 wide and 48 high; the margins at both sides and
// the gap below belong to the item but not to the tile.
QRect RegionRowDelegate::tileRect(const QRect &itemRect)
{
    return QRect(itemRect.left() + sideMargin, itemRect.top(), itemRect.width() - 2 * sideMargin, tileHeight);
}

QSize RegionRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const RegionRow *row = rowOf(index);
    const bool divider = row && row->kind == RegionRowKind::divider;
    // A tile's item is 48 + 8 = 56 high, a divider's 3 + 8 = 11, so row heights are not uniform.
    return QSize(0, (divider ? dividerHeight : tileHeight) + rowGap);
}

void RegionRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const RegionRow *row = rowOf(index);
    if (!row) return;
    if (row->kind == RegionRowKind::divider) {
        paintDivider(painter, option);
        return;
    }
    const QRect tile = tileRect(option.rect);
    // Font, pen and render hints are changed from here on; the restore at the end keeps them from
    // reaching the next item.
    painter->save();
    paintTile(painter, tile, *row, option.state & QStyle::State_HasFocus);
    QRect content = tile.adjusted(tilePadding, 0, -tilePadding, 0);
    if (const QPixmap flag = m_flagOf(row->flag); !flag.isNull()) {
        const QSizeF size = flag.deviceIndependentSize();
        const QPointF at(content.left(), content.top() + (content.height() - size.height()) / 2);
        painter->drawPixmap(at, flag);
    }
    // Moved on even when there is no flag, so titles line up and do not jump when a flag arrives
    // later.
    content.setLeft(content.left() + flagWidth + tileSpacing);
    if (hasChevron(*row)) {
        const qreal ratio = painter->device()->devicePixelRatioF();
        QPixmap chevron = IconCatalog::pixmap(icon_codes::chevronRight, iconSize, appTheme().textColor, ratio);
        // An open row's chevron is turned a quarter clockwise, to point down.
        if (option.state & QStyle::State_Open) chevron = chevron.transformed(QTransform().rotate(90));
        // Set after the turn, so that the size below is in layout units and not in device pixels.
        chevron.setDevicePixelRatio(ratio);
        const QSizeF size = chevron.deviceIndependentSize();
        // QRect::right() is the last pixel inside the rectangle, hence the 1 added to reach its
        // edge.
        painter->drawPixmap(QPointF(content.right() + 1 - size.width(), content.top() + (content.height() - size.height()) / 2), chevron);
        // Takes the chevron's room from the title. In a tile 368 wide, 344 remain inside the
        // padding, 302 after the flag and 270 after a chevron 20 wide.
        content.setRight(content.right() - int(size.width()) - tileSpacing);
    }
    const QFont font = appFont(titleSize, row->highlighted ? QFont::Bold : QFont::Normal);
    painter->setFont(font);
    painter->setPen(titleColor(*row));
    // Measured with the font it is drawn in; a highlighted title is bold and would otherwise be
    // cut at the wrong width.
    const QString title = QFontMetrics(font).elidedText(row->title, Qt::ElideRight, content.width());
    painter->drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    painter->restore();
}

// The tile's box; a highlighted one in the theme's container colour.
void RegionRowDelegate::paintTile(QPainter *painter, const QRect &tile, const RegionRow &row, bool focused) const
{
    const AppTheme &theme = appTheme();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    if (row.highlighted) {
        // A pen is centred on its path, so an outline 2 wide reaches 1 beyond it; the inset of 1
        // keeps it within the tile.
        box.addRoundedRect(QRectF(tile).adjusted(1, 1, -1, -1), theme.tileRadius, theme.tileRadius);
        painter->fillPath(box, theme.colors.primaryContainer);
        painter->strokePath(box, QPen(theme.colors.primary, focused ? 2 : 1));
        return;
    }
    box.addRoundedRect(QRectF(tile), theme.tileRadius, theme.tileRadius);
    painter->fillPath(box, theme.tileBackground);
    if (focused) painter->strokePath(box, QPen(theme.colors.primary, 2));
}

void RegionRowDelegate::paintDivider(QPainter *painter, const QStyleOptionViewItem &option) const
{
    // Half of 3, rounded down, is 1: the line takes the middle pixel of the divider's band.
    const QRect line(option.rect.left() + sideMargin, option.rect.top() + dividerHeight / 2, option.rect.width() - 2 * sideMargin, 1);
    // The view's own colours: a divider is no item the user can pick, which its option's palette would grey.
    const QPalette palette = option.widget ? option.widget->palette() : option.palette;
    painter->fillRect(line, palette.color(QPalette::WindowText));
}

RegionRowsView::RegionRowsView(QWidget *parent) : QTreeView(parent)
{
    setHeaderHidden(true);
    setRootIsDecorated(false);
    // Child rows stand this much further in per level, which narrows their tiles by the same
    // amount.
    setIndentation(sideMargin);
    setItemsExpandable(false); // a tap expands, as the tile's did; no double click on top
    setExpandsOnDoubleClick(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    // The scroll bar's value is then in pixels, so RegionList can put back an exact position, even
    // halfway through a tile.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setTabKeyNavigation(true);
    // A click gives no focus, so the focus outline shows only for those who come by keyboard.
    setFocusPolicy(Qt::TabFocus);
    viewport()->setCursor(Qt::PointingHandCursor);
    // The page's colour behind the tiles, not a list's base.
    viewport()->setBackgroundRole(QPalette::Window);
}

void RegionRowsView::focusInEvent(QFocusEvent *event)
{
    // Tabbing in starts at the first row and tabbing backwards at the last. With other reasons,
    // such as the window becoming active again, the current row stays.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        const CursorAction to = event->reason() == Qt::TabFocusReason ? MoveHome : MoveEnd;
        setCurrentIndex(moveCursor(to, Qt::NoModifier));
    }
    QTreeView::focusInEvent(event);
}

void RegionRowsView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // With no current row these keys go on to the base class like the rest.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && currentIndex().isValid()) {
        Q_EMIT tapped(currentIndex());
        return;
    }
    QTreeView::keyPressEvent(event);
}

void RegionRowsView::mouseReleaseEvent(QMouseEvent *event)
{
    QTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // The flag check keeps dividers out and the tile check the margins and the gap: 50 pixels
    // below an item's top is inside its 56 but past the tile's 48, so nothing is tapped.
    if (index.isValid() && (index.flags() & Qt::ItemIsEnabled) && RegionRowDelegate::tileRect(visualRect(index)).contains(at))
        Q_EMIT tapped(index);
}

} // namespace zatra
