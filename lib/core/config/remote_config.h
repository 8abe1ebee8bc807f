#pragma once

#include <QRegularExpression>
#include <QString>
#include <QVariant>

#include <optional>

namespace zatra {

// The applied configuration's value of key; none when it has none or a null.
std::optional<QString> remoteValue(const QString &key);
// The same as a text, empty when there is none.
QString remoteText(const QString &key);

// True exactly when the value's text form, in lower case, is "true", "1" or "on".
bool parseTruthy(const QVariant &value);
// Lower case with every character other than a to z removed.
QString lettersOnly(const QString &text);
// True exactly when a is newer than b (major.minor.revision; missing or
// unreadable parts count 0, a "+build" suffix counts by the digits before it).
bool compareVersions(const QString &a, const QString &b);
// Whether the app version lies outside min .. max, both inclusive; an absent bound does not limit.
bool outsideVersionRange(const std::optional<QString> &max, const std::optional<QString> &min);
// A stable whole number from 0 to n - 1 for a text id.
qint64 numericIdOf(const QString &id, qint64 n);

// A remote switch: a JSON object whose "status" is true-like and which lists
// this app (channel word, "macos" or bundle id) as "all" or by version.
bool remoteSwitchOn(const QString &name);

// Whether an include/exclude tag of a menu entry, notification or ad fits
// this installation and user. userType: the user type to judge by; none
// takes the root context's user, and without one a user tag does not fit.
bool matchesTargetTag(const QString &tag, const std::optional<QString> &userType = std::nullopt);

// A remote pattern, compiled once per value; none when it is empty. A remote
// value that does not compile gives the default pattern, so a broken
// configuration never turns a check off.
std::optional<QRegularExpression> remotePattern(const QString &name, const std::optional<QString> &defaultPattern = std::nullopt);

// Set on every applied configuration.
struct RemoteState {
    static inline bool appReviewMode = false;
    // None until a configuration has been applied.
    static inline std::optional<QString> officialWebDomain;
};

} // namespace zatra
