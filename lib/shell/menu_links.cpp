/*
 * Turns remote configuration into the app bar, side and contact menus and builds the app bar's
 * buttons from them. Each JSON object is first normalised into an entry, then has its route
 * checked, then is filtered; a check that fails rejects the whole list, and the loader falls back
 * to defaults or to nothing. The results sit in one shared set of lists that loadMenusFromConfig
 * replaces and the MenuLinks getters copy from. Before that first load the getters give built-in
 * side and contact menus and an empty app bar.
 */
#include "shell/menu_links.h"

#include "account/account_service.h"
#include "core/app/app_context.h"
#include "core/config/remote_config.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "ui/app_theme.h"
#include "ui/links.h"
#include "ui/ui_constants.h"
#include "ui/whole_number.h"

#include <QHash>
#include <QIcon>
#include <QJsonDocument>
#include <QPointer>
#include <QToolButton>

#include <algorithm>

#include <cmath>

namespace zatra {
namespace {

const QString routeKey = QStringLiteral("route");
const QString iconKey = QStringLiteral("icon");
const QString titleKey = QStringLiteral("title");
const QString colorKey = QStringLiteral("color");
const QString fontSizeKey = QStringLiteral("font_size");
const QString externalKey = QStringLiteral("external");
const QString validRouteKey = QStringLiteral("valid_route");
const QString includeKey = QStringLiteral("include");
const QString excludeKey = QStringLiteral("exclude");
const QString minVersionKey = QStringLiteral("min_version");
const QString maxVersionKey = QStringLiteral("max_version");

constexpr int appBarIconSize = 24;
constexpr int appBarButtonSide = 40;

// The text a value stands for: numbers as written (whole ones without a
// fraction), booleans as "true" or "false", lists and maps as compact JSON.
QString textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Below 2^53 a whole double converts to an integer exactly, so 14.0 gives "14". Fractions
        // and larger numbers take the shortest form that reads back the same, as 0.5 gives "0.5".
        if (std::trunc(number) == number && std::abs(number) < 9007199254740992.0) return QString::number(qint64(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Null and undefined give an empty text, so callers that must tell them from "" use
    // presentText.
    default: return {};
    }
}

// A key with a null value counts as absent.
std::optional<QString> presentText(const QJsonObject &fields, const QString &key)
{
    const QJsonValue value = fields.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return textOf(value);
}

// The remote key that holds a contact link name's link (letter case counts).
std::optional<QString> contactLinkKey(const QString &route)
{
    struct Row {
        QStringList names;
        QString key;
    };
    // Built at the first call and kept. Several spellings share a key: "liveChat", "livechat" and
    // "live-chat" all lead to "live_chat_link", while "LiveChat" finds nothing.
    static const QHash<QString, QString> keys = [] {
        const QList<Row> rows{
            {{"liveChat", "livechat", "live-chat"}, "live_chat_link"},
            {{"telegram"}, "contact_telegram"},
            {{"telegramGroup", "telegramgroup", "telegram-group"}, "contact_telegram_group"},
            {{"website"}, "contact_website"},
            {{"featureRequest", "featurerequest", "feature-request"}, "feature_request_link"},
            {{"bugReport", "bugreport", "bug-report"}, "bug_report_link"},
        };
        QHash<QString, QString> out;
        for (const Row &row : rows)
            for (const QString &name : row.names) out.insert(name, row.key);
        return out;
    }();
    const auto found = keys.constFind(route);
    if (found == keys.constEnd()) return std::nullopt;
    return *found;
}

std::optional<QColor> colorOf(const QString &text)
{
    const std::optional<qint64> value = parseWholeNumber(text);
    // The low 32 bits as ARGB: without an alpha byte the colour is transparent.
    if (!value) return std::nullopt;
    // 4294901760 is 0xFFFF0000 and gives opaque red; 16711680 is 0x00FF0000, the same red but
    // fully transparent. The unsigned cast makes a negative value wrap, so -1 becomes opaque
    // white.
    return QColor::fromRgba(QRgb(quint32(quint64(*value) & 0xFFFFFFFFu)));
}

std::optional<double> realOf(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A single value counts as a list of one, so "a" and ["a"] mean the same. Presence is what matters
// here: a key with a null value gives a list holding that null, not an absent list.
std::optional<QJsonArray> tagsOf(const QJsonObject &fields, const QString &key)
{
    if (!fields.contains(key)) return std::nullopt;
    const QJsonValue value = fields.value(key);
    return value.isArray() ? value.toArray() : QJsonArray{value};
}

// Needs title, route and both tag lists filled in, so normalizeMenuEntry calls it last. An entry
// that leads to the menu itself is left out as well.
bool excludedEntry(const MenuEntry &entry)
{
    if (entry.title.isEmpty() || entry.route == route_names::menu) return true;
    if (entry.exclude && anyTargetTagMatches(*entry.exclude)) return true;
    // Exclude is tested first and wins over include. An absent include list admits everyone, but
    // an empty one matches no tag and so hides the entry.
    if (entry.include && !anyTargetTagMatches(*entry.include)) return true;
    return outsideVersionRange(presentText(entry.fields, maxVersionKey), presentText(entry.fields, minVersionKey));
}

// The JSON list the remote value holds; none when it is no JSON or no list.
std::optional<QJsonArray> jsonList(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    return document.array();
}

// All or nothing: one entry that fails its check discards the others too, which lets the loaders
// tell a bad list from an empty one.
std::optional<QList<MenuEntry>> checkedEntries(const QList<MenuEntry> &entries)
{
    QList<MenuEntry> checked;
    for (const MenuEntry &entry : entries) {
        std::optional<MenuEntry> done = checkMenuEntryRoute(entry);
        if (!done) return std::nullopt;
        checked.append(std::move(*done));
    }
    return checked;
}

// The list's JSON objects, normalised and checked; other items are skipped.
std::optional<QList<MenuEntry>> checkedEntries(const QJsonArray &items)
{
    QList<MenuEntry> entries;
    for (const QJsonValue &item : items)
        if (item.isObject()) entries.append(normalizeMenuEntry(item.toObject()));
    return checkedEntries(entries);
}

QList<MenuEntry> shownOf(const QList<MenuEntry> &entries)
{
    QList<MenuEntry> shown;
    for (const MenuEntry &entry : entries)
        if (entry.shown()) shown.append(entry);
    return shown;
}

// Built-in routes pass through the same normalisation as configured ones, so they get their icons,
// titles and contact links in the same way.
QList<MenuEntry> entriesOf(const QStringList &routes)
{
    QList<MenuEntry> entries;
    for (const QString &route : routes) entries.append(normalizeMenuEntry({{routeKey, route}}));
    return entries;
}

// The app bar has no built-in menu: a missing value, broken JSON or a failed check all leave it
// empty.
QList<MenuEntry> loadAppBarMenu(const std::optional<QString> &value)
{
    if (!value) return {};
    const std::optional<QJsonArray> list = jsonList(*value);
    const std::optional<QList<MenuEntry>> entries = list ? checkedEntries(*list) : std::nullopt;
    return entries ? shownOf(*entries) : QList<MenuEntry>{};
}

QList<MenuEntry> loadContactMenu(const std::optional<QString> &value)
{
    const std::optional<QJsonArray> list = value ? jsonList(*value) : std::nullopt;
    std::optional<QList<MenuEntry>> entries = list ? checkedEntries(*list) : std::nullopt;
    // Only a missing or rejected list brings in the defaults. A configured "[]" is valid and
    // leaves the contact menu empty.
    if (!entries) entries = checkedEntries(defaultContactMenu());
    return shownOf(entries.value_or(QList<MenuEntry>{}));
}

// Expects a list of lists. A group that is no list counts as empty and is dropped, as is one whose
// entries are all excluded, but a single failed check replaces every group with the defaults.
QList<QList<MenuEntry>> loadSideMenuGroups(const std::optional<QString> &value)
{
    const std::optional<QJsonArray> list = value ? jsonList(*value) : std::nullopt;
    if (!list) return defaultSideMenuGroups();
    QList<QList<MenuEntry>> groups;
    for (const QJsonValue &group : *list) {
        const std::optional<QList<MenuEntry>> entries = checkedEntries(group.isArray() ? group.toArray() : QJsonArray{});
        if (!entries) return defaultSideMenuGroups();
        QList<MenuEntry> included;
        // Tests the excluded flag alone, not shown() as the other two menus do.
        for (const MenuEntry &entry : *entries)
            if (!entry.excluded) included.append(entry);
        if (!included.isEmpty()) groups.append(included);
    }
    return groups;
}

struct MenuLists {
    QList<MenuEntry> appBar;
    // Built at first use.
    std::optional<QList<QList<MenuEntry>>> sideGroups;
    std::optional<QList<MenuEntry>> contact;
};

// The one set of lists, created at the first call. It is returned by reference so that the loader
// and the getters work on the same object.
MenuLists &menuLists()
{
    static MenuLists lists;
    return lists;
}

// A missing value and a text that is no finite number both give the fallback.
double layoutValue(const QString &key, double fallback)
{
    const std::optional<QString> text = appConfig().remoteConfig.value(key);
    return text ? realOf(*text).value_or(fallback) : fallback;
}

} // namespace

// Only an explicit false closes an entry; an absent or non-boolean value leaves it open.
bool MenuEntry::opens() const { return !validRoute || !validRoute->isBool() || validRoute->toBool(); }

MenuEntry normalizeMenuEntry(const QJsonObject &fields)
{
    MenuEntry entry;
    entry.fields = fields;
    entry.route = presentText(fields, routeKey).value_or(QString());

    const std::optional<QString> namedIcon = fields.contains(iconKey) ? std::optional(textOf(fields.value(iconKey))) : std::nullopt;
    entry.icon = routeIcon(namedIcon.value_or(entry.route));
    // An icon name that is not known, or a null one, falls back to the route's icon. When that is
    // missing too, checkMenuEntryRoute deals with the entry.
    if (namedIcon && !entry.icon) entry.icon = routeIcon(entry.route);

    const QString title = fields.contains(titleKey) ? textOf(fields.value(titleKey)) : routeTitleKey(entry.route);
    entry.title = expandTemplate(title);

    // Must follow the icon and title lookups, which go by the short name. Here "telegram" is
    // replaced by the link stored under "contact_telegram"; without such a value the name stays as
    // the route. Either way the entry counts as external.
    if (const std::optional<QString> linkKey = contactLinkKey(entry.route)) {
        if (const std::optional<QString> link = appConfig().remoteConfig.value(*linkKey)) entry.route = *link;
        entry.external = true;
    } else {
        // Absent or false means internal. Every other value means external, even null, 0 or the
        // text "false".
        entry.external = fields.contains(externalKey) && fields.value(externalKey) != QJsonValue(false);
    }

    if (const auto color = presentText(fields, colorKey)) entry.color = colorOf(*color);
    if (const auto size = presentText(fields, fontSizeKey)) entry.fontSize = realOf(*size);
    if (fields.contains(validRouteKey)) entry.validRoute = fields.value(validRouteKey);
    entry.include = tagsOf(fields, includeKey);
    entry.exclude = tagsOf(fields, excludeKey);
    entry.excluded = excludedEntry(entry);
    return entry;
}

// Works on its own copy and returns it completed. No value means the entry cannot be used, and the
// callers then give up the list it came from.
std::optional<MenuEntry> checkMenuEntryRoute(MenuEntry entry)
{
    // For external entries the check replaces whatever "valid_route" the configuration gave.
    if (entry.external) entry.validRoute = QJsonValue(canOpenLink(entry.route));
    // An internal entry with an icon is accepted as it is, without asking whether its route can be
    // opened.
    if (entry.icon) return entry;
    if (!entry.validRoute) entry.validRoute = QJsonValue(canOpenLink(entry.route));
    // Reached only by entries without an icon. A configured "valid_route" such as "yes" is no
    // boolean and fails the entry.
    if (!entry.validRoute->isBool()) return std::nullopt;
    if (entry.validRoute->toBool()) entry.icon = IconGlyph{icon_codes::openInNew};
    return entry;
}

QList<MenuEntry> defaultContactMenu()
{
    return entriesOf({QStringLiteral("notice"), route_names::faq, QStringLiteral("liveChat"), QStringLiteral("telegram"),
                      QStringLiteral("telegramGroup"), QStringLiteral("website"), QStringLiteral("backupDomain"),
                      QStringLiteral("featureRequest"), QStringLiteral("bugReport")});
}

QList<QList<MenuEntry>> defaultSideMenuGroups()
{
    using namespace route_names;
    return {entriesOf({account}), entriesOf({share, refer}), entriesOf({contact, topSites, setting, about})};
}

bool anyTargetTagMatches(const QJsonArray &tags, const AccountService *account)
{
    // Without an account the user type is absent, and matchesTargetTag has to decide on the tag
    // alone.
    const std::optional<QString> userType = account ? std::optional(userTypeName(*account)) : std::nullopt;
    for (const QJsonValue &tag : tags)
        if (matchesTargetTag(textOf(tag), userType)) return true;
    return false;
}

// Looks at objects and lists at any depth, but not at lists held inside an object. For [[{"route":
// "x"}]] the first round finds only the inner list, the second examines the object, and the third
// has nothing left and ends the search.
bool menuHasTopSites(const QJsonArray &list)
{
    // Level by level, as deep as the lists go.
    QList<QJsonArray> level{list};
    while (!level.isEmpty()) {
        QList<QJsonArray> next;
        for (const QJsonArray &items : level) {
            for (const QJsonValue &item : items) {
                if (item.isObject() && lettersOnly(textOf(item.toObject().value(routeKey))) == QLatin1String("topsites")) return true;
                if (item.isArray()) next.append(item.toArray());
            }
        }
        level = next;
    }
    return false;
}

QList<MenuEntry> MenuLinks::appBarMenu() { return menuLists().appBar; }

QList<QList<MenuEntry>> MenuLinks::sideMenuGroups()
{
    MenuLists &lists = menuLists();
    // Stored as well as returned, so the defaults are built once and stay until a configuration
    // load replaces them.
    if (!lists.sideGroups) lists.sideGroups = defaultSideMenuGroups();
    return *lists.sideGroups;
}

QList<MenuEntry> MenuLinks::contactMenu()
{
    MenuLists &lists = menuLists();
    if (!lists.contact) lists.contact = defaultContactMenu();
    return *lists.contact;
}

// Links are checked synchronously, so each load is done in call order and
// the last call's values stand.
void loadMenusFromConfig()
{
    const std::optional<QString> appBar = appConfig().remoteConfig.value(menu_config::appBarMenus);
    const std::optional<QString> regions = appConfig().remoteConfig.value(menu_config::sideMenuRegions);
    const std::optional<QString> contact = appConfig().remoteConfig.value(menu_config::contactMenus);
    MenuLists &lists = menuLists();
    lists.appBar = loadAppBarMenu(appBar);
    lists.sideGroups = loadSideMenuGroups(regions);
    lists.contact = loadContactMenu(contact);
}

// Rewrites the groups as nested JSON lists that hold just the routes, the shape menuHasTopSites
// searches. May itself be what first builds the default groups.
bool sideMenuOffersTopSites()
{
    QJsonArray groups;
    for (const QList<MenuEntry> &group : MenuLinks::sideMenuGroups()) {
        QJsonArray entries;
        for (const MenuEntry &entry : group) entries.append(QJsonObject{{routeKey, entry.route}});
        groups.append(entries);
    }
    return menuHasTopSites(groups);
}

// The buttons come back without a parent, so the caller has to place them in a layout or delete
// them. Each keeps a copy of its route, and a later configuration load does not change buttons
// already made.
QList<QWidget *> homeAppBarActions(QWidget *context)
{
    QList<QWidget *> buttons;
    for (const MenuEntry &entry : MenuLinks::appBarMenu()) {
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("appBarAction"));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedSize(appBarButtonSide, appBarButtonSide);
        button->setIconSize(QSize(appBarIconSize, appBarIconSize));
        if (entry.icon) {
            const QPixmap face = iconGlyphPixmap(*entry.icon, appBarIconSize, appTheme().textColor,
                                                 context ? context->layoutDirection() : Qt::LeftToRight, 2.0);
            // When the glyph cannot be drawn the button stays, clickable but without a picture.
            if (!face.isNull()) button->setIcon(QIcon(face));
        }
        // Guards against a click after the context widget is gone, which then does nothing. With a
        // null context no click navigates.
        const QPointer<QWidget> from(context);
        QObject::connect(button, &QToolButton::clicked, button, [from, route = entry.route] {
            if (from) navigateTo(route, from);
        });
        buttons.append(button);
    }
    return buttons;
}

MenuLayout MenuLayout::fromConfig()
{
    const MenuLayout defaults;
    MenuLayout layout;
    // Negative settings are raised to zero here and in the next three lines: "-5" gives 0, while
    // "abc" gives the default.
    layout.fontScale = std::max(0.0, layoutValue(menu_config::fontScale, defaults.fontScale));
    layout.verticalPadding = std::max(0.0, layoutValue(menu_config::verticalPadding, defaults.verticalPadding));
    layout.regionMargin = std::max(0.0, layoutValue(menu_config::regionMargin, defaults.regionMargin));
    layout.contactWidth = std::max(0.0, layoutValue(menu_config::contactWidth, defaults.contactWidth));
    // Not clamped, unlike the others, so a negative gap is passed on as configured.
    layout.contactRowGap = layoutValue(menu_config::contactRowGap, defaults.contactRowGap);
    return layout;
}

} // namespace zatra
