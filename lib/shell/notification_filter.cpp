/*
 * Turns the server's notification list into the entries that are due now, and keeps a stored
 * record of those already handled. filterConfiguredNotifications parses the text, loads the
 * records, lets filterItems choose, and stores the changed records only if the whole list went
 * through; a failure on the way gives an empty list and leaves the stored records alone. The
 * records are one JSON object in the preferences, keyed by the decimal id: true for a delayed
 * entry, false for an immediate one that recordShownNotification has added.
 */
#include "shell/notification_filter.h"

#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/config/remote_config.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <stdexcept>

namespace zatra {
namespace {

namespace item {
const QString id = QStringLiteral("id");
const QString disabled = QStringLiteral("disabled");
const QString minVersion = QStringLiteral("min_version");
const QString maxVersion = QStringLiteral("max_version");
const QString exclude = QStringLiteral("exclude");
const QString include = QStringLiteral("include");
const QString startTime = QStringLiteral("start_time");
const QString endTime = QStringLiteral("end_time");
const QString title = QStringLiteral("title");
const QString payload = QStringLiteral("payload");
const QString url = QStringLiteral("url");
const QString delayTime = QStringLiteral("delay_time");
const QString delayUnit = QStringLiteral("delay_unit");
} // namespace item

// Shifted as a 64-bit value because 2147483648 does not fit a 32-bit int.
constexpr qint64 idBound = qint64(1) << 31;
const QString defaultUnit = QStringLiteral("days");

// Refuses the whole list, not one item: filterItems does not catch it. configuredTime throws it
// too, and as the type is local to this file, other callers can catch it only as
// std::runtime_error.
struct FilterFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An explicit null counts as absent, the same as a missing key.
bool present(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return !value.isUndefined() && !value.isNull();
}

// Strict, unlike optionalText: a title sent as the number 5 throws here, while a max_version of 5
// is read there as "5".
std::optional<QString> textField(const QJsonObject &object, const QString &key)
{
    if (!present(object, key)) return std::nullopt;
    const QJsonValue value = object.value(key);
    if (!value.isString()) throw FilterFailure(QStringLiteral("\"%1\" is no text").arg(key).toStdString());
    return value.toString();
}

std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    if (!present(object, key)) return std::nullopt;
    return configuredText(object.value(key));
}

// The entire text has to be a decimal number within 64 bits: "12" gives 12, while "1.5", "12h" and
// an empty text give none.
std::optional<qint64> wholeNumber(const QString &text)
{
    bool whole = false;
    const qint64 number = text.toLongLong(&whole);
    if (!whole) return std::nullopt;
    return number;
}

// A single value counts as a list of one: "a" gives {"a"}, and ["a", 3] gives {"a", "3"}.
QStringList tagsOf(const QJsonValue &value)
{
    if (!value.isArray()) return {configuredText(value)};
    QStringList tags;
    for (const QJsonValue &tag : value.toArray()) tags.append(configuredText(tag));
    return tags;
}

bool anyTagFits(const QStringList &tags)
{
    for (const QString &tag : tags)
        if (matchesTargetTag(tag)) return true;
    return false;
}

// Exclusion is tested first and wins over inclusion. An empty exclude list rules nobody out, but
// an empty include list rules everybody out, since no tag of it can fit.
bool outsideTargets(const QJsonObject &object)
{
    if (present(object, item::exclude) && anyTagFits(tagsOf(object.value(item::exclude)))) return true;
    return present(object, item::include) && !anyTagFits(tagsOf(object.value(item::include)));
}

// Both ends belong to the range: an item that starts or ends exactly now is kept. A time that is
// present but unreadable drops the item instead of being ignored.
bool outsideTimes(const QJsonObject &object, const QDateTime &now)
{
    if (present(object, item::startTime)) {
        const std::optional<QDateTime> start = configuredTime(object.value(item::startTime));
        if (!start || *start > now) return true;
    }
    if (present(object, item::endTime)) {
        const std::optional<QDateTime> end = configuredTime(object.value(item::endTime));
        if (!end || *end < now) return true;
    }
    return false;
}

QList<QJsonObject> itemsOf(const QString &listText)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(listText.toUtf8(), &error);
    // An empty list "[]" passes and yields no items; an empty or broken text is no array and
    // throws.
    if (!document.isArray()) throw FilterFailure("the list is no JSON list");
    QList<QJsonObject> items;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject()) throw FilterFailure("an item is no JSON object");
        items.append(value.toObject());
    }
    return items;
}

FilteredNotification entryOf(const QJsonObject &object, qint64 id)
{
    FilteredNotification entry;
    entry.notificationId = id;
    entry.title = textField(object, item::title);
    entry.payload = textField(object, item::payload);
    entry.url = textField(object, item::url);
    const std::optional<QString> delay = textField(object, item::delayTime);
    const std::optional<QString> unit = textField(object, item::delayUnit);
    // Having a delay_time makes the entry delayed, whether or not it is a number: "2" gives a
    // delayTime of 2, "soon" a delayed entry with no delayTime.
    entry.delayed = delay.has_value();
    if (delay) entry.delayTime = wholeNumber(*delay);
    entry.delayUnit = unit.value_or(defaultUnit);
    return entry;
}

