/*
 * Mirrors one JSON file in memory. Getters answer from the mirror alone, while each change copies
 * it, edits the copy and passes it to store, which adopts it and rewrites the whole file. Two
 * objects on one path would therefore overwrite each other's changes.
 */
#include "core/storage/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace zatra {

Preferences::Preferences(QString path) : m_path(std::move(path)) { reload(); }

QCoro::Task<std::shared_ptr<Preferences>> Preferences::load(QString path) { co_return std::make_shared<Preferences>(std::move(path)); }

void Preferences::reload()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable or missing file empties the mirror, including values whose write had
        // failed.
        m_values = {};
        return;
    }
    // A file that is not a JSON object reads as empty; it is replaced on the next write.
    m_values = QJsonDocument::fromJson(file.readAll()).object();
}

std::optional<QString> Preferences::getString(const QString &key) const
{
    // A missing key gives an undefined value, so absence and a wrong type both end as none.
    const QJsonValue value = m_values.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<bool> Preferences::getBool(const QString &key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

std::optional<QStringList> Preferences::getStringList(const QString &key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isArray()) return std::nullopt;
    QStringList list;
    for (const QJsonValue &item : value.toArray()) {
        // One item that is not text rejects the whole list: ["a", 1] gives none, not ["a"].
        if (!item.isString()) return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

bool Preferences::setString(const QString &key, const QString &value)
{
    QJsonObject next = m_values;
    next.insert(key, value);
    return store(next);
}

bool Preferences::setBool(const QString &key, bool value)
{
    QJsonObject next = m_values;
    next.insert(key, value);
    return store(next);
}

bool Preferences::setStringList(const QString &key, const QStringList &value)
{
    QJsonObject next = m_values;
    next.insert(key, QJsonArray::fromStringList(value));
    return store(next);
}

bool Preferences::remove(const QString &key)
{
    // Removing an absent key succeeds without touching the disk.
    if (!m_values.contains(key)) return true;
    QJsonObject next = m_values;
    next.remove(key);
    return store(next);
}

bool Preferences::store(const QJsonObject &values)
{
    // The user's choice holds for the session even when the disk refuses it;
    // the next change writes the whole map, this one included.
    m_values = values;
    // The result is not checked, since a folder that could not be made shows up as a failed open
    // below.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = QJsonDocument(values).toJson(QJsonDocument::Indented);
    // A short write skips the commit, and QSaveFile then discards its temporary file, leaving the
    // previous one in place.
    return file.write(bytes) == bytes.size() && file.commit();
}

} // namespace zatra
