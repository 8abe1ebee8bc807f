#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace zatra {

// Key-value preferences of texts, flags and lists of texts, kept in one JSON
// file. Every change is written atomically (temporary file, then rename), so
// a crash or a full disk never leaves a half-written file.
class Preferences {
public:
    explicit Preferences(QString path);

    static QCoro::Task<std::shared_ptr<Preferences>> load(QString path);
    // Reads every stored key again from disk.
    void reload();

    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;
    bool containsKey(const QString &key) const { return m_values.contains(key); }
    QStringList keys() const { return m_values.keys(); }

    // False when the file could not be written; the value holds in memory all the
    // same, and the next change writes it with the rest.
    bool setString(const QString &key, const QString &value);
    bool setBool(const QString &key, bool value);
    bool setStringList(const QString &key, const QStringList &value);
    bool remove(const QString &key);

    QString path() const { return m_path; }

private:
    bool store(const QJsonObject &values);

    QString m_path;
    QJsonObject m_values;
};

} // namespace zatra
