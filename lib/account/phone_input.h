#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace zatra {

// The value of the phone input. Each part may be absent, which is not the
// same as empty.
struct PhoneValue {
    // "+", the dial code's digits, the national digits.
    std::optional<QString> number;
    // ISO 3166-1 alpha-2.
    std::optional<QString> isoCode;
    // "+" and the country calling code.
    std::optional<QString> dialCode;

    bool operator==(const PhoneValue &other) const = default;
};

// The number with every occurrence of the dial code removed; the empty text without a number.
QString nationalNumber(const PhoneValue &value);
// The route-extra form {phone, isoCode, dialCode}, with the parts that are present.
QVariantMap phoneExtra(const PhoneValue &value);

// A phone number from a route extra: "phone" (a number with or without "+", or
// a PhoneValue, taken as it is), "isoCode" and "dialCode" (with or without
// "+"). None when there is no "phone". A dial code names the country when the
// extra gives none.
std::optional<PhoneValue> phoneNumberFromJson(const QVariantMap &map);

// The ISO code of the dial code ("+" put in front when missing); a code that
// several countries share gives its main one (+1 US, +7 RU). None for an empty
// or unknown code.
std::optional<QString> isoCodeForDialCode(const QString &dialCode);

// The picker's countries from the remote configuration: "phone_countries"
// split at "|" ("CN" when absent; an empty text gives one empty entry).
QStringList offeredCountries();
// The order of the picker: the offered list when it has an entry, else the
// remote "phone_countries_priority", else the built-in list.
QStringList priorityCountries(const QStringList &offered);
// Whether country a (ISO code and dial code) comes before b in the picker:
// by position in the priority list, listed ones first, then by dial code.
bool phoneCountryBefore(const QStringList &priority, const QString &isoA, const std::optional<QString> &dialA, const QString &isoB,
                        const std::optional<QString> &dialB);

// The region code of the system locale as Qt names it; empty when it has none.
QString systemRegionCode();
// The value a phone input starts with. routeValue: the route's value, if
// any; defaultIsoCode: the remote "default_iso_code"; systemRegion: the system
// locale's region (withdrawn codes such as DD stand for their successors).
PhoneValue initialPhoneValue(const std::optional<PhoneValue> &routeValue, const QStringList &offered,
                             const std::optional<QString> &defaultIsoCode, const QString &systemRegion);
// After the configuration refresh of the page's opening: a value whose
// country is no longer offered becomes the first offered one alone; none
// when the value stays.
std::optional<PhoneValue> recheckedPhoneValue(const PhoneValue &current, const QStringList &offered);

// The field after the input reported a value: its text, where the cursor goes
// (none: leave it) and the page's current value.
struct PhoneFieldState {
    QString text;
    std::optional<int> cursor;
    PhoneValue value;

    bool operator==(const PhoneFieldState &other) const = default;
};
// text and cursor: the field before the report (cursor -1: none).
PhoneFieldState phoneFieldAfterChange(const QString &text, int cursor, const PhoneValue &reported);

} // namespace zatra

Q_DECLARE_METATYPE(zatra::PhoneValue)
