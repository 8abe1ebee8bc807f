#pragma once

#include "ui/icon_catalog.h"

#include <QString>

#include <optional>

namespace zatra {

// The menu label key of a route name; any other name is its own key.
QString routeTitleKey(const QString &name);
// The icon of a route name; else the name read as an integer code point;
// else none.
std::optional<IconGlyph> routeIcon(const QString &name);

} // namespace zatra
