#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zatra {

struct PhoneCountry {
    QString isoCode;  // upper case
    QString dialCode; // "+" and the calling code
};

// The phone input's country table: every region libphonenumber has dial data
// for, ordered by ISO code. Built once; any thread.
const QList<PhoneCountry> &phoneCountries();
// The dial code of an ISO code (any case); none for a code not in the table.
std::optional<QString> dialCodeOf(const QString &isoCode);
// The country a dial code ("+" and digits) stands for: the table's main region
// of a shared code; none when no country has it.
std::optional<QString> mainRegionOfDialCode(const QString &dialCode);

} // namespace zatra
