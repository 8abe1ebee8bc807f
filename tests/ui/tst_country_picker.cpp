/*
 * Runs the country name lookup, the flag lookup and the country picker against a real application
 * window. The first two are plain calls whose return values are compared. The picker tests build
 * options, pass them to pickCountry, fetch the opened picker from the navigator as the top modal,
 * then drive it with typed text, clicks or the back action. The choice comes back through a probe
 * around the pending result, so a test must wait on that probe before it reads the value. The
 * window is started before a test function and stopped after it, so no open picker carries over.
 */
#include "app/app_root.h"
#include "core/l10n/country_names.h"
#include "core/l10n/locale_service.h"
#include "support/app_root_fixture.h"
#include "support/result_probe.h"
#include "support/shown_root.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "ui/alias_assets.h"
#include "ui/country_picker.h"
#include "ui/navigator.h"
#include "ui/ui_constants.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

using namespace zatra;

namespace {

// The order is deliberately neither by code nor by name, so a sorted list can be told from an
// unsorted one: as given it reads US, CN, XK, DE, and by code CN, DE, US, XK.
QList<CountryPickerRow> rows() { return {{"US", "+1"}, {"CN", "+86"}, {"XK", "+383"}, {"DE", "+49"}}; }

// Reads the text from the row's own widget, since the name is a label inside it and not the item's
// text. The row must exist and have its widget, because nothing here checks for null.
QString nameShown(CountryPicker *picker, int row)
{
    return picker->list()->itemWidget(picker->list()->item(row))->findChild<QLabel *>(QStringLiteral("name"))->text();
}

} // namespace

// The Q_OBJECT class lives in a .cpp, so the .moc include at the end has to stay, or the build
// lacks its meta-object and Qt Test finds no slots.
class TstCountryPicker : public QObject {
    Q_OBJECT

    test::ShownRoot m_root;

    Navigator &nav() { return *m_root->navigator(); }

private Q_SLOTS:
    // Qt Test calls init before each data row too, and a failed check here skips that row's test
    // body.
    void init() { QVERIFY(m_root.start()); }
    void cleanup() { m_root.stop(); }

