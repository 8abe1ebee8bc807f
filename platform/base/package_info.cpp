/*
 * Reads the bundle's description from Info.json on each call. A missing or unparsable file gives
 * an empty object, so the name falls back to its default and the other fields are empty.
 */
#include "base/package_info.h"

#include "base/bundle.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace platform {

PackageInfo PackageInfo::read()
{
    QFile file(bundleContentsPath() + QStringLiteral("/Info.json"));
    QJsonObject info;
    if (file.open(QIODevice::ReadOnly)) info = QJsonDocument::fromJson(file.readAll()).object();
    // Filled by position, so the order must match the struct's fields.
    return PackageInfo{
        info.value(QStringLiteral("CFBundleDisplayName")).toString(QStringLiteral("Zatra")),
        info.value(QStringLiteral("CFBundleShortVersionString")).toString(),
        info.value(QStringLiteral("CFBundleVersion")).toString(),
        info.value(QStringLiteral("CFBundleIdentifier")).toString(),
    };
}

} // namespace platform
