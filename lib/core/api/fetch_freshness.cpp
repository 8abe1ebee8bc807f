/*
 * Decides whether content has to be loaded again. isStale weighs three records that the other
 * methods fill: the local fetch times per language, the server's last-modified times and the marks
 * of running loads. Fetch times and marks are kept under the key plus suffix, server times under
 * the bare key, so one server time covers the key's suffixed variants. The date helpers turn the
 * server's numbers and texts into times that can be compared.
 */
#include "core/api/fetch_freshness.h"

#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/hosts/host_state.h"

#include <QRegularExpression>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace zatra {
namespace {

std::optional<qint64> wholeNumber(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<QDateTime> fromEpochMs(qint64 ms)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return time.isValid() ? std::optional<QDateTime>(time) : std::nullopt;
}

// A value of "last_modified", taken as text: a whole number of milliseconds,
// else a date text.
std::optional<QDateTime> serverTimeOf(const QJsonValue &value)
{
    if (value.isDouble()) {
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong) return fromEpochMs(number.toLongLong());
        const double d = value.toDouble();
        // A whole double reads as digits; one with a fraction reads as no date.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return fromEpochMs(qint64(d));
        return std::nullopt;
    }
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString();
    // Digits are tried first, so "20240131", which parseServerDate would take as a date, means
    // 20240131 ms after the epoch: 05:37:20.131 on 1 January 1970 UTC.
    if (const auto ms = wholeNumber(text)) return fromEpochMs(*ms);
    return parseServerDate(text);
}

QString languageOr(const std::optional<QString> &language) { return language.value_or(appConfig().languageCode); }

} // namespace

bool FetchFreshness::isStale(const QString &key, const StaleOptions &options) const
{
    const QString fetchKey = key + options.suffix;
    // Comes first so that a second load does not start beside a running one. The mark has no
    // language: a load in one language also holds back the same key in the others.
    if (m_inFlight.value(fetchKey, false)) return false;

    const auto language = m_fetchTimes.constFind(languageOr(options.language));
    if (language == m_fetchTimes.constEnd()) return true;
    const auto fetched = language->constFind(fetchKey);
    if (fetched == language->constEnd()) return true;

    if (options.byServerTime) {
        const std::optional<QDateTime> serverTime = m_serverModified.value(key);
        // A fetch at the very moment of the server's change counts as fresh, and maxAge is not
        // looked at once a server time is known.
        if (serverTime) return *fetched < *serverTime;
        if (options.freshWithoutServerTime) return false;
    }
    if (!options.maxAge) return true;
    // Stale just after the age has passed: with 60000 ms, content fetched at 12:00:00 is fresh at
    // 12:01:00.000 and stale at 12:01:00.001.
    return fetched->addMSecs(options.maxAge->count()) < AppClock::now();
}

void FetchFreshness::markFetched(const QString &key, const MarkOptions &options)
{
    // Content from an untested host or from storage does not count as fetched.
    if (!hostState().apiHostKnown) return;
    const QString fetchKey = key + options.suffix;
    if (options.forgetAll) {
        forgetFetchTimes(fetchKey);
        return;
    }
    // Without a language option the time is filed under the language current now, not the one
    // current when the load began.
    m_fetchTimes[languageOr(options.language)].insert(fetchKey, AppClock::now());
}

void FetchFreshness::applyLastModified(const QJsonValue &value, bool clearFirst)
{
    if (!value.isObject()) return;
    // Stands after the type test, so an answer without a map leaves the known times in place even
    // with clearFirst.
    if (clearFirst) m_serverModified.clear();
    const QJsonObject times = value.toObject();
    for (auto it = times.begin(); it != times.end(); ++it) {
        const std::optional<QDateTime> time = serverTimeOf(it.value());
        const auto stored = m_serverModified.find(it.key());
        if (stored == m_serverModified.end()) {
            // An unreadable time for an unknown key leaves no entry, so a later readable one is
            // still taken; for a known key it blocks later times until the records are cleared.
            if (time) m_serverModified.insert(it.key(), time);
            continue;
        }
        // A key whose time could not be read once stays without one.
        if (!stored->has_value()) continue;
        if (!time) stored->reset();
        else if (*time > **stored) *stored = time;
    }
}

void FetchFreshness::clearFetchRecords()
{
    m_fetchTimes.clear();
    m_serverModified.clear();
    m_inFlight.clear();
}

void FetchFreshness::forgetFetchTimes(const QString &fetchKey)
{
    for (auto &times : m_fetchTimes) times.remove(fetchKey);
}

bool FetchFreshness::hasFetchTime(const QString &fetchKey, const QString &language) const
{
    const auto times = m_fetchTimes.constFind(language);
    return times != m_fetchTimes.constEnd() && times->contains(fetchKey);
}

std::optional<QDateTime> parseServerDate(const std::optional<QString> &text)
{
    if (!text) return std::nullopt;
    static const QRegularExpression format(QStringLiteral("^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
                                                          "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
                                                          "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    const QRegularExpressionMatch m = format.match(*text);
    if (!m.hasMatch()) return std::nullopt;

    // A part missing from the text counts as 0, so a bare date means midnight.
    const auto number = [&](int group) { return m.captured(group).isEmpty() ? 0 : m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    // Cut or padded to milliseconds: .5 gives 500 and .123456 gives 123.
    const QString fraction = m.captured(7).left(3).leftJustified(3, QLatin1Char('0'));
    const QTime time(number(4), number(5), number(6), m.captured(7).isEmpty() ? 0 : fraction.toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;

    QDateTime utc(date, time, Qt::UTC);
    if (!m.captured(9).isEmpty()) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59) return std::nullopt;
        // The offset is taken off to reach UTC: 12:00+02:00 is 7200 seconds ahead and becomes
        // 10:00.
        const int offsetSeconds = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
        utc = utc.addSecs(-offsetSeconds);
    }
    // Years the stored form can write and read back: beyond them the record and its stored copy would differ.
    static const QDateTime earliest(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    static const QDateTime latest(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    return std::clamp(utc, earliest, latest).toLocalTime();
}

void FetchFreshness::setInFlight(const QString &fetchKey, bool running)
{
    // false is stored, not removed; isStale reads a missing mark and a false one alike.
    m_inFlight.insert(fetchKey, running);
    inFlightSet(fetchKey, running);
}

void FetchFreshness::inFlightSet(const QString &, bool) {}

} // namespace zatra
