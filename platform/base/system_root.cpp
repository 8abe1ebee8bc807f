/*
 * Turns the two root variables into cleaned paths and builds other paths under them. Each call
 * reads the environment again, so a change takes effect at once.
 */
#include "base/system_root.h"

#include <QDir>

namespace platform {

QString systemRoot()
{
    const QByteArray env = qgetenv("ZATRA_SYSTEM_ROOT");
    return env.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(QString::fromLocal8Bit(env));
}

QString machineRoot()
{
    const QByteArray env = qgetenv("ZATRA_MACHINE_ROOT");
    return env.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(QString::fromLocal8Bit(env));
}

// Compares text, which works for "/x/" and "/x" because both roots are cleaned; symbolic links are
// not resolved.
bool atMachineRoot() { return systemRoot() == machineRoot(); }

QString installedAppBundle() { return QDir::cleanPath(machineRoot() + QStringLiteral(ZATRA_INSTALLED_BUNDLE)); }

QString systemPath(const QString &relative)
{
    QString rel = relative;
    while (rel.startsWith(QLatin1Char('/'))) rel.remove(0, 1);
    // With root "/" the joined text is "//etc", which cleanPath turns into "/etc".
    return QDir::cleanPath(systemRoot() + QLatin1Char('/') + rel);
}

} // namespace platform