    void names_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name"); // empty: unknown
        QTest::newRow("US in English") << "US"
                                       << "en"
                                       << "United States";
        QTest::newRow("CN in Chinese") << "CN"
                                       << "zh_hans"
                                       << "中国";
        QTest::newRow("US in Chinese") << "US"
                                       << "zh_hans"
                                       << "美国";
        QTest::newRow("lower case") << "cn"
                                    << "en"
                                    << "China";
        QTest::newRow("another language reads English") << "DE"
                                                        << "ja"
                                                        << "Germany";
        QTest::newRow("QQ unknown") << "QQ"
                                    << "en" << QString();
        QTest::newRow("u1 unknown") << "u1"
                                    << "en" << QString();
        QTest::newRow("three letters") << "USA"
                                       << "en" << QString();
        QTest::newRow("empty") << ""
                               << "en" << QString();
        // Two characters long, so a check on length alone would let it through. The escape keeps
        // the first letter independent of the source file's encoding.
        QTest::newRow("non-ASCII") << QStringLiteral("\u00dcS") << "en" << QString();
    }

    void names()
    {
        QFETCH(QString, code);
        QFETCH(QString, language);
        QFETCH(QString, name);
        // An empty name column stands for std::nullopt, so a lookup that answered with an empty
        // string instead of no value would fail here.
        QCOMPARE(countryDisplayName(code, language), name.isEmpty() ? std::nullopt : std::optional(name));
    }

    void flags()
    {
        // The code is upper case and the file name lower case, so the lookup has to fold the case
        // itself.
        QCOMPARE(countryFlagAsset(QStringLiteral("US")), QStringLiteral("assets/images/flag/us.png"));
        QVERIFY(loadAssetImage(countryFlagAsset(QStringLiteral("cn"))).has_value());
        QCOMPARE(loadAssetImage(countryFlagAsset(QStringLiteral("cn")))->size(), QSize(60, 45));
        // The brand image is resolved first because it is the expected fallback below: a code with
        // no flag of its own, such as XK, and a string that is no code, such as "..", both have to
        // give this path.
        const QString brand = test::await(resolveAliasAsset(aliasFlagTemplate));
        QCOMPARE(brand, brandAssetPath(aliasFlagTemplate));
        QCOMPARE(countryFlagAsset(QStringLiteral("XK")), brand);
        QCOMPARE(countryFlagAsset(QStringLiteral("..")), brand);
        // Only ISO regions are copied: no regional or made-up flags.
        const QDir flags(QDir(*assetFilePath(QStringLiteral("assets/images/flag"))));
        QVERIFY(!flags.exists(QStringLiteral("eu.png")));
        QVERIFY(!flags.exists(QStringLiteral("zz.png")));
        QVERIFY(!flags.exists(QStringLiteral("_basque.png")));
    }

    void dialogFollowsTheLanguageSearchesAndChooses()
    {
        CountryPickerOptions options;
        options.rows = rows();
        // The filter drops DE and the comparison sorts by code, so US, CN, XK, DE becomes CN, US,
        // XK. The row numbers used below rest on that order.
        options.filter = [](const CountryPickerRow &row) { return row.isoCode != QLatin1String("DE"); };
        options.before = [](const CountryPickerRow &a, const CountryPickerRow &b) { return a.isoCode < b.isoCode; };
        options.searchLabelKey = QStringLiteral("country_dial_code_search");
        test::ResultProbe<std::optional<QString>> result(pickCountry(options));
        CountryPicker *picker = test::waitForTopModal<CountryPicker>(&nav());
        QVERIFY(picker);
        QCOMPARE(picker->form(), CountryPickerForm::dialog);
        QCOMPARE(picker->shownCodes(), (QStringList{"CN", "US", "XK"}));
        QCOMPARE(nameShown(picker, 0), QStringLiteral("China"));
        QCOMPARE(picker->searchField()->placeholderText(), m_root->localeService()->translate(QStringLiteral("country_dial_code_search")));
        QVERIFY(picker->searchField()->actions().isEmpty());
        // A dialog stands inside the window, not along its bottom.
        QVERIFY(picker->geometry().bottom() < nav().height() - 1);

        // The language changes while the picker is open, so the rows must rename themselves. Row 1
        // is still US because the sort goes by code, not by the translated name.
        m_root->localeService()->setLanguage(QStringLiteral("zh_hans"));
        QTRY_COMPARE(nameShown(picker, 1), QStringLiteral("美国"));
        // The search is tried against three things in turn: the name in the current language, the
        // dial code, and the country code in lower case.
        picker->searchField()->setText(QStringLiteral("美"));
        QCOMPARE(picker->shownCodes(), QStringList{"US"});
        // keyClicks types into whatever the field already holds, so without this the next search
        // would be for both texts joined.
        picker->searchField()->clear();
        QTest::keyClicks(picker->searchField(), QStringLiteral("+86"));
        QCOMPARE(picker->shownCodes(), QStringList{"CN"});
        picker->searchField()->clear();
        QTest::keyClicks(picker->searchField(), QStringLiteral("xk"));
        QCOMPARE(picker->shownCodes(), QStringList{"XK"});

        QListWidget *list = picker->list();
        // Index 2 is XK's place in the full list CN, US, XK although the search shows one row:
        // filtering hides items and keeps their indexes. visualItemRect is in viewport
        // coordinates, so the click goes to the viewport.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
        QVERIFY(result.wait());
        QCOMPARE(result.value(), QStringLiteral("XK"));
    }

    void sheetWithItsIconClosesWithoutAChoice()
    {
        CountryPickerOptions options;
        options.rows = rows();
        options.searchLabelKey = QStringLiteral("search_label");
        options.searchIcon = icon_codes::search;
        options.form = CountryPickerForm::sheet;
        test::ResultProbe<std::optional<QString>> result(pickCountry(options));
        CountryPicker *picker = test::waitForTopModal<CountryPicker>(&nav());
        QVERIFY(picker);
        // Every row, in the table's order.
        QCOMPARE(picker->shownCodes(), (QStringList{"US", "CN", "XK", "DE"}));
        // QRect::bottom() is top + height - 1, so a sheet flush with the window's lower edge ends
        // at height - 1. The check retries until the sheet has reached that place.
        QTRY_COMPARE(picker->geometry().bottom(), nav().height() - 1);
        QCOMPARE(picker->width(), nav().width());
        QCOMPARE(picker->searchField()->actions().size(), 1);
        QCOMPARE(picker->searchField()->actions().first()->objectName(), QStringLiteral("searchIcon"));
        // Rounded top corners: the window's pages show through the corner.
        const QImage shot = m_root->grab().toImage();
        // The shot is of the whole window, so picker points are mapped to it first. Point (1, 1)
        // lies in the cut-off corner and must not be white, while the middle of the top edge must
        // be.
        QVERIFY(shot.pixelColor(picker->mapTo(m_root.get(), QPoint(1, 1))) != QColor(Qt::white));
        QCOMPARE(shot.pixelColor(picker->mapTo(m_root.get(), QPoint(picker->width() / 2, 2))), QColor(Qt::white));

        // Back has to be consumed by the open sheet, and the probe then receives std::nullopt, the
        // answer for no choice.
        QVERIFY(nav().handleBack());
        QVERIFY(result.wait());
        QCOMPARE(result.value(), std::nullopt);
    }
};

ZATRA_TEST_MAIN(TstCountryPicker)
#include "tst_country_picker.moc"
