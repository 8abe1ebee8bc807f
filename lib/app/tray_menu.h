#pragma once

#include "tray/tray_icon.h"

#include <QList>
#include <QString>

#include <functional>

namespace zatra {

class LocaleService;
class NodeService;

// One item of the tray menu. A separator is disabled and has neither label nor action.
struct TrayMenuItem {
    enum class Kind { normal, separator };
    Kind kind = Kind::normal;
    QString label;
    bool disabled = false;
    std::function<void()> action;
    // Unique within one menu: what a click is matched by.
    QString key;
};
using TrayMenu = QList<TrayMenuItem>;

// What the menu's items do.
struct TrayMenuActions {
    std::function<void()> show;
    std::function<void()> hide;
    std::function<void()> quit;
};

// What the menu shows.
struct TrayMenuState {
    bool connected = false;
    QString regionName;
    bool windowVisible = false;
};

// The menu of start-up, in fixed English until the first rebuild: "Hide", a separator, "Quit".
TrayMenu firstTrayMenu(const TrayMenuActions &actions);
// The status (disabled), a separator, show, hide while the window is visible,
// a separator and quit, in the locale's language.
TrayMenu trayMenu(const LocaleService &locale, const TrayMenuState &state, const TrayMenuActions &actions);
// The selection's region as named by the server, else by the app's
// translations (the whole code, then the bare country code), else the code
// itself; empty without a selected region.
QString trayRegionName(const NodeService &nodes, const LocaleService &locale);

// What the tray is handed: the items without their actions.
QList<platform::TrayMenuItem> trayItemsOf(const TrayMenu &menu);
// The item of menu with key; none when no item has it.
const TrayMenuItem *trayItemWithKey(const TrayMenu &menu, const QString &key);

} // namespace zatra
