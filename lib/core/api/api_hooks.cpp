/*
 * Holds the one set of hooks the process shares, made on first use, and the translation calls that
 * fall back to key text while their hook is empty.
 */
#include "core/api/api_hooks.h"

namespace zatra {

ApiHooks &apiHooks()
{
    static ApiHooks hooks;
    return hooks;
}

HookSlots ApiHooks::slots() const
{
    return {{"translate", bool(translate)},
            {"translateFirst", bool(translateFirst)},
            {"refreshServerConfig", bool(refreshServerConfig)},
            {"userToken", bool(userToken)}};
}

QString apiTranslate(const QString &key) { return apiHooks().translate ? apiHooks().translate(key) : key; }

QString apiTranslateFirst(const QStringList &keys, const QMap<QString, QString> &variables)
{
    if (apiHooks().translateFirst) return apiHooks().translateFirst(keys, variables);
    // The last key stands in with no variables expanded.
    return keys.isEmpty() ? QString() : keys.last();
}

} // namespace zatra
