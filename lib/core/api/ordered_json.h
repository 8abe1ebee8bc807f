#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>

namespace zatra {

// A JSON object that keeps its insertion order, for texts whose bytes are
// signed (QJsonObject sorts its keys). Setting a key that is already there
// keeps its place.
class OrderedJsonObject {
public:
    using Entry = std::pair<QString, QJsonValue>;

    OrderedJsonObject() = default;
    OrderedJsonObject(std::initializer_list<Entry> entries);
    static OrderedJsonObject fromJsonObject(const QJsonObject &object);

    void insert(const QString &key, const QJsonValue &value);
    bool remove(const QString &key);
    bool contains(const QString &key) const { return indexOf(key) >= 0; }
    QJsonValue value(const QString &key) const;
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<Entry> &entries() const { return m_entries; }

    QJsonObject toJsonObject() const;
    // Compact JSON text in insertion order (see compactJsonText).
    QString toJsonText() const;

private:
    qsizetype indexOf(const QString &key) const;

    QList<Entry> m_entries;
};

// Compact JSON: no spaces; only quotation marks, backslashes and control
// characters escaped, every other character as it is. Whole numbers are
// written without a fraction.
QString compactJsonText(const QJsonValue &value);
// The text of a number as compactJsonText writes it.
QString jsonNumberText(const QJsonValue &number);
// The one conversion of a number from outside into an integer: truncated
// toward zero; none when it is not finite or no 64-bit integer holds it.
std::optional<qint64> checkedInteger(double value);

} // namespace zatra
