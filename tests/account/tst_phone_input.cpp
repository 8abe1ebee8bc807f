/*
 * Checks the phone number rules first as plain functions, mostly from data tables, and then
 * through a PhoneNumberField living in a shown app root. A value has three optional parts (number,
 * ISO code, dial code), and the tests follow it from route arguments through the choice of a
 * starting country to what the field reports after typing. The lists of countries come from
 * appConfig().remoteConfig, so a test sets its keys before it builds the field that reads them.
 * The field takes a later change of the list when configurationRefreshed() is called.
 */
#include "account/phone_countries.h"
#include "account/phone_input.h"
#include "account/phone_number_field.h"
#include "app/app_root.h"
#include "core/app/app_context.h"
#include "support/app_root_fixture.h"
#include "support/shown_root.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "ui/country_picker.h"
#include "ui/navigator.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace zatra;

namespace {

const QString national = QStringLiteral("13800138000");

// A table cell: an invalid QVariant stands for an absent part.
std::optional<QString> part(const QVariant &value) { return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt; }

// Takes QVariants so that one call can mix literals, QStrings and none. The parts are stored as
// given: value("777", "GB", "44") keeps its dial code without a plus.
PhoneValue value(const QVariant &number, const QVariant &isoCode, const QVariant &dialCode)
{
    return PhoneValue{part(number), part(isoCode), part(dialCode)};
}

// Invalid because it is default constructed, which part() turns into nullopt. An empty QString
// would instead become a part that is present but empty.
const QVariant none;

} // namespace

// Lets addColumn and QFETCH carry the optional. The macro specialises a global template, so it has
// to stay outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<PhoneValue>)

class TstPhoneInput : public QObject {
    Q_OBJECT

    test::ShownRoot m_root;

