#pragma once

#include <QString>
#include <QStringList>

namespace zatra {

// Marketing name of an Apple machine identifier; the identifier itself when unknown.
QString deviceModelName(const QString &identifier);

// Number of rows in the table (for the table test).
int deviceModelNameCount();

// Identifiers of the table, in table order.
QStringList deviceModelIdentifiers();

} // namespace zatra
