#pragma once

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace zatra {

class ApiClient;

// The small steps of the launch that need nothing but core services. None of
// them raises. Main thread.

// "appLaunchTime": UTC as "yyyy-MM-dd HH:mm:ss.zzz" and "Z". (The clock has
// milliseconds only, so the microsecond digits, written when not zero, never are.)
QString launchTimeText(const QDateTime &time);
// Stores "appLaunchTime" with the app clock's now.
void storeLaunchTime();

// The installation kind the registration reports against the stored
// "version" (appVersion "+" buildNumber): "new" without one, "update" for a
// newer version or, failing that, a higher whole build number; else none.
std::optional<QString> registrationType(const std::optional<QString> &stored, const QString &appVersion, const QString &buildNumber);
// Sends "/api/v2/device/register" (bundle id, the MD5 of the system's device
// id, the kind) and, when the reply has no error, stores this installation's
// "version". Failures end it silently.
QCoro::Task<> registerDevice(std::shared_ptr<ApiClient> client);

// Deletes the file, trying again a second later while the system denies
// access (EPERM, EACCES), at most retries more times. A missing file is fine;
// other failures are ignored.
QCoro::Task<> deleteFileWithRetries(QString path, int retries = 5);
// The file an earlier version kept, the app id and ".json" in the support
// folder; none when the support folder is unknown or the app id holds
// anything but A-Z, a-z, 0-9, "_" and "-".
std::optional<QString> oldAppFilePath();

} // namespace zatra
