#pragma once

#include "core_api.h"

#include <QString>

namespace helper {

// The native core library, loaded once through a checked descriptor and kept for the process.
class CoreLibrary {
public:
    CoreLibrary() = default;
    ~CoreLibrary();
    CoreLibrary(const CoreLibrary &) = delete;
    CoreLibrary &operator=(const CoreLibrary &) = delete;

    // Loads the file open on fd (through /proc/self/fd, so what was checked is
    // what is loaded); path names it in logs. False with missingSymbol empty
    // when it is no library.
    bool open(int fd, const QString &path, QString *missingSymbol, QString *error);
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