    // Opens the field's picker and gives it once it is shown.
    CountryPicker *openPicker(PhoneNumberField &field)
    {
        // A real click goes through the button's own handler, so the picker is opened the way a
        // user opens it. Callers check the returned pointer before using it.
        QTest::mouseClick(field.countryButton(), Qt::LeftButton);
        return test::waitForTopModal<CountryPicker>(m_root->navigator());
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no row inherits the
    // widgets or modals of the one before.
    void init() { QVERIFY(m_root.start()); }
    void cleanup() { m_root.stop(); }

    void fromJson_data()
    {
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<std::optional<PhoneValue>>("expected");
        const QString plus86 = QStringLiteral("+86") + national;
        // The dial code gains its plus and is put before the number: "86" and 13800138000 give
        // +8613800138000.
        QTest::newRow("national with both codes")
            << QVariantMap{{"phone", national}, {"isoCode", "CN"}, {"dialCode", "86"}} << std::optional(value(plus86, "CN", "+86"));
        QTest::newRow("international alone") << QVariantMap{{"phone", plus86}} << std::optional(value(plus86, "CN", "+86"));
        // The known code names the country before it could be cut back.
        QTest::newRow("international with dial code")
            << QVariantMap{{"phone", plus86}, {"dialCode", "86"}} << std::optional(value(plus86, "CN", "+86"));
        // Without a plus or a dial code nothing tells the country, so the number stays as it is
        // and both codes stay absent.
        QTest::newRow("national alone") << QVariantMap{{"phone", national}} << std::optional(value(national, none, none));
        // The codes alone make no value: the result is nullopt, not a value without a number.
        QTest::newRow("no phone") << QVariantMap{{"isoCode", "CN"}, {"dialCode", "86"}} << std::optional<PhoneValue>();
        // A QVariant holding nullptr is valid, so this key is present, unlike in the row above. It
        // must still count as no phone.
        QTest::newRow("null phone") << QVariantMap{{"phone", QVariant::fromValue(nullptr)}} << std::optional<PhoneValue>();
        // Several countries share +1, Canada among them, so the lookup needs a fixed winner. The
        // same goes for +7 below.
        QTest::newRow("+1 is the United States")
            << QVariantMap{{"phone", "+12025550123"}} << std::optional(value("+12025550123", "US", "+1"));
        QTest::newRow("+7 is Russia") << QVariantMap{{"phone", "+79161234567"}} << std::optional(value("+79161234567", "RU", "+7"));
        QTest::newRow("dial code without plus")
            << QVariantMap{{"phone", "2025550123"}, {"dialCode", "1"}} << std::optional(value("+12025550123", "US", "+1"));
        // The ISO code is kept, but no dial code is derived from it, and the number gets no
        // prefix.
        QTest::newRow("number without plus keeps no dial code")
            << QVariantMap{{"phone", "2025550123"}, {"isoCode", "US"}} << std::optional(value("2025550123", "US", none));
        // Route arguments may hold numbers: 2025550123 and 1 are read as the texts "2025550123"
        // and "1" before the usual rules apply.
        QTest::newRow("numbers turned into text")
            << QVariantMap{{"phone", qlonglong(2025550123)}, {"dialCode", 1}} << std::optional(value("+12025550123", "US", "+1"));
        // A ready PhoneValue is returned untouched: "44" gets no plus, and the isoCode beside it
        // does not replace GB.
        QTest::newRow("value passed whole") << QVariantMap{{"phone", QVariant::fromValue(value("777", "GB", "44"))}, {"isoCode", "US"}}
                                            << std::optional(value("777", "GB", "44"));
        // No beginning of +999 names a country, so both codes stay absent while the number itself
        // is kept.
        QTest::newRow("unknown code cut to nothing") << QVariantMap{{"phone", "+999"}} << std::optional(value("+999", none, none));
    }

    void fromJson()
    {
        QFETCH(QVariantMap, extra);
        QFETCH(std::optional<PhoneValue>, expected);
        QCOMPARE(phoneNumberFromJson(extra), expected);
    }

    void dialCodesAndTheTable()
    {
        QCOMPARE(isoCodeForDialCode(QStringLiteral("86")), QStringLiteral("CN"));
        QCOMPARE(isoCodeForDialCode(QStringLiteral("+1")), QStringLiteral("US"));
        QCOMPARE(isoCodeForDialCode(QStringLiteral("+7")), QStringLiteral("RU"));
        QCOMPARE(isoCodeForDialCode(QStringLiteral("+44")), QStringLiteral("GB"));
        // Empty text, a lone plus and an unknown code all give nullopt rather than an empty string
        // or a default country.
        QCOMPARE(isoCodeForDialCode(QString()), std::nullopt);
        QCOMPARE(isoCodeForDialCode(QStringLiteral("+")), std::nullopt);
        QCOMPARE(isoCodeForDialCode(QStringLiteral("+999")), std::nullopt);
        // Lower case is accepted here. The two lookups are not inverses: CA leads to +1, but +1
        // leads back to US.
        QCOMPARE(dialCodeOf(QStringLiteral("ca")), QStringLiteral("+1"));
        const QList<PhoneCountry> &table = phoneCountries();
        QVERIFY(table.size() > 200);
        QVERIFY(std::is_sorted(table.begin(), table.end(), [](const auto &a, const auto &b) { return a.isoCode < b.isoCode; }));
    }

    void nationalNumberAndExtra()
    {
        // The dial code is cut from the front, so +86138 without +86 leaves 138. In the next line
        // the ISO code alone is not enough to cut anything.
        QCOMPARE(nationalNumber(value("+86138", "CN", "+86")), QStringLiteral("138"));
        QCOMPARE(nationalNumber(value("+86138", "CN", none)), QStringLiteral("+86138"));
        QCOMPARE(nationalNumber(value(none, "CN", "+86")), QString());
        // The absent ISO code leaves no key in the map, so a reader of the extra sees it as
        // missing and not as empty.
        QCOMPARE(phoneExtra(value("+86138", none, "+86")), (QVariantMap{{"phone", "+86138"}, {"dialCode", "+86"}}));
    }

    void listsAndOrder()
    {
        // With no phone_countries key in the configuration, CN is the whole list.
        QCOMPARE(offeredCountries(), QStringList{"CN"});
        appConfig().remoteConfig.insert(QStringLiteral("phone_countries"), QStringLiteral("CN|HK|US"));
        QCOMPARE(offeredCountries(), (QStringList{"CN", "HK", "US"}));
        appConfig().remoteConfig.insert(QStringLiteral("phone_countries"), QString());
        // A key that is present but empty does not fall back to CN. It gives one entry holding an
        // empty string, which matches no country.
        QCOMPARE(offeredCountries(), QStringList{QString()});
        // A list passed in wins. With an empty one the configured priority is used, or a built-in
        // list starting with CN when none is configured.
        QCOMPARE(priorityCountries({"HK"}), QStringList{"HK"});
        QCOMPARE(priorityCountries({}).first(), QStringLiteral("CN"));
        appConfig().remoteConfig.insert(QStringLiteral("phone_countries_priority"), QStringLiteral("JP|KR"));
        QCOMPARE(priorityCountries({}), (QStringList{"JP", "KR"}));

        // HK and CN come first in the order of the priority list, although CN stands before HK in
        // the input. The others follow by dial code: +1, +33, +44.
        QList<PhoneCountry> countries{{"US", "+1"}, {"CN", "+86"}, {"GB", "+44"}, {"HK", "+852"}, {"FR", "+33"}};
        const QStringList priority{"HK", "CN"};
        std::stable_sort(countries.begin(), countries.end(), [&](const PhoneCountry &a, const PhoneCountry &b) {
            return phoneCountryBefore(priority, a.isoCode, a.dialCode, b.isoCode, b.dialCode);
        });
        QStringList order;
        for (const PhoneCountry &country : countries) order.append(country.isoCode);
        QCOMPARE(order, (QStringList{"HK", "CN", "US", "FR", "GB"}));
        // A country without a dial code does not go before one that has one.
        QVERIFY(!phoneCountryBefore(priority, "US", std::nullopt, "FR", QStringLiteral("+33")));
    }

    void initialValue_data()
    {
        QTest::addColumn<std::optional<PhoneValue>>("route");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QVariant>("defaultIsoCode");
        QTest::addColumn<QString>("region");
        QTest::addColumn<PhoneValue>("expected");
        const PhoneValue us = value("+12025550123", "US", "+1");
        const PhoneValue cn = value(QStringLiteral("+86") + national, "CN", "+86");
        // US is not offered, so the whole route value is dropped, number included, and the first
        // offered country takes its place. The region US plays no part.
        QTest::newRow("route value outside the list") << std::optional(us) << QStringList{"CN"} << none << "US" << value(none, "CN", none);
        // The first offered country wins here even though the region CN is also in the list.
        QTest::newRow("route value without a country")
            << std::optional(value("123", none, none)) << QStringList{"HK", "CN"} << none << "CN" << value(none, "HK", none);
        QTest::newRow("route value offered") << std::optional(us) << QStringList{"CN", "US"} << none << "CN" << us;
        // An empty list sets no limit, so there is nothing to replace the route value with and it
        // stays.
        QTest::newRow("route value kept by an empty list") << std::optional(cn) << QStringList{} << none << "US" << cn;
        // The default goes before the region, and it is not checked against the offered list: HK
        // stays although just CN is offered.
        QTest::newRow("default iso code") << std::optional<PhoneValue>() << QStringList{"CN"} << QVariant("HK") << "US"
                                          << value(none, "HK", none);
        QTest::newRow("region") << std::optional<PhoneValue>() << QStringList{"CN"} << none << "CN" << value(none, "CN", none);
        // Withdrawn region codes are mapped to their successors, DD to DE and ZR to CD, which the
        // country table can look up.
        QTest::newRow("withdrawn DD") << std::optional<PhoneValue>() << QStringList{"CN"} << none << "DD" << value(none, "DE", none);
        QTest::newRow("withdrawn ZR") << std::optional<PhoneValue>() << QStringList{"CN"} << none << "ZR" << value(none, "CD", none);
        QTest::newRow("no region") << std::optional<PhoneValue>() << QStringList{"CN"} << none << QString() << value(none, none, none);
    }

    void initialValue()
    {
        QFETCH(std::optional<PhoneValue>, route);
        QFETCH(QStringList, offered);
        QFETCH(QVariant, defaultIsoCode);
        QFETCH(QString, region);
        QFETCH(PhoneValue, expected);
        QCOMPARE(initialPhoneValue(route, offered, part(defaultIsoCode), region), expected);
    }

    void recheckAfterTheRefresh()
    {
        // A returned value means the field must take it over, while nullopt means the current one
        // may stay. An empty list again rejects nothing.
        QCOMPARE(recheckedPhoneValue(value("+1202", "US", "+1"), {"CN"}), std::optional(value(none, "CN", none)));
        QCOMPARE(recheckedPhoneValue(value("+86138", "CN", "+86"), {"CN"}), std::nullopt);
        QCOMPARE(recheckedPhoneValue(value("+1202", "US", "+1"), {}), std::nullopt);
    }

    void changeRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<PhoneValue>("reported");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<int>("newCursor"); // -1: left alone
        QTest::addColumn<PhoneValue>("current");
        const PhoneValue full = value(QStringLiteral("+86") + national, "CN", "+86");
        QTest::newRow("text already national") << national << 11 << full << national << -1 << full;
        // The new cursor is the smaller of the old cursor and the length of the beginning both
        // texts share. Here they share "138" before the blank, so 13 becomes 3.
        QTest::newRow("blanks pasted, cursor at the end") << "138 0013 8000" << 13 << full << national << 3 << full;
        QTest::newRow("cursor counts digits before it")
            << "138 0013" << 5 << value("+861380013", "CN", "+86") << "1380013" << 3 << value("+861380013", "CN", "+86");
        // The texts share "1380", four characters, but the cursor stood at 2 and must not jump
        // forward.
        QTest::newRow("common beginning past the cursor is not used")
            << "1380 013" << 2 << value("+861380013", "CN", "+86") << "1380013" << 2 << value("+861380013", "CN", "+86");
        QTest::newRow("cursor at the start") << " 138" << 0 << value("+86138", "CN", "+86") << "138" << 0 << value("+86138", "CN", "+86");
        QTest::newRow("no cursor") << "1 2" << -1 << value("+8612", "CN", "+86") << "12" << -1 << value("+8612", "CN", "+86");
        QTest::newRow("letters dropped") << "138a" << 4 << value("+86138", "CN", "+86") << "138" << 3 << value("+86138", "CN", "+86");
        // The text is already all digits, so it stays, and the value is rebuilt from it: +86
        // before 8613800138000, whatever number was reported.
        QTest::newRow("typed with the country code") << QStringLiteral("86") + national << 13 << full << QStringLiteral("86") + national
                                                     << -1 << value(QStringLiteral("+8686") + national, "CN", "+86");
        // With no dial code there is nothing to put in front, so the value's number is the bare
        // text and loses the reported plus.
        QTest::newRow("typed with the code, no dial code")
            << "44123" << 5 << value("+44123", "GB", none) << "44123" << -1 << value("44123", "GB", none);
    }

