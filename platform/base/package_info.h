#pragma once

#include <QString>

namespace platform {

// The bundle's own description (Contents/Info.json, written by the build).
struct PackageInfo {
    QString appName;
    QString version;
    QString buildNumber;
    QString bundleId;

    static PackageInfo read();
};

} // namespace platform
