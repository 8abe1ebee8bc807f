/*
 * Checks service names and builds the socket path of a service; serviceSocketPath() takes the name
 * as given, so check it first.
 */
#include "xpc/xpc_service.h"

#include <QDir>

namespace xpc {

bool isServiceName(const QString &name)
{
    // With no slash allowed and no leading dot, a name stays a single, visible file name.
    if (name.isEmpty() || name.size() > 128 || name.startsWith(QLatin1Char('.'))) return false;
    for (const QChar c : name) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                             || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('-')
                             || c == QLatin1Char('_');
        if (!allowed) return false;
    }
    return true;
}

QString serviceSocketPath(const QString &name) { return systemPath(QStringLiteral("var/run/") + name + QStringLiteral(".sock")); }

} // namespace xpc
