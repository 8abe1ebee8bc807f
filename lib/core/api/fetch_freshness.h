#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QString>

#include <chrono>
#include <optional>

namespace zatra {

struct StaleOptions {
    std::optional<QString> language; // none: AppConfig's current languageCode
    QString suffix;
    bool byServerTime = true;
    bool freshWithoutServerTime = true; // with byServerTime: no server time counts as fresh
    std::optional<std::chrono::milliseconds> maxAge;
};

struct MarkOptions {
    std::optional<QString> language; // none: AppConfig's current languageCode
    QString suffix;
    bool forgetAll = false; // remove the key from every language instead
};

// When each content key was fetched per language, the server's last-modified
// time per content key, and which fetches are under way. Loaders ask
// isStale before fetching, set inFlight around the request and markFetched
// once they have the content; every API answer reports server times through
// applyLastModified.
class FetchFreshness {
public:
    virtual ~FetchFreshness() = default;

    bool isStale(const QString &key, const StaleOptions &options = {}) const;
    void markFetched(const QString &key, const MarkOptions &options = {});
    // value: an answer's "last_modified" map of content key -> milliseconds
    // since the epoch (number or digits) or a date text.
    void applyLastModified(const QJsonValue &value, bool clearFirst = false);
    void clearFetchRecords();
    // Forgets the key's fetch time in every language, also while no API host
    // is known (which markFetched refuses), so that its next load fetches.
    void forgetFetchTimes(const QString &fetchKey);

    void setInFlight(const QString &fetchKey, bool running);
    bool hasFetchTime(const QString &fetchKey, const QString &language) const;

    const QHash<QString, QHash<QString, QDateTime>> &fetchTimes() const { return m_fetchTimes; }
    const QHash<QString, std::optional<QDateTime>> &serverModified() const { return m_serverModified; }
    const QHash<QString, bool> &inFlight() const { return m_inFlight; }

protected:
    // Told of every setInFlight, after the mark is set.
    virtual void inFlightSet(const QString &fetchKey, bool running);

private:
    QHash<QString, QHash<QString, QDateTime>> m_fetchTimes;
    QHash<QString, std::optional<QDateTime>> m_serverModified;
    QHash<QString, bool> m_inFlight;
};

// ISO 8601 date with an optional time (after "T" or a space, with an optional
// fraction) and an optional "Z" or offset; without a zone it is UTC. The
// result is in local time, held to the years 1 to 9999 (UTC); none when the text does not read.
std::optional<QDateTime> parseServerDate(const std::optional<QString> &text);

} // namespace zatra
