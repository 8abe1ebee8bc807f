/*
 * Builds the side menu page and its tiles. The constructor lays out a scrolling column for the
 * configured groups above a fixed foot for the account tile, starts resolving the brand image in
 * the background, and then asks for the first build. Each rebuild empties both layouts and makes
 * the tiles anew from the current menus, language and account. A tap on an enabled tile leads to a
 * navigation that replaces the menu.
 */
#include "shell/side_menu.h"

#include "account/account_service.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/menu_links.h"
#include "ui/alias_assets.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/scroll_hint_view.h"
#include "ui/ui_constants.h"
#include "ui/wrap_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>

#include <cmath>

namespace zatra {
namespace {

const QString brandTemplate = QStringLiteral("assets/images/alias/{{source}}/brand{{lang}}.png");
constexpr int brandHeight = 40;
constexpr int brandMaxWidth = 240;
constexpr int closeIconSize = 24;
constexpr int tileSideMargin = 16;
constexpr int tileGap = 16;
constexpr int baseIconSize = 24;
constexpr int baseLabelSize = 20;
// The page stands over the home page in a light veil.
const QColor pageBackground(255, 255, 255, 235);

// Black at alpha 97 of 255, about 38 percent opaque.
QColor disabledColor() { return QColor(0, 0, 0, 97); }

// Rounds to the nearest pixel and cuts negative results to 0: 24 at scale 1.3 is 31.2 and gives
// 31, while a negative scale gives 0 instead of an invalid widget size.
int scaled(double size, double scale) { return std::max(0, int(std::lround(size * scale))); }

// Both parameters are taken by value so that they live in the coroutine while it waits. The done
// callback holds a bare pointer to the page, so it runs only if the label, which belongs to that
// page, still exists once the path is known.
QCoro::Task<> resolveBrand(QPointer<QLabel> target, std::function<void(const QString &)> done)
{
    const QString path = co_await resolveAliasAsset(brandTemplate);
    if (target) done(path);
}

QToolButton *closeButton()
{
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("closeMenuButton"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(IconCatalog::icon(icon_codes::close, closeIconSize, appTheme().textColor));
    button->setIconSize(QSize(closeIconSize, closeIconSize));
    return button;
}

// Turns one menu entry into a tile. An entry that does not open anything still gets a tile, but a
// disabled one in grey, whatever colour it was configured with.
SideMenuTile *entryTile(const MenuEntry &entry, const MenuLayout &layout)
{
    MenuTileLook look;
    look.icon = entry.icon;
    look.label = localeServiceOf().translate(entry.title);
    look.color = entry.opens() ? entry.color.value_or(appTheme().colors.primary) : disabledColor();
    look.iconSize = scaled(baseIconSize, layout.fontScale);
    // A size set on the entry is used as it stands; only the default is scaled. At font scale 1.2
    // the default becomes 24, while an entry that asks for 18 stays at 18.
    look.labelSize = entry.fontSize.value_or(baseLabelSize * layout.fontScale);
    look.verticalPadding = int(std::lround(layout.verticalPadding));
    auto *tile = new SideMenuTile(look);
    tile->setProperty("route", entry.route);
    tile->setEnabled(entry.opens());
    // The route is copied into the handler because the entry reference is gone by the time of a
    // tap. Navigation starts from the root context, so it does not depend on the menu page that
    // gets replaced.
    QObject::connect(tile, &TapTile::tapped, tile, [route = entry.route] {
        NavigateOptions options;
        options.replace = true;
        navigateTo(route, rootContext(), options);
    });
    return tile;
}

} // namespace

SideMenuTile::SideMenuTile(const MenuTileLook &look, QWidget *parent) : MenuTapTarget(parent)
{
    setObjectName(QStringLiteral("menuTile"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(tileSideMargin, look.verticalPadding, tileSideMargin, look.verticalPadding);
    row->setSpacing(tileGap);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("menuTileIcon"));
    icon->setFixedSize(look.iconSize, look.iconSize);
    icon->setAlignment(Qt::AlignCenter);
    // Without an icon the label stays empty but keeps its fixed size, so the texts of all tiles
    // with the same icon size start at the same place.
    if (look.icon) icon->setPixmap(iconGlyphPixmap(*look.icon, look.iconSize, look.color, layoutDirection(), devicePixelRatioF()));
    row->addWidget(icon);

    auto *label = new QLabel(look.label);
    label->setObjectName(QStringLiteral("menuTileLabel"));
    // Translated text is shown literally; markup in it is not interpreted.
    label->setTextFormat(Qt::PlainText);
    // The rounded value decides whether the text shows: 0.4 becomes 0 and hides the label, 0.5
    // becomes 1. A font is asked for only at a positive size.
    const int labelPixels = int(std::lround(look.labelSize));
    label->setVisible(labelPixels > 0);
    if (labelPixels > 0) label->setFont(appFont(labelPixels));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, look.color);
    // Disabling the tile disables its child labels too, and they then paint from this colour
    // group. The icon does not follow, as its colour is already drawn into the pixmap.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledColor());
    label->setPalette(palette);
    row->addWidget(label, 1);
}

// Draws nothing without focus. The outline is moved in by 1 because a 2 pixel pen reaches 1 pixel
// to each side; on a tile 100 wide it runs from 1 to 99 and covers exactly 0 to 100.
void MenuTapTarget::paintEvent(QPaintEvent *)
{
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), appTheme().tileRadius, appTheme().tileRadius);
    painter.strokePath(box, QPen(appTheme().colors.primary, 2));
}

