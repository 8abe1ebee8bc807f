/*
 * Reads a JSON settings file into the values that say who may call and which core library may be
 * loaded. The bytes come from the descriptor openTrusted has checked, not from a second open by
 * path. Entries are then checked one by one: an unusable one is left out and the others still
 * count, but the copy and its digest count only as a pair.
 */
#include "helper_settings.h"

#include "helper_constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace helper {

HelperSettings HelperSettings::load(const QString &path, const TrustedOwners &owners, QString *error)
{
    HelperSettings settings;
    // Whoever could change this file could name the library root loads.
    const OpenedFile opened = openTrusted(path, owners);
    QFile file;
    // The descriptor stays owned by opened, so the QFile must not close it as well.
    if (!opened.file.isOpen() || !file.open(opened.file.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        *error = QStringLiteral("no usable settings (") + opened.error + QStringLiteral("); only root may call");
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
        // A value that is not a number becomes -1 and is skipped, and so is 501.5; 4294967295 is
        // uid_t(-1), which stands for no user.
        const double uid = value.toDouble(-1);
        if (uid >= 0 && uid < 4294967295.0 && std::floor(uid) == uid) settings.m_allowedUsers.insert(uid_t(uid));
    }
    const QString bundle = object.value(key::appBundle).toString();
    if (QFileInfo(bundle).isAbsolute()) settings.m_appBundle = QDir::cleanPath(bundle);
    const QString copy = object.value(key::coreCopy).toString();
    const QByteArray digest = object.value(key::coreSha256).toString().toLatin1().toLower();
    // Lower-cased above so that it can be compared with the output of sha256Hex.
    const bool isDigest = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) { return std::isxdigit(uchar(c)); });
    if (QFileInfo(copy).isAbsolute() && isDigest) {
        settings.m_coreCopy = QDir::cleanPath(copy);
        settings.m_coreSha256 = digest;
    }
    return settings;
}

QString HelperSettings::coreLibraryPath() const
{
    if (m_appBundle.isEmpty()) return {};
    return helper_protocol::coreLibraryOfBundle(m_appBundle);
}

} // namespace helper
