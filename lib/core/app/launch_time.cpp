/*
 * Formats times as UTC text and stores the current one.
 */
#include "core/app/launch_time.h"

#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"

namespace zatra {

QString launchTimeText(const QDateTime &time)
{
    // The format prints no zone, so "Z" is added by hand; it is true only because toUTC() ran
    // first.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('Z');
}

void storeLaunchTime()
{
    if (const auto prefs = AppContext::preferences()) prefs->setString(prefkey::appLaunchTime, launchTimeText(AppClock::now()));
}

} // namespace zatra
