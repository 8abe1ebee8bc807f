#pragma once

#include "shell/route_labels.h"
#include "ui/page_scaffold.h"
#include "ui/tap_tile.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace zatra {

struct MenuEntry;

struct MenuTileLook {
    std::optional<IconGlyph> icon;
    QString label;
    QColor color;
    int iconSize = 24;
    // 0 or less hides the label.
    double labelSize = 20;
    int verticalPadding = 6;
};

// A tap target of the menu pages: a tile without a box of its own (the
// entries stand on the page's background), only the focus ring.
class MenuTapTarget : public TapTile {
    Q_OBJECT
public:
    using TapTile::TapTile;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One row of the side menu: icon and label. A disabled tile shows greyed and
// does nothing when tapped.
class SideMenuTile : public MenuTapTarget {
    Q_OBJECT
public:
    explicit SideMenuTile(const MenuTileLook &look, QWidget *parent = nullptr);
};

// The group tiles of the side menu from the menus as they stand, with one
// blank gap between two groups; a tap navigates from the root context,
// replacing the menu.
QList<QWidget *> sideMenuTiles(QWidget *context);

// The page of route "menu": the brand as its title, the configured groups,
// and the sign-in or sign-out tile at its foot. Rebuilds when the account or
// the language changes.
class SideMenu : public PageScaffold {
    Q_OBJECT
public:
    explicit SideMenu(QWidget *parent = nullptr);

protected:
    void rebuildPage() override;

private:
    struct Parts;
    SideMenu(Parts parts, QWidget *parent);
    void showBrand(const QString &assetPath);

    QLabel *m_brand;
    QVBoxLayout *m_tiles;
    QVBoxLayout *m_accountSlot;
    // The account tile keeps the scale and padding of the page's creation.
    double m_scale;
    int m_padding;
};

} // namespace zatra
