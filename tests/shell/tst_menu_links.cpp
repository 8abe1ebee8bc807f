/*
 * Checks how menu lists from the server configuration turn into the entries of the app bar, the
 * side menu and the contact menu. applyConfig serves a configuration from the devserver and waits
 * for the refresh to apply it; the menus are then read through MenuLinks and mostly compared as
 * one-line summaries. Which entries remain depends on the list's form, on platform, version and
 * sign-in conditions, and on whether an entry can open. Route titles, icons and the search for top
 * sites are tested directly, without a configuration.
 */
#include "account/account_service.h"
#include "app/app_root.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "shell/menu_links.h"
#include "shell/route_labels.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/ui_constants.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace zatra;

namespace {

// JSON text written with single quotes, so it reads in a C++ string.
QString js(const char *text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }

// Marks a row whose key is left out of the configuration altogether, which is a different case
// from an empty list.
const QString absent = QStringLiteral("<absent>");

// Names other than the first two fall through to contact here but to the side menu in summaryOf,
// so a new or misspelled name would set one menu and read another.
QString listKey(const QString &list)
{
    if (list == QLatin1String("appBar")) return menu_config::appBarMenus;
    if (list == QLatin1String("side")) return menu_config::sideMenuRegions;
    return menu_config::contactMenus;
}

// Titles in order, "!" before one that does not open; groups split by "|".
QString summary(const QList<MenuEntry> &entries)
{
    QStringList titles;
    // An entry without a title of its own shows up under its label key, such as menu_faq, not
    // under a translated text.
    for (const MenuEntry &entry : entries) titles.append((entry.opens() ? QString() : QStringLiteral("!")) + entry.title);
    return titles.join(QLatin1Char(','));
}

QString summaryOf(const QString &list)
{
    if (list == QLatin1String("appBar")) return summary(MenuLinks::appBarMenu());
    if (list == QLatin1String("contact")) return summary(MenuLinks::contactMenu());
    QStringList groups;
    for (const QList<MenuEntry> &group : MenuLinks::sideMenuGroups()) groups.append(summary(group));
    // An empty group that was kept would show as a stray separator, as in "|menu_about", so the
    // summary also proves that empty groups are gone.
    return groups.join(QLatin1Char('|'));
}

// The app's own version with its revision moved by delta.
QString revisionShifted(int delta)
{
    QStringList parts = AppConfig::appVersion().split(QLatin1Char('.'));
    while (parts.size() < 3) parts.append(QStringLiteral("0"));
    // The part from "+" on is cut off before the number is read: with 1.2.3+45 a delta of 1 gives
    // 1.2.4 and a delta of 0 gives 1.2.3.
    parts[2] = QString::number(parts[2].section(QLatin1Char('+'), 0, 0).toInt() + delta);
    return parts.join(QLatin1Char('.'));
}

QString versioned(const char *bound, const QString &version)
{
    // The quotes are exchanged before the values go in, and both values are filled in one pass, so
    // nothing inside the version text is replaced.
    return js("[{'route':'faq','%1':'%2'}]").arg(QLatin1String(bound), version);
}

} // namespace

// The three menus as configurations from the devserver set them, with the
// real account service deciding the user tags.
class TstMenuLinks : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceRig> m_rig;

    // Serves the values as the configuration and applies it the way the app does.
    void applyConfig(const QJsonObject &kv)
    {
        // The answer nests the values under const and kv. Each menu list in it is a string holding
        // JSON text, not a JSON array, which is why the tests pass the output of js.
        const QJsonObject answer{{QStringLiteral("status"), QStringLiteral("ok")},
                                 {QStringLiteral("const"), QJsonObject{{QStringLiteral("kv"), kv}}}};
        devserver::ScriptedAnswer scripted;
        scripted.body = QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
        m_rig->server().script("/light/dispatch/v2", scripted);
        const RefreshOutcome outcome = test::await(refreshServerConfig());
        QVERIFY(outcome.ok());
    }

