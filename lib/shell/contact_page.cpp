/*
 * Builds a grid of tappable contact cells from the configured menu and replaces it whole on each
 * rebuild. The page makes the grid widget first, since both the scroll view and the wrap layout
 * need it, then starts watching the account and the language and does the first fill. A cell takes
 * its colour, text and enabled state from its menu entry when it is created, so a changed entry
 * shows only after a rebuild.
 */
#include "shell/contact_page.h"

#include "account/account_service.h"
#include "core/app/root_context.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/menu_links.h"
#include "shell/side_menu.h"
#include "ui/app_theme.h"
#include "ui/links.h"
#include "ui/scroll_hint_view.h"
#include "ui/wrap_layout.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace zatra {
namespace {

const QString contactTitleKey = QStringLiteral("contact_title");
constexpr int cellMargin = 15;
constexpr int boxSide = 65;
constexpr int boxRadius = 12;
constexpr int iconSize = 40;
constexpr int labelGap = 8;
constexpr int baseLabelSize = 16;
constexpr int trailingEmptyCells = 3;

// The rounded square of a cell: a border in the entry's colour around its icon.
class IconBox : public QWidget {
public:
    IconBox(std::optional<IconGlyph> icon, QColor color) : m_icon(icon), m_color(std::move(color))
    {
        setObjectName(QStringLiteral("contactCellBox"));
        setFixedSize(boxSide, boxSide);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        // A pen 1 wide is centred on its path, so the half-pixel inset keeps the border inside the
        // widget: the left edge at 0.5 covers 0 to 1, the right one at 64.5 covers 64 to 65.
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), boxRadius, boxRadius);
        // A cell that does not open shows greyed.
        const QColor color = isEnabled() ? m_color : QColor(0, 0, 0, 97);
        painter.strokePath(box, QPen(color, 1));
        if (!m_icon) return;
        const QPixmap glyph = iconGlyphPixmap(*m_icon, iconSize, color, layoutDirection(), devicePixelRatioF());
        // Integer division: (65 - 40) / 2 gives 12, which leaves 12 pixels before the icon and 13
        // after it.
        if (!glyph.isNull()) painter.drawPixmap(QPoint((width() - iconSize) / 2, (height() - iconSize) / 2), glyph);
    }

private:
    std::optional<IconGlyph> m_icon;
    QColor m_color;
};

// The configured width covers the content only; the margins come on top, so 79.6 rounds to 80 and
// gives a cell of 110.
int cellWidth(const MenuLayout &layout) { return int(std::lround(layout.contactWidth)) + 2 * cellMargin; }

QWidget *contactCell(const MenuEntry &entry, const MenuLayout &layout)
{
    const QColor color = entry.color.value_or(appTheme().colors.primary);
    auto *cell = new MenuTapTarget;
    cell->setObjectName(QStringLiteral("contactCell"));
    cell->setProperty("route", entry.route);
    cell->setFixedWidth(cellWidth(layout));
    auto *column = new QVBoxLayout(cell);
    column->setContentsMargins(cellMargin, cellMargin, cellMargin, cellMargin);
    column->setSpacing(labelGap);
    column->addWidget(new IconBox(entry.icon, color), 0, Qt::AlignHCenter);

    auto *label = new QLabel(localeServiceOf().translate(entry.title));
    label->setObjectName(QStringLiteral("contactCellLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    // A size that rounds to zero or less hides the label, and the font is then left alone because
    // Qt takes only pixel sizes above zero. So 0.4 hides it, while a missing size gives 16.
    const int labelPixels = int(std::lround(entry.fontSize.value_or(baseLabelSize)));
    label->setVisible(labelPixels > 0);
    if (labelPixels > 0) label->setFont(appFont(labelPixels, QFont::Bold));
    column->addWidget(label);

    cell->setEnabled(entry.opens());
    // The route is copied into the handler, which outlives the entry reference passed in here.
    QObject::connect(cell, &TapTile::tapped, cell, [route = entry.route] { navigateTo(route, rootContext()); });
    return cell;
}

} // namespace

QList<QWidget *> contactMenuCells(QWidget *)
{
    const MenuLayout layout = MenuLayout::fromConfig();
    QList<QWidget *> cells;
    for (const MenuEntry &entry : MenuLinks::contactMenu()) cells.append(contactCell(entry, layout));
    // With four columns and five entries the last row holds one cell, and these three fill it up.
    // Their height of 0 keeps them from making a row taller.
    for (int i = 0; i < trailingEmptyCells; ++i) {
        auto *empty = new QWidget;
        empty->setObjectName(QStringLiteral("contactEmptyCell"));
        empty->setFixedSize(cellWidth(layout), 0);
        cells.append(empty);
    }
    return cells;
}

ContactPage::ContactPage(QWidget *parent) : ContactPage(new QWidget, parent) {}

ContactPage::ContactPage(QWidget *grid, QWidget *parent)
    : PageScaffold(new ScrollHintView(grid), ScaffoldOptions{.title = QString()}, parent), m_cells(new WrapLayout(0, grid))
{
    setObjectName(page_names::contactPage);
    grid->setAutoFillBackground(false);
    body()->setObjectName(QStringLiteral("contactGrid"));
    watchService<AccountService>();
    watchLocale();
    rebuildNow();
}

void ContactPage::rebuildPage()
{
    setTitle(locale().translate(contactTitleKey));
    // The old cells must go first, or each rebuild would add the whole menu again below them.
    clearLayout(m_cells);
    m_cells->setRowGap(int(std::lround(MenuLayout::fromConfig().contactRowGap)));
    for (QWidget *cell : contactMenuCells(this)) m_cells->addWidget(cell);
}

} // namespace zatra
