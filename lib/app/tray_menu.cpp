/*
 * Describes the tray menu as a list of values, each item with its key, text and action.
 * trayItemsOf reduces the list to what the tray can show, and trayItemWithKey leads from a key
 * back to the full item and its action. Nothing is kept between calls, so a change of language,
 * connection, region or window visibility shows only in a newly built menu.
 */
#include "app/tray_menu.h"

#include "app/app_constants.h"
#include "connection/node_service.h"
#include "core/l10n/locale_service.h"

namespace zatra {
namespace {

TrayMenuItem normal(const QString &key, const QString &label, std::function<void()> action)
{
    return {TrayMenuItem::Kind::normal, label, false, std::move(action), key};
}

TrayMenuItem separator(const QString &key) { return {TrayMenuItem::Kind::separator, QString(), true, {}, key}; }

// Region names by language, in the shape translations are looked up in.
TranslationTables tablesOf(const QMap<QString, QMap<QString, QString>> &names)
{
    TranslationTables tables;
    for (auto language = names.begin(); language != names.end(); ++language) {
        // The lookup creates the table, so a language without any names still gets an empty one.
        QHash<QString, QString> &table = tables[language.key()];
        for (auto name = language->begin(); name != language->end(); ++name) table.insert(name.key(), name.value());
    }
    return tables;
}

} // namespace

TrayMenu firstTrayMenu(const TrayMenuActions &actions)
{
    return {normal(QStringLiteral("hide"), QStringLiteral("Hide"), actions.hide), separator(QStringLiteral("separator")),
            normal(QStringLiteral("quit"), QStringLiteral("Quit"), actions.quit)};
}

TrayMenu trayMenu(const LocaleService &locale, const TrayMenuState &state, const TrayMenuActions &actions)
{
    // An empty text, not a null one: a null value would leave the placeholder standing.
    const QString region = state.regionName.isNull() ? QStringLiteral("") : state.regionName;
    TrayMenuItem status = normal(QStringLiteral("status"),
                                 state.connected ? locale.translate(app_keys::trayStatusConnected, {{QStringLiteral("region"), region}})
                                                 : locale.translate(app_keys::trayStatusDisconnected),
                                 {});
    // Must come before the menu is put together, which copies status. The item's action is an
    // empty function, and calling one throws, so it has to be tested first.
    status.disabled = true;
    TrayMenu menu{status, separator(QStringLiteral("separator1")),
                  normal(QStringLiteral("show"), locale.translate(app_keys::trayShow), actions.show)};
    if (state.windowVisible) menu.append(normal(QStringLiteral("hide"), locale.translate(app_keys::trayHide), actions.hide));
    menu.append(separator(QStringLiteral("separator2")));
    menu.append(normal(QStringLiteral("quit"), locale.translate(app_keys::trayQuit), actions.quit));
    return menu;
}

QString trayRegionName(const NodeService &nodes, const LocaleService &locale)
{
    const QString region = nodes.selection() ? nodes.selection()->region : QString();
    if (region.isEmpty()) return QString();
    const QStringList keys{region, plainCountryCode(region)};
    // The app's own translation, or the bare code when there is none, becomes the fallback of the
    // second lookup. The server's names therefore win: if the app says "France" and the server has
    // no name, "France" stays.
    const QString first = locale.translateFirst(keys, {}, region);
    const TranslationTables serverNames = tablesOf(nodes.regionNames());
    return locale.translateFirst(keys, {}, first, &serverNames);
}

QList<platform::TrayMenuItem> trayItemsOf(const TrayMenu &menu)
{
    QList<platform::TrayMenuItem> items;
    for (const TrayMenuItem &item : menu) items.append({item.key, item.label, item.disabled, item.kind == TrayMenuItem::Kind::separator});
    return items;
}

// The pointer leads into menu, so it holds only while that list lives unchanged; a temporary list
// must not be passed.
const TrayMenuItem *trayItemWithKey(const TrayMenu &menu, const QString &key)
{
    for (const TrayMenuItem &item : menu)
        if (item.key == key) return &item;
    return nullptr;
}

} // namespace zatra
