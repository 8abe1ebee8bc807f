#include "account/phone_countries.h"

#include <QHash>

#include <phonenumbers/phonenumberutil.h>

#include <set>
#include <string>

namespace zatra {
namespace {

using i18n::phonenumbers::PhoneNumberUtil;

struct CountryTable {
    QList<PhoneCountry> countries;
    QHash<QString, QString> dialOfIso;
    QHash<QString, QString> isoOfDial;
};

QString dialText(int callingCode) { return QLatin1Char('+') + QString::number(callingCode); }

CountryTable buildTable()
{
    const PhoneNumberUtil *util = PhoneNumberUtil::GetInstance();
    std::set<std::string> regions;
    util->GetSupportedRegions(&regions);
    CountryTable table;
    for (const std::string &region : regions) {
        const int callingCode = util->GetCountryCodeForRegion(region);
        if (callingCode <= 0) continue;
        const PhoneCountry country{QString::fromStdString(region), dialText(callingCode)};
        table.countries.append(country);
        table.dialOfIso.insert(country.isoCode, country.dialCode);
        if (table.isoOfDial.contains(country.dialCode)) continue;
        std::string main;
        util->GetRegionCodeForCountryCode(callingCode, &main);
        table.isoOfDial.insert(country.dialCode, regions.count(main) ? QString::fromStdString(main) : country.isoCode);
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
