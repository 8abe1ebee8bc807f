#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

#include <optional>

namespace zatra {

// Material Icons code points of the menus' route names.
namespace icon_codes {
inline constexpr uint account = 0xE042;
inline constexpr uint topSites = 0xE08F;
inline constexpr uint bugReport = 0xE115;
inline constexpr uint repairNetwork = 0xE2F2;
inline constexpr uint languages = 0xE366;
inline constexpr uint featureRequest = 0xE37B;
inline constexpr uint notice = 0xE450;
inline constexpr uint contact = 0xE4A9;
inline constexpr uint settings = 0xE581;
inline constexpr uint refer = 0xE5C6;
inline constexpr uint website = 0xE6DD;
inline constexpr uint shareHistory = 0xEF7A;
inline constexpr uint faq = 0xF0B0;
inline constexpr uint unbind = 0xF6A8;
inline constexpr uint backupDomain = 0xF6DF;
// What a menu entry that opens a link outside the app shows.
inline constexpr uint link = 0xF85A;
inline constexpr uint routeLogout = 0xF88B;
inline constexpr uint telegram = 0xF0586;
} // namespace icon_codes

// An icon a menu names: a Material Icons code point, which IconCatalog may
// not be able to draw (it then draws an empty slot).
struct RouteIcon {
    uint codePoint = 0;
    // Drawn mirrored in right-to-left text.
    bool mirrored = false;
    bool operator==(const RouteIcon &) const = default;
};

// The menu label key of a route name; any other name is its own key.
QString routeTitleKey(const QString &name);
// The icon of a route name; else the name read as an integer code point;
// else none.
std::optional<RouteIcon> routeIcon(const QString &name);

// A whole number as the server writes one: an optional sign, then decimal
// digits or "0x" and hexadecimal digits, blanks around it allowed. None for
// anything else, and for a number beyond 64 bits.
std::optional<qint64> parseWholeNumber(const QString &text);

// The icon at that size and colour, mirrored when it asks to be in right-to-left
// text; a null pixmap for a size of 0 or less or a code point IconCatalog lacks.
QPixmap routeIconPixmap(const RouteIcon &icon, int pixelSize, const QColor &color, Qt::LayoutDirection direction,
                        qreal devicePixelRatio = 1.0);

} // namespace zatra
