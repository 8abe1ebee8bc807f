/*
 * Maps a route name to its menu title key and icon through one table shared by both lookups. The
 * table is written as rows of spellings with a common label and flattened into a hash on first
 * use. Names outside it fall back differently: the title lookup returns the name itself, while the
 * icon lookup tries to read it as a code point.
 */
#include "shell/route_labels.h"

#include "ui/ui_constants.h"
#include "ui/whole_number.h"

#include <QHash>

#include <QList>
#include <QStringList>

namespace zatra {
namespace {

struct RouteLabel {
    // None: the name is its own title key.
    const char *titleKey;
    IconGlyph icon;
};

struct RouteRow {
    QStringList names;
    RouteLabel label;
};

// Built once, on the first call, and kept until the program ends, so iterators and references into
// it stay valid between calls.
const QHash<QString, RouteLabel> &routeLabels()
{
    using namespace icon_codes;
    static const QHash<QString, RouteLabel> table = [] {
        const QList<RouteRow> rows{
            {{"nodes", "nodesRegular", "nodesVip", "nodesregular", "nodesvip", "nodes-regular", "nodes-vip"}, {"menu_nodes", {location}}},
            {{"country"}, {"menu_country", {location}}},
            {{"menu"}, {"menu_menu", {routeMenu, true}}},
            {{"account"}, {"menu_account", {accountCircle}}},
            {{"share"}, {"menu_share", {routeShare, true}}},
            {{"shareHistory", "sharehistory", "share-history"}, {"menu_history", {history}}},
            {{"refer"}, {"computer_refer_mobile", {smartphone}}},
            {{"contact"}, {"menu_contact", {supportAgent}}},
            {{"liveChat", "livechat", "live-chat"}, {"online_support", {supportAgent}}},
            {{"faq"}, {"menu_faq", {helpOutline}}},
            {{"topSites", "topsites", "top-sites"}, {"menu_top_sites", {apps}}},
            {{"setting"}, {"menu_settings", {settings}}},
            {{"languages"}, {"menu_language", {translate}}},
            {{"unbind"}, {"menu_device_unbind", {phonelinkErase}}},
            {{"about"}, {"menu_about", {infoOutline}}},
            {{"notice"}, {"notice_contact_title", {campaign}}},
            // Only this form of the repair has a label.
            {{"repairNetwork"}, {"repair_network", {build}}},
            {{"repairnetwork", "repair-network"}, {nullptr, {build}}},
            {{"telegram"}, {"contact_telegram", {send}}},
            {{"telegramGroup", "telegramgroup", "telegram-group"}, {"contact_telegram_group", {send}}},
            {{"website"}, {"contact_website", {language}}},
            {{"backupDomain", "backupdomain", "backup-domain"}, {"backup_domain", {dns}}},
            {{"featureRequest", "featurerequest", "feature-request"}, {"menu_feature_request", {lightbulb}}},
            {{"bugReport", "bugreport", "bug-report"}, {"menu_bug_report", {bugReport}}},
            {{"logout"}, {nullptr, {logout}}},
            {{"login"}, {nullptr, {routeLogin}}},
        };
        QHash<QString, RouteLabel> out;
        // One entry per spelling: the first row alone gives seven. Lookups are case-sensitive,
        // hence the separate spellings, and insert would let a later row replace an earlier one
        // with the same name.
        for (const RouteRow &row : rows)
            for (const QString &name : row.names) out.insert(name, row.label);
        return out;
    }();
    return table;
}

} // namespace

QString routeTitleKey(const QString &name)
{
    const auto found = routeLabels().constFind(name);
    // The end check must come first, since found cannot be dereferenced there. "faq" gives
    // "menu_faq", while "logout", which has a row but no key, gives "logout".
    if (found == routeLabels().constEnd() || !found->titleKey) return name;
    return QLatin1String(found->titleKey);
}

std::optional<IconGlyph> routeIcon(const QString &name)
{
    if (const auto found = routeLabels().constFind(name); found != routeLabels().constEnd()) return found->icon;
    const std::optional<qint64> number = parseWholeNumber(name);
    // Beyond Unicode there is no glyph to name.
    if (!number || *number < 0 || *number > 0x10FFFF) return std::nullopt;
    // The cast loses nothing after the range check: "1114111" is the last number accepted, and
    // "-5" has already given none.
    return IconGlyph{uint(*number)};
}

} // namespace zatra
