#pragma once

#include <QString>
#include <QVariantMap>

namespace zatra {

// The key's text in the current language, variables filled in: the root's
// locale service, as localeServiceOf finds it.
QString translated(const QString &key, const QVariantMap &variables = {});

} // namespace zatra
