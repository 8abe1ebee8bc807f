#pragma once

#include "core/app/hook_slot.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zatra {

// Where the API client calls into subsystems built on top of it
// (translations, server configuration, accounts). The app fills these
// in at start-up; an empty hook gives none, and a missing translation shows
// its key.
struct ApiHooks {
    std::function<QString(const QString &key)> translate;
    // The first key that has a translation, expanded with the variables.
    std::function<QString(const QStringList &keys, const QMap<QString, QString> &variables)> translateFirst;
    // Starts a configuration refresh without waiting for it.
    std::function<void(bool byServerTime)> refreshServerConfig;
    // The signed-in user's token, kept out of failure texts.
    std::function<std::optional<QString>()> userToken;

    HookSlots slots() const;
};

ApiHooks &apiHooks();

QString apiTranslate(const QString &key);
QString apiTranslateFirst(const QStringList &keys, const QMap<QString, QString> &variables = {});

} // namespace zatra