    void changeRule()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(PhoneValue, reported);
        QFETCH(QString, newText);
        QFETCH(int, newCursor);
        QFETCH(PhoneValue, current);
        const PhoneFieldState state = phoneFieldAfterChange(text, cursor, reported);
        QCOMPARE(state.text, newText);
        // No position in a text is negative, so -1 can stand for an absent cursor in the table.
        QCOMPARE(state.cursor.value_or(-1), newCursor);
        QCOMPARE(state.value, current);
    }

    void fieldOffersTheListedCountriesInOrder()
    {
        appConfig().remoteConfig.insert(QStringLiteral("phone_countries"), QStringLiteral("CN|HK|US"));
        // The field is on the stack with the root as its parent, so it is destroyed before
        // cleanup() stops the root. A child added to a visible parent stays hidden until show().
        PhoneNumberField field(std::nullopt, m_root.get());
        field.show();
        CountryPicker *picker = openPicker(field);
        QVERIFY(picker);
        QCOMPARE(picker->shownCodes(), (QStringList{"CN", "HK", "US"}));
        QListWidget *list = picker->list();
        // visualItemRect is in viewport coordinates, so the click has to go to the viewport and
        // not to the list. Item 2 is US.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
        QTRY_COMPARE(field.shownIsoCode(), QStringLiteral("US"));
        QCOMPARE(field.countryButton()->text(), QStringLiteral("+1"));

        // The keys arrive one by one, so the change rule runs during typing and the blank is gone
        // by the time 555 follows.
        QTest::keyClicks(field.field(), "202 555");
        QCOMPARE(field.field()->text(), QStringLiteral("202555"));
        QCOMPARE(field.value(), value("+1202555", "US", "+1"));
        // The account name is the international number without its plus.
        QCOMPARE(field.accountName(), QStringLiteral("1202555"));
        QCOMPARE(field.field()->maxLength(), 15);
    }

    void anEmptyListOffersNone()
    {
        appConfig().remoteConfig.insert(QStringLiteral("phone_countries"), QString());
        PhoneNumberField field(std::nullopt, m_root.get());
        field.show();
        QCOMPARE(field.shownIsoCode(), QString());
        CountryPicker *picker = openPicker(field);
        QVERIFY(picker);
        QVERIFY(picker->shownCodes().isEmpty());
        // Going back closes the picker without a choice. The modal must be gone before the last
        // check can show that closing it set no country.
        m_root->navigator()->handleBack();
        QTRY_COMPARE(m_root->navigator()->modalCount(), 0);
        QCOMPARE(field.shownIsoCode(), QString());
    }

    void theRefreshReplacesACountryNoLongerOffered()
    {
        appConfig().remoteConfig.insert(QStringLiteral("phone_countries"), QStringLiteral("CN|US"));
        // Starts from an offered country with a number, so that the refresh has both to take away.
        PhoneNumberField field(value("+12025550123", "US", "+1"), m_root.get());
        QCOMPARE(field.field()->text(), QStringLiteral("2025550123"));
        appConfig().remoteConfig.insert(QStringLiteral("phone_countries"), QStringLiteral("CN"));
        field.configurationRefreshed();
        QCOMPARE(field.value(), value(none, "CN", none));
        QCOMPARE(field.field()->text(), QString());
        QCOMPARE(field.shownIsoCode(), QStringLiteral("CN"));
        QCOMPARE(field.accountName(), QString());
    }

    // Also run with LANG=C, where the system locale has no region.
    void theSystemRegionPicksTheStartingCountry()
    {
        appConfig().remoteConfig.insert(QStringLiteral("phone_countries"), QStringLiteral("HK|CN|US"));
        const QString region = systemRegionCode();
        if (qEnvironmentVariable("ZATRA_TEST_EXPECT_REGION") == QLatin1String("none")) QCOMPARE(region, QString());
        PhoneNumberField field(std::nullopt, m_root.get());
        // The value keeps the system's region even when it is not offered, while the button shows
        // an offered country. With region DE the value says DE and the field shows HK.
        QCOMPARE(field.value().isoCode, region.isEmpty() ? std::nullopt : std::optional(region));
        const QString expected = QStringList{"HK", "CN", "US"}.contains(region) ? region : QStringLiteral("HK");
        QCOMPARE(field.shownIsoCode(), expected);
    }
};

ZATRA_TEST_MAIN(TstPhoneInput)
#include "tst_phone_input.moc"