// Step by step, as the list is written; records change only in the copy.
QList<FilteredNotification> filterItems(const QList<QJsonObject> &items, QJsonObject &records, const QDateTime &now)
{
    QList<FilteredNotification> result;
    for (const QJsonObject &object : items) {
        const qint64 id = notificationIdOf(configuredText(object.value(item::id)));
        const QString key = QString::number(id);
        // Every field's kind first: one wrong field empties the whole list.
        const FilteredNotification entry = entryOf(object, id);
        // Goes through text so that the boolean true and the string "TRUE" are judged alike.
        const QString disabled = configuredText(object.value(item::disabled)).toLower();
        if (parseTruthy(disabled)) continue;
        if (disabled == QLatin1String("remove")) {
            // Forgets the id, so that it can be shown again. This already holds for later items:
            // after a "remove" for id 7, an immediate item 7 further down the same list is no
            // longer held back by the record.
            records.remove(key);
            continue;
        }
        if (outsideVersionRange(optionalText(object, item::maxVersion), optionalText(object, item::minVersion))) continue;
        // Only immediate entries are held back by a record; a delayed one is returned at each pass
        // while it fits. Its record still counts against an immediate item with the same id later
        // in the list.
        if (!entry.delayed && records.contains(key)) continue;
        if (outsideTargets(object) || outsideTimes(object, now)) continue;
        // An immediate one is recorded once the desktop has shown it.
        if (entry.delayed) records.insert(key, true);
        result.append(entry);
    }
    return result;
}

} // namespace

// A missing or unreadable text gives an empty object, which means that nothing has been recorded
// yet.
QJsonObject storedNotificationRecords()
{
    const auto prefs = AppContext::preferences();
    const QString text = prefs ? prefs->getString(prefkey::storedNotifications).value_or(QString()) : QString();
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

void recordShownNotification(qint64 id)
{
    const auto prefs = AppContext::preferences();
    if (!prefs) return;
    // Read afresh, so that records written since the list was filtered are not lost when the
    // object is stored again.
    QJsonObject records = storedNotificationRecords();
    const QString key = QString::number(id);
    // An existing record stays as it is, so the true of a delayed entry is not turned into false.
    if (records.contains(key)) return;
    records.insert(key, false);
    prefs->setString(prefkey::storedNotifications, QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact)));
}

QString configuredText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers are written without fraction or exponent, so that 5.0 becomes "5" and
        // wholeNumber can read it back. The limit lies below the largest qint64, about 9.22e18,
        // because casting a larger double would be undefined.
        if (std::trunc(number) == number && std::abs(number) < 9.0e18) return QString::number(qint64(number));
        // 17 significant digits are enough to restore the same double; 1.5 still becomes "1.5".
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Null and undefined give an empty text, so callers may pass the value of a missing key.
    default: return QString();
    }
}

// A whole number is its own id, so "42" gives 42 with no bound applied; other texts go through
// numericIdOf.
qint64 notificationIdOf(const QString &idText)
{
    if (const std::optional<qint64> whole = wholeNumber(idText)) return *whole;
    return numericIdOf(idText, idBound);
}

// A whole number is tried first and means seconds since 1970 in UTC: 1700000000 is 2023-11-14
// 22:13:20. A bare year is therefore no date; "2024" is 00:33:44 on 1 January 1970. Other texts
// are read as ISO dates, in local time if they name no offset. An unreadable text gives none, but
// seconds that make no valid date throw.
std::optional<QDateTime> configuredTime(const QJsonValue &value)
{
    const QString text = configuredText(value);
    if (const std::optional<qint64> seconds = wholeNumber(text)) {
        const QDateTime time = QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
        if (!time.isValid()) throw FilterFailure(QStringLiteral("time %1 is out of range").arg(text).toStdString());
        return time;
    }
    const QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    return time;
}

// Case does not matter, so "Hours" gives 3600. "m" means minutes, and there is no unit for months.
qint64 delayUnitSeconds(const QString &unit)
{
    const QString lower = unit.toLower();
    if (lower == QLatin1String("h") || lower == QLatin1String("hour") || lower == QLatin1String("hours")) return 3600;
    if (lower == QLatin1String("m") || lower == QLatin1String("min") || lower == QLatin1String("minute")
        || lower == QLatin1String("minutes"))
        return 60;
    if (lower == QLatin1String("s") || lower == QLatin1String("sec") || lower == QLatin1String("second")
        || lower == QLatin1String("seconds"))
        return 1;
    // Covers "days", the default unit, and also each unit not recognised above: 86400 seconds.
    return 24 * 3600;
}

QList<FilteredNotification> filterConfiguredNotifications(const QString &listText, const QDateTime &now)
{
    // Without preferences the list is still filtered, against empty records, and nothing is
    // stored.
    const auto prefs = AppContext::preferences();
    try {
        const QList<QJsonObject> items = itemsOf(listText);
        QJsonObject records = storedNotificationRecords();
        const QList<FilteredNotification> result = filterItems(items, records, now);
        // Comes after the last item has been handled, so a list that fails halfway does not leave
        // some of its items recorded.
        if (prefs) prefs->setString(prefkey::storedNotifications, QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact)));
        return result;
    } catch (const std::exception &error) {
        appLog(QStringLiteral("Notification list refused: %1").arg(QString::fromUtf8(error.what())));
        return {};
    }
}

} // namespace zatra
