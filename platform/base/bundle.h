#pragma once

#include "base/system_root.h"

#include <QString>

namespace platform {

// The bundle's Contents folder: set by the host from its executable, by tests
// from their environment; otherwise the executable's folder's parent.
QString bundleContentsPath();
void setBundleContentsPath(const QString &path);
QString bundleFrameworksPath();
QString bundleResourcesPath();
QString bundleExecutablePath();

// Scale of every app delay (ZATRA_TIME_SCALE, default 1).
double timeScale();

// Application support folder of this installation (created on demand).
QString appSupportPath();
QString preferencesPath();

} // namespace platform
