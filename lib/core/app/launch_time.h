#pragma once

#include <QDateTime>
#include <QString>

namespace zatra {

// A time as "appLaunchTime" holds it: UTC, "yyyy-MM-dd HH:mm:ss.zzz" and "Z"
// (the clock has no microseconds to add).
QString launchTimeText(const QDateTime &time);
// Stores the app clock's now under "appLaunchTime", at launch and at every
// return to the foreground; nothing before the preferences exist.
void storeLaunchTime();

} // namespace zatra
