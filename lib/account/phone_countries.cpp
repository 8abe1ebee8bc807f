/*
 * Turns the region rows of the phone table into one country list and two lookups, from ISO code to
 * dial code and back, and answers the public queries from them. All of it is built on the first
 * query and never changed afterwards, so the returned list reference stays valid while the program
 * runs.
 */
#include "account/phone_countries.h"

#include "account/phone_table.h"

#include <QHash>
#include <QSet>

namespace zatra {
namespace {

struct CountryTable {
    QList<PhoneCountry> countries;
    QHash<QString, QString> dialOfIso;
    QHash<QString, QString> isoOfDial;
};

QString dialText(int callingCode) { return QLatin1Char('+') + QString::number(callingCode); }

CountryTable buildTable()
{
    QSet<QString> regions;
    // Every region is collected before the main loop, because a row may name a main region that
    // comes later in the table.
    for (std::size_t i = 0; i < phoneTableSize; ++i) regions.insert(QString::fromLatin1(phoneTable[i].region));
    CountryTable table;
    for (std::size_t i = 0; i < phoneTableSize; ++i) {
        const PhoneTableRow &row = phoneTable[i];
        if (row.callingCode <= 0) continue;
        const PhoneCountry country{QString::fromLatin1(row.region), dialText(row.callingCode)};
        table.countries.append(country);
        table.dialOfIso.insert(country.isoCode, country.dialCode);
        // The first row with a dial code settles its country. If that row is CA with code 1 and
        // main region US, "+1" gives US, or CA when US has no row.
        if (table.isoOfDial.contains(country.dialCode)) continue;
        const QString main = QString::fromLatin1(row.mainRegion);
        table.isoOfDial.insert(country.dialCode, regions.contains(main) ? main : country.isoCode);
    }
    return table;
}

const CountryTable &table()
{
    static const CountryTable built = buildTable();
    return built;
}

} // namespace

const QList<PhoneCountry> &phoneCountries() { return table().countries; }

std::optional<QString> dialCodeOf(const QString &isoCode)
{
    const auto it = table().dialOfIso.constFind(isoCode.toUpper());
    if (it == table().dialOfIso.constEnd()) return std::nullopt;
    return *it;
}

std::optional<QString> mainRegionOfDialCode(const QString &dialCode)
{
    const auto it = table().isoOfDial.constFind(dialCode);
    if (it == table().isoOfDial.constEnd()) return std::nullopt;
    return *it;
}

} // namespace zatra
