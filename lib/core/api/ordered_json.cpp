/*
 * Holds an object as a list of key and value pairs, searched from the front, and writes JSON
 * values as compact text. Both text functions build one string by appending: appendValue handles
 * arrays and scalars, and hands objects to appendEntries, which calls it back for each value.
 * Insertion order holds only for the outer object, because nested ones are plain QJsonObjects and
 * come out in their sorted key order.
 */
#include "core/api/ordered_json.h"

#include <QJsonArray>
#include <QLocale>
#include <QVariant>

#include <cmath>

namespace zatra {
namespace {

void appendString(QString &out, const QString &text)
{
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20) out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else out += c;
        }
    }
    out += QLatin1Char('"');
}

void appendValue(QString &out, const QJsonValue &value);

void appendEntries(QString &out, const QList<OrderedJsonObject::Entry> &entries)
{
    out += QLatin1Char('{');
    bool first = true;
    for (const auto &[key, value] : entries) {
        if (!first) out += QLatin1Char(',');
        first = false;
        appendString(out, key);
        out += QLatin1Char(':');
        appendValue(out, value);
    }
    out += QLatin1Char('}');
}

void appendValue(QString &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool: out += value.toBool() ? QLatin1String("true") : QLatin1String("false"); break;
    case QJsonValue::Double: out += jsonNumberText(value); break;
    case QJsonValue::String: appendString(out, value.toString()); break;
    case QJsonValue::Array: {
        out += QLatin1Char('[');
        bool first = true;
        for (const QJsonValue &item : value.toArray()) {
            if (!first) out += QLatin1Char(',');
            first = false;
            appendValue(out, item);
        }
        out += QLatin1Char(']');
        break;
    }
    case QJsonValue::Object: appendEntries(out, OrderedJsonObject::fromJsonObject(value.toObject()).entries()); break;
    // Null and Undefined both end up here, so an entry holding Undefined still shows as null in
    // the text.
    default: out += QLatin1String("null"); break;
    }
}

} // namespace

OrderedJsonObject::OrderedJsonObject(std::initializer_list<Entry> entries)
{
    // Going through insert settles repeated keys: a=1, b=2, a=3 becomes a=3, b=2.
    for (const auto &[key, value] : entries) insert(key, value);
}

OrderedJsonObject OrderedJsonObject::fromJsonObject(const QJsonObject &object)
{
    OrderedJsonObject out;
    // Keys of a QJsonObject are unique, so entries are appended without searching for each one.
    for (auto it = object.begin(); it != object.end(); ++it) out.m_entries.append({it.key(), it.value()});
    return out;
}

qsizetype OrderedJsonObject::indexOf(const QString &key) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == key) return i;
    }
    return -1;
}

void OrderedJsonObject::insert(const QString &key, const QJsonValue &value)
{
    const qsizetype at = indexOf(key);
    if (at >= 0) m_entries[at].second = value;
    else m_entries.append({key, value});
}

bool OrderedJsonObject::remove(const QString &key)
{
    const qsizetype at = indexOf(key);
    if (at < 0) return false;
    m_entries.removeAt(at);
    return true;
}

QJsonValue OrderedJsonObject::value(const QString &key) const
{
    const qsizetype at = indexOf(key);
    // Undefined tells a missing key apart from one that holds null.
    return at >= 0 ? m_entries[at].second : QJsonValue(QJsonValue::Undefined);
}

QJsonObject OrderedJsonObject::toJsonObject() const
{
    QJsonObject out;
    // QJsonObject drops a key set to Undefined, so such an entry is absent here although
    // toJsonText writes it.
    for (const auto &[key, value] : m_entries) out.insert(key, value);
    return out;
}

QString OrderedJsonObject::toJsonText() const
{
    QString out;
    appendEntries(out, m_entries);
    return out;
}

QString compactJsonText(const QJsonValue &value)
{
    QString out;
    appendValue(out, value);
    return out;
}

QString jsonNumberText(const QJsonValue &number)
{
    const QVariant variant = number.toVariant();
    // Integers held as 64-bit values must skip the double below: 9007199254740993 would turn into
    // 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong) return QString::number(variant.toLongLong());
    const double d = number.toDouble();
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(d)) return QStringLiteral("null");
    constexpr double exactLimit = 9007199254740992.0; // 2^53: every whole number below is exact
    // Keeps whole doubles out of exponent form and drops the sign of negative zero: 3.0 gives 3,
    // -0.0 gives 0.
    if (d == std::trunc(d) && std::fabs(d) < exactLimit) return QString::number(qint64(d));
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

std::optional<qint64> checkedInteger(double value)
{
    // 2^63 is exact as a double; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    // NaN compares false with both limits and would otherwise reach the cast.
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    // The bounds differ because -2^63 fits in a qint64 while 2^63 does not.
    if (whole >= limit || whole < -limit) return std::nullopt;
    return qint64(whole);
}

} // namespace zatra
