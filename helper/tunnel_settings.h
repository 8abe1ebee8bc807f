#pragma once

#include "core_library.h"

#include <QStringList>

#include <optional>

namespace helper {

// The tunnel settings one uid sent, each as its message's texts after the core
// library path; missing until that uid sends it.
struct TunnelSettings {
    std::optional<QStringList> init, token, hive, force, rules;

    // The name of the first setting a start needs that is missing (init, token, hive), else empty.
    QString missingForStart() const;
    // Puts every setting into the core, the defaults where one is missing, so
    // that nothing another uid sent stays in it.
    void applyTo(const CoreLibrary::Functions &core) const;
    // A stopped tunnel leaves neither the account's credentials nor its node behind.
    void clearCredentials();
};

} // namespace helper
