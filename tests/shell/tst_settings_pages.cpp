/*
 * Clicks through the settings, languages and country pages on a running app root and compares what
 * they show with what is stored, logged and sent to the tunnel host. init() builds a new rig for a
 * case, and the small accessors read it afresh, so card() and tip() refer to whatever is on top at
 * that moment. Routing changes go to the tunnel service and the host, language and country changes
 * to the locale service. Where a result comes later, through events or lookups, the cases wait for
 * it before going on.
 */
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "app/router.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "shell/setting_tile.h"
#include "shell/shell_page_arguments.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "ui/app_theme.h"
#include "ui/country_picker.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/toggle_switch.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace zatra;
using zatra::test::pageNames;

namespace {

// The result follows the order of the widget tree, not that of names, so a comparison also checks
// where the widgets stand on the page. A widget inside a hidden parent counts as not visible.
QStringList visibleNames(const QWidget *page, const QStringList &names)
{
    QStringList shown;
    for (const QWidget *widget : page->findChildren<QWidget *>())
        if (names.contains(widget->objectName()) && widget->isVisible()) shown.append(widget->objectName());
    return shown;
}

// The card must contain a label of that name: findChild() gives null otherwise, and text() is
// called on the result unchecked.
QString textOf(const QWidget *card, const char *label) { return card->findChild<QLabel *>(QLatin1String(label))->text(); }

QList<platform::AnalyticsRecorder::Event> eventsNamed(const QString &name)
{
    QList<platform::AnalyticsRecorder::Event> found;
    for (const auto &event : platform::AnalyticsRecorder::instance().events())
        if (event.name == name) found.append(event);
    return found;
}

} // namespace

// The settings, languages and country pages on a shown app root, without the
// native core library (so the routing card shows), against a fake tunnel host
// and the devserver's country lookups over TLS.
class TstSettingsPages : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PageRig> m_rig;

    AppRoot *root() const { return m_rig->root(); }
    Navigator *navigator() const { return m_rig->navigator(); }
    QWidget *top() const { return navigator()->topPage(); }
    LocaleService &locale() const { return *root()->localeService(); }
    std::shared_ptr<TunnelService> tunnel() const { return locator().get<TunnelService>(); }
    // Searches the page now on top and gives null if it has no such tile. A tile belongs to its
    // page, so look it up again after a pop and a push, as tipTickedStaysAway does.
    SettingTile *card(const char *name) const { return top()->findChild<SettingTile *>(QLatin1String(name)); }

    // Going to "/" first fixes the depth: home and the pushed route make two pages. The last
    // processEvents() handles posted events, layout requests among them, before a case reads
    // visibility or clicks.
    void openOverHome(const QString &route)
    {
        root()->router()->go(QStringLiteral("/"));
        root()->router()->pushNamed(route);
        QTRY_COMPARE(pageNames(navigator()).size(), 2);
        QCoreApplication::processEvents();
    }

    void push(const QString &route)
    {
        const qsizetype before = pageNames(navigator()).size();
        root()->router()->pushNamed(route);
        QTRY_COMPARE(pageNames(navigator()).size(), before + 1);
    }

    // Looks at the last modal alone. No modal, another kind of content or a popup with another
    // name gives null, so !tip() does not mean that nothing is open.
    PopupDialog *tip() const
    {
        const QList<QWidget *> modals = navigator()->modalContents();
        auto *dialog = modals.isEmpty() ? nullptr : qobject_cast<PopupDialog *>(modals.last());
        return dialog && dialog->objectName() == QLatin1String("routingModeTip") ? dialog : nullptr;
    }

