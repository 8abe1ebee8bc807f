/*
 * Turns seconds into the day values of the plan texts and has the locale service fill them in.
 */
#include "account/days_left.h"

#include "account/account_keys.h"
#include "core/l10n/locale_service.h"

namespace zatra {

QString daysLeftText(const LocaleService &locale, qint64 seconds, const QStringList &keys)
{
    constexpr qint64 secondsPerDay = 86400;
    // 90000 seconds give 1 and "+", as 3600 are left over; 172800 give 2 and no plus.
    const QVariantMap values{
        {QStringLiteral("days"), seconds / secondsPerDay},
        {QStringLiteral("day_unit"), locale.translate(account::plan_text::dayUnit)},
        {QStringLiteral("day_plus"), seconds % secondsPerDay != 0 ? QStringLiteral("+") : QString()},
    };
    return locale.translateFirst(keys, values);
}

} // namespace zatra
