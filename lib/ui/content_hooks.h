#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace zatra {

// Where pages reach the app shell's content (ads, menus, notices, updates)
// before it lands; an empty hook does nothing.
struct ContentHooks {
    // Shows the overlay ad of a placement; nobody waits for it.
    std::function<void(const QString &placement)> showPlacementAd;
};

ContentHooks &contentHooks();

} // namespace zatra
