/*
 * Finds the locale service afresh on each call, holding no reference between calls.
 */
#include "core/l10n/translated.h"

#include "core/l10n/locale_service.h"

namespace zatra {

QString translated(const QString &key, const QVariantMap &variables) { return localeServiceOf().translate(key, variables); }

} // namespace zatra
