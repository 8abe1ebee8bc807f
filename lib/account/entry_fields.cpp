/*
 * Reads loosely typed JSON members by turning them into text first and taking numbers, times and
 * names from that text, so the number 5 and the text "5" give the same amount. A missing value
 * travels on as an empty optional until a reader such as wholeNumberOf or nameInLanguage sets a
 * default.
 */
#include "account/entry_fields.h"

#include "account/user.h"
#include "core/api/fetch_freshness.h"
#include "core/api/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace zatra {

std::optional<QString> textForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double: return jsonNumberText(value);
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
    case QJsonValue::Object: return compactJsonText(value);
    default: return std::nullopt;
    }
}

std::optional<QString> textAt(const QJsonObject &parent, const QString &key) { return textForm(parent.value(key)); }

std::optional<QString> textAt(const std::optional<QJsonObject> &parent, const QString &key)
{
    return parent ? textAt(*parent, key) : std::nullopt;
}

std::optional<QDateTime> serverDateAt(const std::optional<QJsonObject> &parent, const QString &key)
{
    return parseServerDate(textAt(parent, key));
}

std::optional<double> realOf(const std::optional<QString> &text)
{
    if (!text) return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

qint64 wholeNumberOf(const std::optional<QString> &text)
{
    const std::optional<double> value = realOf(text);
    // Beyond the 64-bit range is no amount the service means; it reads as none.
    return value ? checkedInteger(*value).value_or(0) : 0;
}

std::optional<QJsonValue> decodeJson(const QString &text)
{
    // QJsonDocument reads only arrays and objects at the top, so the text goes inside one.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(text).toUtf8(), &error);
    // The size test refuses a text such as "1,2", which decodes inside the brackets as two values,
    // and an empty text, which gives none.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) return std::nullopt;
    return document.array().first();
}

QString nameInLanguage(const std::optional<QString> &name, const QString &language)
{
    // A text without a leading brace is a plain name. A missing name passes this line, is read as
    // an empty object and ends as the empty text.
    if (name && (name->isEmpty() || !name->startsWith(QLatin1Char('{')))) return *name;
    const std::optional<QJsonValue> decoded = decodeJson(name.value_or(QStringLiteral("{}")));
    if (!decoded || !decoded->isObject()) return {};
    const QJsonObject names = decoded->toObject();
    const std::optional<QString> own = textForm(names.value(language));
    // The language's own member counts even when it is empty; "cn" is read only when that member
    // is missing or null.
    return own ? *own : textForm(names.value(QStringLiteral("cn"))).value_or(QString());
}

QJsonValue optionalText(const std::optional<QString> &text) { return text ? QJsonValue(*text) : QJsonValue(); }

QJsonValue optionalTime(const std::optional<QDateTime> &time) { return time ? QJsonValue(storedTimeText(*time)) : QJsonValue(); }

} // namespace zatra