// The tiles come back without a parent, so the caller must put them into a layout. The layout
// settings are read on each call, and the argument is not used.
QList<QWidget *> sideMenuTiles(QWidget *)
{
    const MenuLayout layout = MenuLayout::fromConfig();
    QList<QWidget *> tiles;
    for (const QList<MenuEntry> &group : MenuLinks::sideMenuGroups()) {
        if (group.isEmpty()) continue;
        // The gap goes in front of a group, and only once something precedes it, so empty groups
        // leave no double gap: groups of 2, 0 and 3 entries give 2 tiles, one gap and 3 tiles.
        if (!tiles.isEmpty()) {
            auto *gap = new QWidget;
            gap->setObjectName(QStringLiteral("menuGroupGap"));
            gap->setFixedHeight(int(std::lround(layout.regionMargin)));
            tiles.append(gap);
        }
        for (const MenuEntry &entry : group) tiles.append(entryTile(entry, layout));
    }
    return tiles;
}

// The widgets the base class constructor needs. They must exist before PageScaffold is
// constructed, which is why the public constructor makes them first and delegates.
struct SideMenu::Parts {
    QWidget *body = new QWidget;
    QLabel *brand = new QLabel;
    QToolButton *close = closeButton();
};

SideMenu::SideMenu(QWidget *parent) : SideMenu(Parts{}, parent) {}

SideMenu::SideMenu(Parts parts, QWidget *parent)
    : PageScaffold(parts.body, ScaffoldOptions{.titleView = parts.brand, .leading = parts.close, .background = pageBackground}, parent),
      m_brand(parts.brand)
{
    setObjectName(page_names::sideMenu);
    const MenuLayout layout = MenuLayout::fromConfig();
    m_scale = layout.fontScale;
    m_padding = int(std::lround(layout.verticalPadding));
    m_brand->setObjectName(QStringLiteral("menuBrand"));
    m_brand->setFixedHeight(brandHeight);
    m_brand->setAlignment(Qt::AlignCenter);
    // A page that stands in no navigator has nothing to pop, so the click is then ignored.
    connect(parts.close, &QToolButton::clicked, this, [this] {
        if (Navigator *navigator = Navigator::of(this)) navigator->popPage(this);
    });
    detach(resolveBrand(m_brand, [this](const QString &path) { showBrand(path); }));

    auto *column = new QWidget;
    column->setAutoFillBackground(false);
    m_tiles = new QVBoxLayout(column);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(0);
    auto *body = new QVBoxLayout(parts.body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto *scroll = new ScrollHintView(column);
    scroll->setObjectName(QStringLiteral("menuGroups"));
    // The stretch gives the scrolling groups all spare height, which keeps the divider and the
    // account tile at the foot.
    body->addWidget(scroll, 1);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(appTheme().colors.outline.name()));
    body->addWidget(divider);
    m_accountSlot = new QVBoxLayout;
    m_accountSlot->setContentsMargins(0, 0, 0, 0);
    body->addLayout(m_accountSlot);

    watchService<AccountService>();
    watchLocale();
    // Must follow the creation of m_tiles and m_accountSlot, since rebuildPage clears and fills
    // both.
    rebuildNow();
}

// An image that cannot be loaded leaves the brand label as it was.
void SideMenu::showBrand(const QString &assetPath)
{
    const QPixmap image = cachedAssetPixmap(assetPath, QSize(brandMaxWidth, brandHeight), devicePixelRatioF());
    if (!image.isNull()) m_brand->setPixmap(image);
}

void SideMenu::rebuildPage()
{
    clearLayout(m_tiles);
    for (QWidget *tile : sideMenuTiles(this)) m_tiles->addWidget(tile);
    // Takes up the height left over, so that a short menu stays at the top instead of spreading
    // out.
    m_tiles->addStretch(1);

    clearLayout(m_accountSlot);
    const AccountService *account = viewService<AccountService>(this);
    // A missing account service counts as signed out. The chosen name then gives the tile its
    // icon, its title and its route, so the three cannot disagree.
    const QString name = account && isSignedIn(*account) ? QStringLiteral("logout") : route_names::login;
    MenuTileLook look;
    look.icon = routeIcon(name);
    look.label = locale().translate(routeTitleKey(name));
    look.color = appTheme().colors.primary;
    look.iconSize = scaled(baseIconSize, m_scale);
    look.labelSize = baseLabelSize * m_scale;
    look.verticalPadding = m_padding;
    auto *tile = new SideMenuTile(look);
    tile->setObjectName(QStringLiteral("accountTile"));
    tile->setProperty("route", name);
    // Unlike the group tiles, this one navigates from the page itself.
    connect(tile, &TapTile::tapped, this, [this, name] {
        NavigateOptions options;
        options.replace = true;
        navigateTo(name, this, options);
    });
    m_accountSlot->addWidget(tile);
}

} // namespace zatra
