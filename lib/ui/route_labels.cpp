/*
 * Maps route names to title keys and icons, and draws those icons for the reading direction.
 * routeTitleKey and routeIcon look a name up in one static table; a name not found there is its
 * own title key, and may still give an icon if it reads as a number. parseWholeNumber does that
 * reading, and routeIconPixmap turns the resulting icon into a pixmap.
 */
#include "ui/route_labels.h"

#include "ui/icon_catalog.h"
#include "ui/ui_constants.h"

#include <QHash>
#include <QTransform>

#include <QList>
#include <QStringList>

namespace zatra {
namespace {

struct RouteLabel {
    // None: the name is its own title key.
    const char *titleKey;
    RouteIcon icon;
};

// Spellings that share one label.
struct RouteRow {
    QStringList names;
    RouteLabel label;
};

// Built at the first call and kept for the life of the program, so iterators from separate calls
// can be compared. Lookup is case-sensitive, which is why the spellings are listed one by one.
const QHash<QString, RouteLabel> &routeLabels()
{
    using namespace icon_codes;
    static const QHash<QString, RouteLabel> table = [] {
        const QList<RouteRow> rows{
            {{"nodes", "nodesRegular", "nodesVip", "nodesregular", "nodesvip", "nodes-regular", "nodes-vip"}, {"menu_nodes", {location}}},
            {{"country"}, {"menu_country", {location}}},
            {{"menu"}, {"menu_menu", {routeMenu, true}}},
            {{"account"}, {"menu_account", {account}}},
            {{"share"}, {"menu_share", {routeShare, true}}},
            {{"shareHistory", "sharehistory", "share-history"}, {"menu_history", {shareHistory}}},
            {{"refer"}, {"computer_refer_mobile", {refer}}},
            {{"contact"}, {"menu_contact", {contact}}},
            {{"liveChat", "livechat", "live-chat"}, {"online_support", {contact}}},
            {{"faq"}, {"menu_faq", {faq}}},
            {{"topSites", "topsites", "top-sites"}, {"menu_top_sites", {topSites}}},
            {{"setting"}, {"menu_settings", {settings}}},
            {{"languages"}, {"menu_language", {languages}}},
            {{"unbind"}, {"menu_device_unbind", {unbind}}},
            {{"about"}, {"menu_about", {infoOutline}}},
            {{"notice"}, {"notice_contact_title", {notice}}},
            // Only this form of the repair has a label.
            {{"repairNetwork"}, {"repair_network", {repairNetwork}}},
            {{"repairnetwork", "repair-network"}, {nullptr, {repairNetwork}}},
            {{"telegram"}, {"contact_telegram", {telegram}}},
            {{"telegramGroup", "telegramgroup", "telegram-group"}, {"contact_telegram_group", {telegram}}},
            {{"website"}, {"contact_website", {website}}},
            {{"backupDomain", "backupdomain", "backup-domain"}, {"backup_domain", {backupDomain}}},
            {{"featureRequest", "featurerequest", "feature-request"}, {"menu_feature_request", {featureRequest}}},
            {{"bugReport", "bugreport", "bug-report"}, {"menu_bug_report", {bugReport}}},
            {{"logout"}, {nullptr, {routeLogout}}},
            {{"login"}, {nullptr, {routeLogin}}},
        };
        // Flattened to one entry per spelling. A name listed twice would take the label of the
        // later row.
        QHash<QString, RouteLabel> out;
        for (const RouteRow &row : rows)
            for (const QString &name : row.names) out.insert(name, row.label);
        return out;
    }();
    return table;
}

// Accepts ASCII digits, plus a to f in either case for base 16. Digits of other scripts and an
// empty text fail.
bool allDigits(QStringView digits, int base)
{
    if (digits.isEmpty()) return false;
    for (const QChar c : digits) {
        const bool decimal = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const QChar lower = c.toLower();
        const bool hex = lower >= QLatin1Char('a') && lower <= QLatin1Char('f');
        if (!decimal && !(base == 16 && hex)) return false;
    }
    return true;
}

} // namespace

QString routeTitleKey(const QString &name)
{
    const auto found = routeLabels().constFind(name);
    // nodesVip gives menu_nodes, while logout, which has no key, and an unknown name come back
    // unchanged.
    if (found == routeLabels().constEnd() || !found->titleKey) return name;
    return QLatin1String(found->titleKey);
}

std::optional<RouteIcon> routeIcon(const QString &name)
{
    // The table goes first; a name such as 0x41 is then read as code point 65.
    if (const auto found = routeLabels().constFind(name); found != routeLabels().constEnd()) return found->icon;
    const std::optional<qint64> number = parseWholeNumber(name);
    // Beyond Unicode there is no glyph to name.
    if (!number || *number < 0 || *number > 0x10FFFF) return std::nullopt;
    return RouteIcon{uint(*number)};
}

// Reads an optional sign, then decimal digits or 0x and hex digits, with spaces around them
// allowed: " -0x1F " gives -31. A leading zero does not mean octal, so 010 is 10.
std::optional<qint64> parseWholeNumber(const QString &text)
{
    QStringView rest = QStringView(text).trimmed();
    bool negative = false;
    if (rest.startsWith(QLatin1Char('+')) || rest.startsWith(QLatin1Char('-'))) {
        negative = rest.front() == QLatin1Char('-');
        rest = rest.mid(1);
    }
    int base = 10;
    if (rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        rest = rest.mid(2);
    }
    // toLongLong takes a sign of its own, so +-5 would pass without this check. A bare 0x leaves
    // nothing and fails too.
    if (!allDigits(rest, base)) return std::nullopt;
    bool ok = false;
    const qint64 value = rest.toLongLong(&ok, base);
    // Too large for 64 bits. The sign is applied afterwards, so the lowest qint64 is refused as
    // well, and negating the value cannot overflow.
    if (!ok) return std::nullopt;
    return negative ? -value : value;
}

QPixmap routeIconPixmap(const RouteIcon &icon, int pixelSize, const QColor &color, Qt::LayoutDirection direction, qreal devicePixelRatio)
{
    const QPixmap drawn = IconCatalog::pixmap(icon.codePoint, pixelSize, color, devicePixelRatio);
    if (drawn.isNull() || !icon.mirrored || direction != Qt::RightToLeft) return drawn;
    QPixmap mirrored = drawn.transformed(QTransform::fromScale(-1, 1));
    // The flipped copy needs the same ratio: at 2, a copy left at 1 would be drawn twice as large.
    mirrored.setDevicePixelRatio(devicePixelRatio);
    return mirrored;
}

} // namespace zatra
