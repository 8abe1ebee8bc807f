/*
 * Works out where the bundle, the user's data and the preferences live, and how far app delays are
 * scaled. The bundle's subfolders all derive from bundleContentsPath, so one override moves them
 * together. The override and the environment are looked at on each call, while the time scale is
 * fixed at its first use.
 */
#include "base/bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>

namespace platform {
namespace {

QString &contentsOverride()
{
    static QString path;
    return path;
}

} // namespace

QString bundleContentsPath()
{
    // An explicit override wins over the environment, which wins over the executable's place;
    // setting an empty path drops the override.
    if (!contentsOverride().isEmpty()) return contentsOverride();
    const QByteArray env = qgetenv("ZATRA_BUNDLE_CONTENTS");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    // An executable in X/Contents/MacOS gives X/Contents. Qt needs a QCoreApplication to exist for
    // this.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

void setBundleContentsPath(const QString &path) { contentsOverride() = QDir::cleanPath(path); }

QString bundleFrameworksPath() { return bundleContentsPath() + QStringLiteral("/Frameworks"); }
QString bundleResourcesPath() { return bundleContentsPath() + QStringLiteral("/Resources"); }
QString bundleExecutablePath() { return bundleContentsPath() + QStringLiteral("/MacOS/zatra"); }

double timeScale()
{
    static const double scale = [] {
        const QByteArray env = qgetenv("ZATRA_TIME_SCALE");
        if (env.isEmpty()) return 1.0;
        bool ok = false;
        const double value = env.toDouble(&ok);
        if (!ok || !std::isfinite(value) || value < 0) {
            std::fprintf(stderr, "zatra: ZATRA_TIME_SCALE=%s is not a non-negative number; using 1\n", env.constData());
            return 1.0;
        }
        return value;
    }();
    return scale;
}

// Only builds the path; a writer has to create the folder, as AnalyticsRecorder::append does.
QString appSupportPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/com.orvanta.app");
}

QString preferencesPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/com.orvanta.app/preferences.json");
}

} // namespace platform
