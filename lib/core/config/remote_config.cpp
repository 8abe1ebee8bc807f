/*
 * Reads the remote settings held in appConfig().remoteConfig and turns their texts into switches,
 * patterns, version checks and tag matches. The map holds optional texts, so a missing key and a
 * null value look the same to these readers. Switches parse their text as JSON on each call, while
 * compiled patterns stay in a cache keyed by the pattern itself, which lets a changed setting take
 * effect without clearing anything. Version and tag checks build on the small helpers
 * compareVersions and lettersOnly.
 */
#include "core/config/remote_config.h"

#include "core/app/app_context.h"
#include "core/app/core_seam.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace zatra {
namespace {

int versionPart(const QStringList &parts, int index)
{
    if (index >= parts.size()) return 0;
    QString part = parts.at(index).trimmed();
    // "3+45": the revision is read from the digits before the build suffix.
    if (index == 2) part = part.section(QLatin1Char('+'), 0, 0);
    bool ok = false;
    const int value = part.toInt(&ok);
    return ok ? value : 0;
}

// Versions are compared as exact texts between the bars: "1.2.0|1.3.0" lists 1.2.0 but not 1.2,
// and spaces around a bar would count as part of the version.
bool appVersionListed(const QJsonObject &object, const QString &key)
{
    if (key.isEmpty() || !object.contains(key)) return false;
    const QJsonValue value = object.value(key);
    const QString text = value.isString() ? value.toString() : value.toVariant().toString();
    if (text.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) return true;
    return text.split(QLatin1Char('|')).contains(AppConfig::appVersion());
}

} // namespace

std::optional<QString> remoteValue(const QString &key) { return appConfig().remoteConfig.value(key); }

QString remoteText(const QString &key) { return remoteValue(key).value_or(QString()); }

bool parseTruthy(const QVariant &value)
{
    if (value.isNull() || !value.isValid()) return false;
    const QString text = value.typeId() == QMetaType::Bool ? (value.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                                                           : value.toString().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("on");
}

QString lettersOnly(const QString &text)
{
    QString out;
    for (const QChar c : text.toLower())
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) out.append(c);
    return out;
}

bool compareVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.trimmed().split(QLatin1Char('.'));
    const QStringList pb = b.trimmed().split(QLatin1Char('.'));
    // The first differing part decides, and parts compare as numbers: 1.10.0 is newer than 1.9.9
    // because 10 > 9. Equal versions give false.
    for (int i = 0; i < 3; ++i) {
        const int x = versionPart(pa, i);
        const int y = versionPart(pb, i);
        if (x != y) return x > y;
    }
    return false;
}

bool outsideVersionRange(const std::optional<QString> &max, const std::optional<QString> &min)
{
    const QString app = AppConfig::appVersion();
    if (min && compareVersions(*min, app)) return true;
    return max && compareVersions(app, *max);
}

// Joins the decimal codes of the UTF-16 units, adds them up in chunks of at least 12 digits and
// takes the remainder by n. For "ab" the digits are 9798, so n = 10 gives 8. Changing the chunk
// size or masks would give existing ids other numbers.
qint64 numericIdOf(const QString &id, qint64 n)
{
    constexpr quint64 mask43 = (quint64(1) << 43) - 1;
    constexpr quint64 mask51 = (quint64(1) << 51) - 1;
    quint64 sum = 0;
    QString buffer;
    for (const QChar unit : id) {
        buffer += QString::number(unit.unicode());
        // At most 11 digits wait here and one unit adds at most 5, so a chunk of 16 digits still
        // fits 64 bits.
        if (buffer.size() >= 12) {
            sum = (sum + (buffer.toULongLong() & mask43)) & mask51;
            buffer.clear();
        }
    }
    // The rest has at most 11 digits and so lies below the 43-bit mask already.
    if (!buffer.isEmpty()) sum = (sum + buffer.toULongLong()) & mask51;
    if (n <= 0) return 0;
    return qint64(sum % quint64(n));
}

bool remoteSwitchOn(const QString &name)
{
    const std::optional<QString> value = appConfig().remoteConfig.value(name);
    // A missing or null setting becomes an empty object, whose absent status reads as off; text
    // that is not a JSON object is off too.
    const QJsonDocument doc = QJsonDocument::fromJson(value.value_or(QStringLiteral("{}")).toUtf8());
    if (!doc.isObject()) return false;
    const QJsonObject object = doc.object();
    if (!parseTruthy(object.value(QStringLiteral("status")).toVariant())) return false;
    return appVersionListed(object, AppContext::channel) || appVersionListed(object, QStringLiteral("macos"))
           || appVersionListed(object, AppConfig::bundleId());
}

bool matchesTargetTag(const QString &tag, const std::optional<QString> &userType)
{
    // Installation tags must match exactly; the user tags below compare by letters alone, so
    // "logged-out" and "Logged_Out" are the same tag.
    if (tag == QLatin1String("macos") || tag == AppContext::channel || tag == AppConfig::bundleId()) return true;
    const QString letters = lettersOnly(tag);
    if (RemoteState::appReviewMode && letters == QLatin1String("appreview")) return true;

    std::optional<QString> type = userType;
    if (!type) type = coreSeam().rootUserTypeName();
    if (!type) return false;
    const QString user = lettersOnly(*type);
    if (letters == user) return true;
    const bool loggedOut = user == QLatin1String("guest") || user == QLatin1String("anonymous");
    return letters == (loggedOut ? QLatin1String("loggedout") : QLatin1String("loggedin"));
}

namespace {

std::optional<QRegularExpression> compiledPattern(const QString &pattern)
{
    static QHash<QString, std::optional<QRegularExpression>> compiled;
    auto cached = compiled.constFind(pattern);
    if (cached == compiled.constEnd()) {
        QRegularExpression expression(pattern);
        // A failed compilation is cached as none, so a broken pattern is not compiled again on
        // each call.
        cached = compiled.insert(pattern, expression.isValid() ? std::optional<QRegularExpression>(expression) : std::nullopt);
    }
    return *cached;
}

} // namespace

std::optional<QRegularExpression> remotePattern(const QString &name, const std::optional<QString> &defaultPattern)
{
    const auto it = appConfig().remoteConfig.constFind(name);
    const std::optional<QString> pattern = (it != appConfig().remoteConfig.constEnd() && it->has_value()) ? *it : defaultPattern;
    // The default stands in for a missing or null setting, not for an empty one: an empty remote
    // text yields no pattern even when a default was given.
    if (!pattern || pattern->isEmpty()) return std::nullopt;
    if (auto expression = compiledPattern(*pattern)) return expression;
    // A pattern the service got wrong must not turn a check off.
    if (!defaultPattern || defaultPattern->isEmpty() || *defaultPattern == *pattern) return std::nullopt;
    return compiledPattern(*defaultPattern);
}

} // namespace zatra