private Q_SLOTS:
    void init()
    {
        test::RigOptions options;
        options.appSeams = true;
        options.demoRoutes = false;
        options.channelHost = false;
        options.noTunnel = true;
        m_rig = std::make_unique<test::ServiceRig>(options);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // The account's own load is awaited first, so that it cannot finish later and bring a user
        // back. Tests then start signed out, which the include rules for loggedin and loggedout
        // depend on.
        test::await(m_rig->account().loadFuture());
        m_rig->account().setUser(std::nullopt);
    }

    void cleanup() { m_rig.reset(); }

    void loadsEachList_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("expected");

        const QString defaultGroups =
            QStringLiteral("menu_account|menu_share,computer_refer_mobile|menu_contact,menu_top_sites,menu_settings,"
                           "menu_about");
        // No contact link is configured: the default's link entries cannot open.
        const QString defaultContact = QStringLiteral("notice_contact_title,menu_faq,backup_domain");
        // xyz has no route icon, so its valid_route "yes" makes the whole list unusable, and the
        // sound faq entry before it is lost as well.
        const QString noIconYes = js("[{'route':'faq'},{'route':'xyz','valid_route':'yes'}]");
        const QString knownIconYes = js("[{'route':'faq','valid_route':'yes'}]");
        const QString mixed = js("[1,'faq',{'route':'faq'},null,[{'route':'about'}],{'route':'share'}]");
        const QString urls = js("[{'route':'https://zatra.example/a','title':'a'},{'route':'ftp://zatra.example/b','title':'b'}]");
        const QString liveChat = js("[{'route':'liveChat'},{'route':'faq'}]");
        const QJsonObject chatLink{{QStringLiteral("live_chat_link"), QStringLiteral("https://chat.zatra.example/")}};

        for (const char *list : {"appBar", "contact", "side"}) {
            const QString name = QLatin1String(list);
            // The app bar has no default menu, so for it a fallback and an empty list give the
            // same empty summary.
            const QString fallback = name == QLatin1String("appBar") ? QString()
                                     : name == QLatin1String("side") ? defaultGroups
                                                                     : defaultContact;
            QTest::addRow("%s: absent", list) << name << absent << QJsonObject{} << fallback;
            // An empty list is a valid configuration: it empties the menu and does not bring the
            // default back.
            QTest::addRow("%s: empty list", list) << name << QStringLiteral("[]") << QJsonObject{} << QString();
            QTest::addRow("%s: not JSON", list) << name << QStringLiteral("[{\"route\":") << QJsonObject{} << fallback;
            QTest::addRow("%s: not a list", list) << name << js("{'route':'faq'}") << QJsonObject{} << fallback;
            // The side menu is a list of groups, so the same entries need one more pair of
            // brackets to reach the same check.
            const QString failing = name == QLatin1String("side") ? QLatin1Char('[') + noIconYes + QLatin1Char(']') : noIconYes;
            QTest::addRow("%s: valid_route yes without an icon fails the list", list) << name << failing << QJsonObject{} << fallback;
        }

        // The number, the bare name, the null and the nested list are passed over without failing
        // the list; only the two objects become entries.
        QTest::newRow("appBar: non-objects skipped") << "appBar" << mixed << QJsonObject{} << "menu_faq,menu_share";
        QTest::newRow("appBar: valid_route yes with a route icon") << "appBar" << knownIconYes << QJsonObject{} << "menu_faq";
        QTest::newRow("appBar: a link that cannot open is hidden") << "appBar" << urls << QJsonObject{} << "a";
        // Conditions take a single tag as text or several as a list. The expected titles hold
        // where the running platform counts as macos.
        QTest::newRow("appBar: one include tag")
            << "appBar" << js("[{'route':'faq','include':'macos'},{'route':'share','include':'windows'}]") << QJsonObject{} << "menu_faq";
        // One matching tag is enough to exclude: faq lists windows and macos and goes, share names
        // only windows and stays.
        QTest::newRow("appBar: exclude") << "appBar"
                                         << js("[{'route':'faq','exclude':['windows','macos']},{'route':'share','exclude':'windows'}]")
                                         << QJsonObject{} << "menu_share";
        // All three entries drop out, one for its empty title, one for leading to the menu and one
        // for its empty route, and the list still counts as read, leaving an empty menu.
        QTest::newRow("appBar: no title, the menu itself")
            << "appBar" << js("[{'route':'faq','title':''},{'route':'menu'},{'route':''}]") << QJsonObject{} << QString();
        // Both version bounds are inclusive. For an app at 1.2.3 a minimum or maximum of 1.2.3
        // keeps the entry, while a minimum of 1.2.4 or a maximum of 1.2.2 drops it.
        QTest::newRow("appBar: minimum is the app")
            << "appBar" << versioned("min_version", revisionShifted(0)) << QJsonObject{} << "menu_faq";
        QTest::newRow("appBar: minimum above the app")
            << "appBar" << versioned("min_version", revisionShifted(1)) << QJsonObject{} << QString();
        QTest::newRow("appBar: maximum is the app")
            << "appBar" << versioned("max_version", revisionShifted(0)) << QJsonObject{} << "menu_faq";
        QTest::newRow("appBar: maximum below the app")
            << "appBar" << versioned("max_version", revisionShifted(-1)) << QJsonObject{} << QString();

        QTest::newRow("contact: live chat without its link is dropped") << "contact" << liveChat << QJsonObject{} << "menu_faq";
        QTest::newRow("contact: live chat with its link") << "contact" << liveChat << chatLink << "online_support,menu_faq";
        QTest::newRow("contact: valid_route yes with a route icon") << "contact" << knownIconYes << QJsonObject{} << "menu_faq";

        // The side menu keeps an entry that cannot open and shows it disabled, hence the "!",
        // where the contact menu drops the same entry.
        QTest::newRow("side: live chat without its link is disabled")
            << "side" << js("[[{'route':'liveChat'},{'route':'faq'}]]") << QJsonObject{} << "!online_support,menu_faq";
        // The outer object and the text 'x' are no groups and leave nothing behind; within the
        // real group the 1 is skipped.
        QTest::newRow("side: a group that is no list is empty")
            << "side" << js("[{'route':'faq'},[1,{'route':'about'}],'x']") << QJsonObject{} << "menu_about";
        QTest::newRow("side: excluded entries and empty groups go")
            << "side" << js("[[{'route':'faq','include':'windows'}],[],[{'route':'about'},{'route':'setting'}]]") << QJsonObject{}
            << "menu_about,menu_settings";
        // Without valid_route "yes" an unknown route harms only itself: it stays as a disabled
        // entry titled with its own name, and the next group is unaffected.
        QTest::newRow("side: an unknown route stays disabled")
            << "side" << js("[[{'route':'xyz'}],[{'route':'faq','valid_route':'yes'}]]") << QJsonObject{} << "!xyz|menu_faq";
    }

    void loadsEachList()
    {
        QFETCH(QString, list);
        QFETCH(QString, value);
        QFETCH(QJsonObject, extra);
        QFETCH(QString, expected);
        QJsonObject kv = extra;
        // The key is left out for the marker only; malformed texts are still sent, so that the
        // reader has to deal with them.
        if (value != absent) kv.insert(listKey(list), value);
        applyConfig(kv);
        QCOMPARE(summaryOf(list), expected);
    }

    void entryValues()
    {
        applyConfig({{menu_config::appBarMenus, js("[{'route':'faq','color':'0xFF112233','font_size':'18.5'},{'route':'faq','color':'red','"
                                                   "font_size':'big'},{'route':'faq','color':' 0x112233 "
                                                   "','icon':'58537'},{'route':'https://zatra.example/a','title':'a'},{'route':'https://"
                                                   "zatra.example/b','title':'b','icon':'nothing'}]")}});
        const QList<MenuEntry> entries = MenuLinks::appBarMenu();
        // All five entries are kept although some values cannot be read: a bad colour, size or
        // icon costs the value, not the entry. The count also guards the indexing below.
        QCOMPARE(entries.size(), 5);
        QCOMPARE(entries[0].color, std::optional(QColor(0x11, 0x22, 0x33)));
        QCOMPARE(entries[0].fontSize, std::optional(18.5));
        QCOMPARE(entries[1].color, std::nullopt);
        QCOMPARE(entries[1].fontSize, std::nullopt);
        // Without an alpha byte the colour is transparent.
        QCOMPARE(entries[2].color->alpha(), 0);
        // The icon came as decimal text, and 58537 is 0xE4A9, the code point that routeTable
        // expects for the same text.
        QCOMPARE(entries[2].icon, std::optional(IconGlyph{icon_codes::supportAgent}));
        QCOMPARE(entries[3].icon, std::optional(IconGlyph{icon_codes::openInNew}));
        // The name 'nothing' gives no icon, so the entry gets the same one as a link that names
        // none.
        QCOMPARE(entries[4].icon, std::optional(IconGlyph{icon_codes::openInNew}));
    }

    void contactNamesBecomeTheirLinks()
    {
        applyConfig({{QStringLiteral("contact_telegram"), QStringLiteral("https://t.zatra.example/g")},
                     {menu_config::contactMenus, js("[{'route':'telegram'},{'route':'Telegram','title':'t'}]")}});
        const QList<MenuEntry> entries = MenuLinks::contactMenu();
        // Only the lower-case name is replaced by the configured link. "Telegram" matches nothing,
        // cannot open and is dropped, even with a title of its own.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].route, QStringLiteral("https://t.zatra.example/g"));
        QCOMPARE(entries[0].icon, std::optional(IconGlyph{icon_codes::send}));
    }

    void signingInReloadsTheMenus()
    {
        applyConfig({{menu_config::appBarMenus, js("[{'route':'share','include':'loggedin'},{'route':'faq','include':['loggedout']}]")}});
        QCOMPARE(summaryOf(QStringLiteral("appBar")), QStringLiteral("menu_faq"));
        // No configuration is applied after this, so the change in the next summary comes from the
        // account alone.
        m_rig->account().setUser(test::signedInUser());
        QCOMPARE(summaryOf(QStringLiteral("appBar")), QStringLiteral("menu_share"));
    }

    void menuHasTopSitesAtAnyDepth_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("found");
        QTest::newRow("nested two levels") << js("[{'route':'faq'},[[{'route':'top-sites'}]]]") << true;
        QTest::newRow("upper case with an underscore") << js("[[{'route':'TOP_SITES'}]]") << true;
        QTest::newRow("only faq") << js("[{'route':'faq'}]") << false;
        // Only objects with a route count as entries; the same word as a bare text in the list is
        // not found.
        QTest::newRow("a name, not an entry") << js("['topSites']") << false;
    }

    void menuHasTopSitesAtAnyDepth()
    {
        QFETCH(QString, list);
        QFETCH(bool, found);
        QCOMPARE(menuHasTopSites(QJsonDocument::fromJson(list.toUtf8()).array()), found);
    }

    void routeTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("titleKey");
        QTest::addColumn<int>("icon"); // -1: none
        QTest::newRow("a route") << "topsites"
                                 << "menu_top_sites" << int(icon_codes::apps);
        QTest::newRow("a code point as text") << "58537"
                                              << "58537" << 0xE4A9;
        QTest::newRow("hexadecimal") << "0xF85A"
                                     << "0xF85A" << 0xF85A;
        QTest::newRow("unknown") << "xyz"
                                 << "xyz" << -1;
        // The table matches names exactly, unlike menuHasTopSites, which also finds TOP_SITES.
        QTest::newRow("letter case counts") << "FAQ"
                                            << "FAQ" << -1;
        // Unicode ends at 0x10FFFF, so this value, one past the end, gives no icon although it
        // reads as a number.
        QTest::newRow("beyond Unicode") << "0x110000"
                                        << "0x110000" << -1;
        // The hyphenated form has an icon but no label, so its title falls back to the name
        // itself.
        QTest::newRow("repair label only in one form") << "repair-network"
                                                       << "repair-network" << int(icon_codes::build);
    }

    void routeTable()
    {
        QFETCH(QString, name);
        QFETCH(QString, titleKey);
        QFETCH(int, icon);
        QCOMPARE(routeTitleKey(name), titleKey);
        const std::optional<IconGlyph> found = routeIcon(name);
        // A code point is never negative, so -1 cannot be mistaken for an icon that was found.
        QCOMPARE(found ? int(found->codePoint) : -1, icon);
    }
};

ZATRA_TEST_MAIN(TstMenuLinks)
#include "tst_menu_links.moc"
