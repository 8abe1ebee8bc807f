#pragma once

#include <QString>
#include <QStringList>

namespace zatra {

class LocaleService;

// A time left in days as the plan texts show it, in the first of keys that
// has a text: "days" (whole days, truncated), "day_unit" and "day_plus"
// ("+" when the time is not a whole number of days).
QString daysLeftText(const LocaleService &locale, qint64 seconds, const QStringList &keys);

} // namespace zatra
