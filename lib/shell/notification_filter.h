#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace zatra {

// One configured notification left for this installation and user.
struct FilteredNotification {
    qint64 notificationId = 0;
    std::optional<QString> title;
    // The body.
    std::optional<QString> payload;
    // What a click opens.
    std::optional<QString> url;
    // Scheduled again on every run, counted from the launch time.
    bool delayed = false;
    // Delayed only: none when the configured text is no whole number.
    std::optional<qint64> delayTime;
    QString delayUnit;
};

// The text form of a configured value: texts as they are, whole numbers
// without a fraction, flags as "true"/"false", none as the empty text.
QString configuredText(const QJsonValue &value);
// The id's text read as a whole number when it is one (unchanged, even out
// of range: scheduling refuses it), else numericIdOf below 2^31.
qint64 notificationIdOf(const QString &idText);
// A whole number of seconds since 1970 (UTC), else an ISO 8601 date (local
// time without a zone); none when it is neither. Raises std::range_error for
// a number of seconds no date can hold.
std::optional<QDateTime> configuredTime(const QJsonValue &value);
// Seconds per "delay_unit": hours, minutes, seconds, else days.
qint64 delayUnitSeconds(const QString &unit);

// "storedNotifications" as a map of id texts to flags; empty when missing or unreadable.
QJsonObject storedNotificationRecords();

// Records an immediate notification the desktop has shown (false in
// "storedNotifications"), so no later run shows it again.
void recordShownNotification(qint64 id);

// The configured list ("notification_list") in its order, without the items
// that are disabled, outside the version bounds or target tags, outside
// their start and end, and immediate ones already recorded; the delayed ones
// kept are recorded (true). Immediate ones are recorded only once shown
// (recordShownNotification), so one never shown comes again at the next run. A list
// that is no JSON list of objects, a field of the wrong kind or a date out
// of range gives nothing, is logged, and leaves the records as they were.
// now: the app clock's, taken once.
QList<FilteredNotification> filterConfiguredNotifications(const QString &listText, const QDateTime &now);

} // namespace zatra
