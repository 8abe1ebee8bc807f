#include "helper_settings.h"

#include "helper_constants.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace helper {

HelperSettings HelperSettings::load(const QString &path, QString *error)
{
    HelperSettings settings;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("no settings at ") + path + QStringLiteral("; only root may call");
        return settings;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(64 * 1024), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("broken settings at ") + path + QStringLiteral("; only root may call");
        return settings;
    }
    const QJsonObject object = document.object();
    for (const QJsonValue &value : object.value(key::allowedUsers).toArray()) {
        const double uid = value.toDouble(-1);
        if (uid >= 0 && uid < 4294967295.0 && std::floor(uid) == uid) settings.m_allowedUsers.insert(uid_t(uid));
    }
    const QString bundle = object.value(key::appBundle).toString();
    if (QFileInfo(bundle).isAbsolute()) settings.m_appBundle = bundle;
    return settings;
}

QString HelperSettings::coreLibraryPath() const
{
    if (m_appBundle.isEmpty()) return {};
    return QFileInfo(m_appBundle + coreLibraryInBundle).canonicalFilePath();
}

} // namespace helper
