/*
 * Holds the rules of the phone input as plain functions over PhoneValue: reading a route extra,
 * listing and ordering the countries, choosing the starting value, and correcting text and cursor
 * after a report. A route extra passes through phoneNumberFromJson, which settles its dial code
 * against the country table, and initialPhoneValue then weighs the result against the offered
 * countries. The remote configuration and the system locale are read in offeredCountries,
 * priorityCountries and systemRegionCode; the other functions work from their arguments and fixed
 * tables.
 */
#include "account/phone_input.h"

#include "account/account_keys.h"
#include "account/phone_countries.h"
#include "core/app/app_context.h"

#include <QLocale>

#include <algorithm>

namespace zatra {
namespace {

namespace phone = account::phone;

std::optional<QString> textEntry(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
}

// A first guess at the dial code: the "+" and up to four digits, which settleDialCode then
// shortens.
QString firstChars(const QString &text) { return text.left(5); }

// Cuts a dial code back until the table knows it; fills an absent ISO code
// from the full code or a shortened one.
void settleDialCode(std::optional<QString> &dialCode, std::optional<QString> &isoCode)
{
    // The caller must pass a dial code that holds a value; it is dereferenced unchecked.
    std::optional<QString> found = isoCodeForDialCode(*dialCode);
    // The dial code alone names the country; without this the country would
    // be lost, since the loop below cuts the known code back first.
    if (!isoCode && found) isoCode = found;
    // Stops at the first prefix whose main country equals the ISO code. "+4915" without an ISO
    // code is cut to "+491" and then "+49", which gives DE, fills the ISO code and ends the loop.
    while (!dialCode->isEmpty()) {
        if (found && found == isoCode) break;
        dialCode->chop(1);
        found = isoCodeForDialCode(*dialCode);
        if (found && !isoCode) isoCode = found;
    }
    // No prefix matched. The dial code becomes absent rather than empty, as PhoneValue tells the
    // two apart.
    if (dialCode->isEmpty()) dialCode.reset();
}

// Leaves the characters that can still count in the national text; phoneFieldAfterChange measures
// the cursor with it.
QString withoutBlanksAndPlus(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (!c.isSpace() && c != QLatin1Char('+')) out.append(c);
    return out;
}

QString successorOfWithdrawn(const QString &code)
{
    static const QHash<QString, QString> successors{
        {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
        {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
        {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")},
    };
    return successors.value(code, code);
}

PhoneValue onlyIsoCode(const std::optional<QString> &isoCode) { return PhoneValue{std::nullopt, isoCode, std::nullopt}; }

} // namespace

QString nationalNumber(const PhoneValue &value)
{
    if (!value.number) return {};
    QString national = *value.number;
    if (value.dialCode && !value.dialCode->isEmpty()) national.remove(*value.dialCode);
    return national;
}

QVariantMap phoneExtra(const PhoneValue &value)
{
    QVariantMap map;
    if (value.number) map.insert(phone::extraPhone, *value.number);
    if (value.isoCode) map.insert(phone::extraIsoCode, *value.isoCode);
    if (value.dialCode) map.insert(phone::extraDialCode, *value.dialCode);
    return map;
}

std::optional<PhoneValue> phoneNumberFromJson(const QVariantMap &map)
{
    const QVariant phoneEntry = map.value(phone::extraPhone);
    // A ready PhoneValue is returned whole, so "isoCode" and "dialCode" entries beside it are not
    // read.
    if (phoneEntry.metaType() == QMetaType::fromType<PhoneValue>()) return phoneEntry.value<PhoneValue>();
    std::optional<QString> number = textEntry(map, phone::extraPhone);
    if (!number) return std::nullopt;
    std::optional<QString> dialCode = textEntry(map, phone::extraDialCode);
    std::optional<QString> isoCode = textEntry(map, phone::extraIsoCode);
    // The dial code gets its "+" before it is put in front of the number: "49" and "151" become
    // "+49" and then "+49151".
    if (dialCode && !dialCode->startsWith(QLatin1Char('+'))) dialCode->prepend(QLatin1Char('+'));
    if (dialCode && !number->startsWith(QLatin1Char('+'))) number = *dialCode + *number;
    // A number still without "+" here came without a dial code, and passes on with the ISO code as
    // sent.
    if (number->startsWith(QLatin1Char('+'))) {
        // The number outranks a dial code that it does not start with: "+4915112345" sent with
        // "+33" goes on with "+4915" as the guess.
        if (!dialCode || !number->startsWith(*dialCode)) dialCode = firstChars(*number);
        settleDialCode(dialCode, isoCode);
    }
    return PhoneValue{number, isoCode, dialCode};
}

std::optional<QString> isoCodeForDialCode(const QString &dialCode)
{
    if (dialCode.isEmpty()) return std::nullopt;
    return mainRegionOfDialCode(dialCode.startsWith(QLatin1Char('+')) ? dialCode : QLatin1Char('+') + dialCode);
}

QStringList offeredCountries()
{
    return appConfig().remoteConfig.value(phone::countries).value_or(phone::defaultCountries).split(QLatin1Char('|'));
}

QStringList priorityCountries(const QStringList &offered)
{
    if (!offered.isEmpty()) return offered;
    if (const std::optional<QString> configured = appConfig().remoteConfig.value(phone::countriesPriority))
        return configured->split(QLatin1Char('|'));
    return phone::builtInPriority;
}

bool phoneCountryBefore(const QStringList &priority, const QString &isoA, const std::optional<QString> &dialA, const QString &isoB,
                        const std::optional<QString> &dialB)
{
    const qsizetype ia = priority.indexOf(isoA);
    const qsizetype ib = priority.indexOf(isoB);
    // With the priority CN, US: CN comes before US, and US before an unlisted DE. Two unlisted
    // countries compare their dial codes as text, so "+358" comes before "+49".
    if (ia >= 0 && ib >= 0) return ia < ib;
    if (ia >= 0 || ib >= 0) return ia >= 0;
    if (!dialA) return false;
    return *dialA < dialB.value_or(QString());
}

QString systemRegionCode()
{
    const QLocale::Territory territory = QLocale::system().territory();
    if (territory == QLocale::AnyTerritory) return {};
    return QLocale::territoryToCode(territory);
}

PhoneValue initialPhoneValue(const std::optional<PhoneValue> &routeValue, const QStringList &offered,
                             const std::optional<QString> &defaultIsoCode, const QString &systemRegion)
{
    if (routeValue) {
        // A route value whose country is absent or not offered loses its number too; only the
        // first offered country remains.
        if (!offered.isEmpty() && !(routeValue->isoCode && offered.contains(*routeValue->isoCode))) return onlyIsoCode(offered.first());
        return *routeValue;
    }
    // Neither this default nor the system region is checked against the offered list, so the
    // result may name a country that is not offered.
    if (defaultIsoCode) return onlyIsoCode(defaultIsoCode);
    if (systemRegion.isEmpty()) return onlyIsoCode(std::nullopt);
    return onlyIsoCode(successorOfWithdrawn(systemRegion.toUpper()));
}

std::optional<PhoneValue> recheckedPhoneValue(const PhoneValue &current, const QStringList &offered)
{
    if (offered.isEmpty() || (current.isoCode && offered.contains(*current.isoCode))) return std::nullopt;
    return onlyIsoCode(offered.first());
}

PhoneFieldState phoneFieldAfterChange(const QString &text, int cursor, const PhoneValue &reported)
{
    PhoneFieldState state{text, std::nullopt, reported};
    const QString national = nationalNumber(reported);
    if (text == national) return state;
    if (reported.number && QLatin1Char('+') + text == *reported.number) {
        // The text was typed with the country code's digits: keep it as typed.
        state.value.number = reported.dialCode.value_or(QString()) + text;
        return state;
    }
    // Blanks and "+" before the cursor are left out of the count, as the national text has none.
    // For "151 23" with the cursor at 6 and the national text "15123", n starts at 5 and falls to
    // 3, where both texts still begin with "151".
    qsizetype n = cursor >= 0 ? withoutBlanksAndPlus(text.left(cursor)).size() : cursor;
    state.text = national;
    n = std::min(n, national.size());
    // A cursor of -1 comes through unchanged, and the state then asks for no cursor move.
    if (n < 0) return state;
    while (n >= 1 && text.left(n) != national.left(n)) --n;
    state.cursor = int(n);
    return state;
}

} // namespace zatra