private Q_SLOTS:
    void init()
    {
        test::RigOptions options;
        options.channelHost = true;
        options.countryLookups = true;
        // Each case starts from a first launch: global routing, no tip ticked, no country.
        options.preferences = QJsonObject();
        m_rig = std::make_unique<test::PageRig>(test::RigPages::shell, options);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        applyServerConfig({{QStringLiteral("status"), QStringLiteral("ok")}});
        // The translations can arrive after the start. The cases compare labels with translate()
        // and need the English texts in place.
        QTRY_VERIFY(!locale().translations().value(QStringLiteral("en")).isEmpty());
    }

    void cleanup() { m_rig.reset(); }

    void settingsCardsOpenTheirPages_data()
    {
        QTest::addColumn<QString>("tapped");
        QTest::addColumn<QString>("page");
        QTest::newRow("language") << "languageCard"
                                  << "LanguagesPage";
        QTest::newRow("country") << "countryCard"
                                 << "CountryPage";
        QTest::newRow("devices") << "devicesCard"
                                 << "DevicesPage";
    }

    // The names go in with settingSwitch last and come back with it right after routingCard, its
    // place in the widget tree. No country is known after a first launch, so that card shows the
    // not_applicable text.
    void settingsCardsOpenTheirPages()
    {
        QFETCH(QString, tapped);
        QFETCH(QString, page);
        openOverHome(QStringLiteral("setting"));
        QCOMPARE(visibleNames(top(), {"routingCard", "languageCard", "countryCard", "devicesCard", "settingSwitch"}),
                 (QStringList{"routingCard", "settingSwitch", "languageCard", "countryCard", "devicesCard"}));
        QCOMPARE(textOf(card("languageCard"), "settingSubtitle"), QStringLiteral("English"));
        QCOMPARE(textOf(card("countryCard"), "settingSubtitle"), locale().translate(QStringLiteral("not_applicable")));
        QTest::mouseClick(top()->findChild<SettingTile *>(tapped), Qt::LeftButton);
        QTRY_COMPARE(top()->objectName(), page);
    }

    void splitModeSendsRoutingThenRules()
    {
        openOverHome(QStringLiteral("setting"));
        SettingTile *routing = card("routingCard");
        QVERIFY(routing->toggle()->isChecked());
        QCOMPARE(textOf(routing, "settingSubtitle"), locale().translate(QStringLiteral("global_mode")));
        QStringList callsWhenLogged;
        QObject listening; // the listener goes with this function
        // Copies the host's calls at the moment the event is logged, which shows that
        // set_force_routing and set_rules went out before it; reading them after the click would
        // not prove that order. The lambda holds references to locals, so the connection must end
        // with the function.
        connect(&platform::AnalyticsRecorder::instance(), &platform::AnalyticsRecorder::eventLogged, &listening, [&](const QString &name) {
            if (name == QLatin1String("global_mode_change")) callsWhenLogged = m_rig->host().methods();
        });

        QTest::mouseClick(routing->toggle(), Qt::LeftButton);
        QTRY_COMPARE(eventsNamed(QStringLiteral("global_mode_change")).size(), 1);
        QCOMPARE(callsWhenLogged, (QStringList{"set_force_routing", "set_rules"}));
        QCOMPARE(m_rig->host().calls().first().arguments.toMap().value(QStringLiteral("state")).toString(), QStringLiteral("off"));
        QCOMPARE(eventsNamed(QStringLiteral("global_mode_change")).first().parameters.value(QStringLiteral("value")), QVariant(false));
        QVERIFY(!tunnel()->globalMode());
        QTRY_COMPARE(textOf(routing, "settingSubtitle"), locale().translate(QStringLiteral("split_mode")));
        QVERIFY(!routing->toggle()->isChecked());
        QTRY_VERIFY(tip());
    }

    void tipTickedStaysAway()
    {
        openOverHome(QStringLiteral("setting"));
        QTest::mouseClick(card("routingCard")->toggle(), Qt::LeftButton);
        QTRY_VERIFY(tip());
        tip()->findChild<QCheckBox *>(QStringLiteral("checkbox"))->click();
        // Stored at once, before the tip closes.
        AppContext::preferences()->reload();
        QCOMPARE(AppContext::preferences()->getBool(prefkey::hideRouteModeTip), std::optional<bool>(true));
        tip()->dismissButton()->click();
        QTRY_VERIFY(!tip());

        // A later visit, as after a restart, reads the stored flag.
        navigator()->pop();
        QTRY_COMPARE(pageNames(navigator()).size(), 1);
        push(QStringLiteral("setting"));
        // The page opens in split mode this time, so the click turns global routing back on and
        // logs a second event. The case waits for that event and runs the event loop once more,
        // which gives a tip the chance to appear before its absence is checked.
        QTest::mouseClick(card("routingCard")->toggle(), Qt::LeftButton);
        QTRY_COMPARE(eventsNamed(QStringLiteral("global_mode_change")).size(), 2);
        QCoreApplication::processEvents();
        QVERIFY(!tip());
        QVERIFY(tunnel()->globalMode());
    }

    void languagesPage()
    {
        openOverHome(QStringLiteral("languages"));
        // Both tiles carry the name languageCard, hence findChildren() and positions instead of
        // card(). The pointers are used again after the language has changed, so the page has to
        // update its tiles rather than rebuild them.
        const QList<SettingTile *> cards = top()->findChildren<SettingTile *>(QStringLiteral("languageCard"));
        QCOMPARE(cards.size(), 2);
        QCOMPARE(textOf(cards.at(0), "settingTitle"), QStringLiteral("English"));
        QCOMPARE(textOf(cards.at(1), "settingTitle"), QStringLiteral("简体中文"));
        // The current language is marked in the primary colour.
        const auto titleColor = [&](int card) {
            const QLabel *title = cards.at(card)->findChild<QLabel *>(QStringLiteral("settingTitle"));
            return title->palette().color(title->foregroundRole());
        };
        QCOMPARE(titleColor(0), appTheme().colors.primary);
        QCOMPARE(titleColor(1), appTheme().textColor);

        // The current language: logged, nothing changes, no notice.
        QTest::mouseClick(cards.at(0), Qt::LeftButton);
        QCOMPARE(eventsNamed(QStringLiteral("lang_code_switch")).size(), 1);
        QCOMPARE(locale().currentLanguage(), QStringLiteral("en"));
        QVERIFY(root()->findChildren<QWidget *>(QStringLiteral("snackBar")).isEmpty());

        // The event, the new language and the notice are checked straight after the click, so they
        // must be in place when it returns. The page title may follow later and is waited for.
        QTest::mouseClick(cards.at(1), Qt::LeftButton);
        const auto switched = eventsNamed(QStringLiteral("lang_code_switch"));
        QCOMPARE(switched.size(), 2);
        QCOMPARE(switched.last().parameters.value(QStringLiteral("type")), QVariant(QStringLiteral("zh_hans")));
        QCOMPARE(locale().currentLanguage(), QStringLiteral("zh_hans"));
        const auto *snack = root()->findChild<QWidget *>(QStringLiteral("snackBar"));
        QVERIFY(snack);
        QVERIFY(snack->findChild<QLabel *>(QStringLiteral("snackText"))->text().contains(QStringLiteral("简体中文")));
        QTRY_COMPARE(top()->findChild<QLabel *>(QStringLiteral("scaffoldTitle"))->text(),
                     locale().translate(QStringLiteral("languages_title")));
        // The wait above shows that the title and translate() agree; the fixed text shows that
        // what they agree on is the Chinese title.
        QCOMPARE(locale().translate(QStringLiteral("languages_title")), QStringLiteral("语言"));
        QCOMPARE(titleColor(1), appTheme().colors.primary);
        QCOMPARE(titleColor(0), appTheme().textColor);
    }

    // Takes one page through four states, each starting from the one before: automatic, picked by
    // hand, refused while connected, automatic again. The page stays open throughout, so the two
    // tile pointers are used to the end.
    void automaticCountry()
    {
        openOverHome(QStringLiteral("country"));
        SettingTile *automatic = card("automaticCard");
        SettingTile *country = card("countryCard");
        QVERIFY(automatic->toggle()->isChecked());
        // Automatic: no arrow, and a tap opens nothing.
        QVERIFY(!country->findChild<QLabel *>(QStringLiteral("settingArrow"))->isVisible());
        QTest::mouseClick(country, Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(navigator()->modalContents().isEmpty());

        // Off keeps the code and drops "_auto"; the country is picked from the sheet then.
        QTest::mouseClick(automatic->toggle(), Qt::LeftButton);
        QVERIFY(!locale().autoCountry());
        // No country was known, so dropping the suffix leaves an empty code. It is stored all the
        // same: a missing key would fail this comparison.
        QCOMPARE(AppContext::preferences()->getString(prefkey::countryCode), std::optional<QString>(QString()));
        QTRY_VERIFY(country->findChild<QLabel *>(QStringLiteral("settingArrow"))->isVisible());
        QTest::mouseClick(country, Qt::LeftButton);
        auto *picker = test::waitForTopModal<CountryPicker>(navigator());
        QVERIFY(picker);
        QCOMPARE(picker->form(), CountryPickerForm::sheet);
        QVERIFY(picker->shownCodes().contains(QStringLiteral("DE")));
        // In the order of the names shown (DE before GE by code), collated as
        // the language does: an accented letter sorts with its base letter.
        QStringList names;
        for (const QString &code : picker->shownCodes()) names.append(picker->nameOf(code));
        QVERIFY(names.indexOf(QStringLiteral("Georgia")) >= 0);
        // Sorted by code, Germany would come first, so this order has to come from the names.
        // indexOf() gives -1 for a missing Germany, which fails the comparison as well.
        QVERIFY(names.indexOf(QStringLiteral("Georgia")) < names.indexOf(QStringLiteral("Germany")));
        // The index in the codes is also the index in names, which was filled in that order. The
        // name begins with Cô: with ô sorted as o it comes before Croatia, while by character
        // value ô lies behind r.
        const qsizetype ivoryCoast = picker->shownCodes().indexOf(QStringLiteral("CI"));
        QVERIFY(ivoryCoast >= 0 && ivoryCoast < names.indexOf(QStringLiteral("Croatia")));
        // The keyboard starts in the search field.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(picker->searchField()));
        Navigator::closeModalOf(picker, QStringLiteral("DE"));
        QTRY_COMPARE(locale().currentCountryCode(), QStringLiteral("DE"));
        QTRY_COMPARE(textOf(country, "settingSubtitle"), QStringLiteral("Germany"));

        // Connected: turning it on is refused with a notice and the switch stays off.
        tunnel()->setTunneled(true);
        QTest::mouseClick(automatic->toggle(), Qt::LeftButton);
        auto *notice = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(notice);
        QCOMPARE(notice->objectName(), QStringLiteral("countryTunnelUp"));
        QVERIFY(!automatic->toggle()->isChecked());
        QVERIFY(!locale().autoCountry());
        notice->dismissButton()->click();
        QTRY_VERIFY(navigator()->modalContents().isEmpty());

        // Disconnected: on, and the lookups' country replaces the picked one.
        tunnel()->setTunneled(false);
        QTest::mouseClick(automatic->toggle(), Qt::LeftButton);
        // The switch takes effect at once, but the code arrives with the lookups. It is stored as
        // US_auto, while currentCountryCode() gives it without the suffix. The preference is
        // checked without a wait, so it must be written by the time the new code can be read.
        QVERIFY(locale().autoCountry());
        QTRY_COMPARE(locale().currentCountryCode(), QStringLiteral("US"));
        QCOMPARE(AppContext::preferences()->getString(prefkey::countryCode), std::optional<QString>(QStringLiteral("US_auto")));
        QTRY_COMPARE(textOf(country, "settingSubtitle"), QStringLiteral("United States"));
    }
};

ZATRA_TEST_MAIN(TstSettingsPages)
#include "tst_settings_pages.moc"
