#pragma once

#include "core_api.h"

#include <QString>

namespace helper {

// The native core library, opened once by its path and kept for the process.
class CoreLibrary {
public:
    CoreLibrary() = default;
    ~CoreLibrary();
    CoreLibrary(const CoreLibrary &) = delete;
    CoreLibrary &operator=(const CoreLibrary &) = delete;

    // False with missingSymbol empty when the file cannot be opened.
    bool open(const QString &path, QString *missingSymbol, QString *error);
    bool isOpen() const { return m_handle != nullptr; }
    QString path() const { return m_path; }

    struct Functions {
        decltype(&::TunnelInit) init = nullptr;
        decltype(&::TunnelVersion) version = nullptr;
        decltype(&::TunnelSetToken) setToken = nullptr;
        decltype(&::TunnelSetHive) setHive = nullptr;
        decltype(&::TunnelSetForce) setForce = nullptr;
        decltype(&::TunnelSetRules) setRules = nullptr;
        decltype(&::TunnelStart) start = nullptr;
        decltype(&::TunnelStop) stop = nullptr;
        decltype(&::TunnelState) state = nullptr;
    };
    // All bound once open() succeeded.
    const Functions &functions() const { return m_functions; }

private:
    Functions m_functions;
    void *m_handle = nullptr;
    QString m_path;
};

} // namespace helper
