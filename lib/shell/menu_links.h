#pragma once

#include "shell/route_labels.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace zatra {

class AccountService;

// Remote keys of the configured menus and of their pages' layout.
namespace menu_config {
inline const QString appBarMenus = QStringLiteral("home_appbar_action_menus");
inline const QString sideMenuRegions = QStringLiteral("menu_regions");
inline const QString contactMenus = QStringLiteral("contact_menus");
inline const QString fontScale = QStringLiteral("menu_font_scale");
inline const QString verticalPadding = QStringLiteral("menu_vertical_padding");
inline const QString regionMargin = QStringLiteral("menu_region_margin");
inline const QString contactWidth = QStringLiteral("contact_menu_width");
inline const QString contactRowGap = QStringLiteral("contact_menu_vertical_padding");
} // namespace menu_config

// One entry of a configured menu: the server's object, read and checked.
struct MenuEntry {
    // As the server sent it; keys the menus do not read stay here unread.
    QJsonObject fields;
    // A route, action or alias name, or a link; a contact link name has
    // already become its configured link.
    QString route;
    // None: an empty slot.
    std::optional<IconGlyph> icon;
    // A translation key or a literal text, its placeholders filled in.
    QString title;
    std::optional<QColor> color;
    std::optional<double> fontSize;
    // A link whose opening is checked.
    bool external = false;
    // As the server sent it until the check, which makes it a boolean unless
    // the server sent something else on an entry with an icon.
    std::optional<QJsonValue> validRoute;
    // Target tags, always lists.
    std::optional<QJsonArray> include;
    std::optional<QJsonArray> exclude;
    // Never offered: no title, the menu itself, a tag or a version rules it out.
    bool excluded = false;

    // False only for an entry known not to open.
    bool opens() const;
    bool shown() const { return opens() && !excluded; }
};

// Reads one server object into an entry: route, icon, title (placeholders
// filled in now), contact link names as their configured links, colour and
// font size (a text that does not parse is dropped), and the exclusion by
// title, route, target tags and version range. Never fails.
MenuEntry normalizeMenuEntry(const QJsonObject &fields);
// Decides whether the entry opens and gives an openable link without an icon
// the link icon. None when the server's "valid_route" is no boolean on an
// entry without an icon: that fails the entry's whole list.
std::optional<MenuEntry> checkMenuEntryRoute(MenuEntry entry);

// Built and normalised at each call.
QList<MenuEntry> defaultContactMenu();
QList<QList<MenuEntry>> defaultSideMenuGroups();

// Whether one of the tags (each taken as text) fits this installation and the
// user of account, else of the root context; false for no tags.
bool anyTargetTagMatches(const QJsonArray &tags, const AccountService *account = nullptr);
// Whether an entry of the list or of any list nested in it routes to the top sites.
bool menuHasTopSites(const QJsonArray &list);

// The process's three menus. Readers take them as they stand when they build;
// nothing notifies a change. Main thread only.
struct MenuLinks {
    // The home app bar's shown entries; empty until a configuration names some.
    static QList<MenuEntry> appBarMenu();
    // Groups of included entries; an entry that does not open stays, to be shown disabled.
    static QList<QList<MenuEntry>> sideMenuGroups();
    static QList<MenuEntry> contactMenu();
};

// Replaces the three menus from the remote configuration as it stands now,
// each on its own: a list that is absent or does not read takes its default
// (none for the app bar, the checked default contact menu, the default
// groups). Done when it returns.
void loadMenusFromConfig();
// Whether the side menu's groups lead to the top-sites page.
bool sideMenuOffersTopSites();

// One icon button per app-bar entry; a press navigates from context.
QList<QWidget *> homeAppBarActions(QWidget *context);

// The layout values of the menu pages, read at each call: a value that is
// missing or no number takes its default, and one below 0 counts as 0 but for
// the contact page's row gap.
struct MenuLayout {
    double fontScale = 1;
    double verticalPadding = 6;
    double regionMargin = 16;
    double contactWidth = 120;
    double contactRowGap = 30;
    static MenuLayout fromConfig();
};

} // namespace zatra
