#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace platform {

// The installation settings file: Contents/Resources/settings.json, or the
// file ZATRA_SETTINGS names, read once. A missing or broken file is one line
// on standard error, and every key then reads as its built-in default.
class InstallSettings {
public:
    static const InstallSettings &instance();
    // Re-reads the file; for tests that switch settings files.
    static void reload();

    QJsonValue value(const QString &key) const { return m_values.value(key); }
    QString path() const { return m_path; }
    QString error() const { return m_error; }

    explicit InstallSettings(const QString &path);

private:
    QString m_path;
    QString m_error;
    QJsonObject m_values;
};

} // namespace platform
