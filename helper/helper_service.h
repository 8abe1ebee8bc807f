#pragma once

#include "core_library.h"
#include "helper_settings.h"
#include "xpc/xpc_listener.h"

#include <functional>

namespace helper {

// Answers VEKHelperProtocol and runs the tunnel with the core library. Each
// message is handled to its end before the next, so one connection's
// messages take effect in the order sent.
class HelperService {
public:
    using LineWriter = std::function<void(const QString &line)>;

    HelperService(HelperSettings settings, std::function<void()> exit, LineWriter writeLine);

    bool allows(const xpc::PeerCredentials &peer) const { return m_settings.allows(peer.uid); }
    // False when the message breaks the protocol; its connection is then dropped.
    bool handle(const xpc::Request &request, const xpc::Replier &reply);

private:
    // The core library, when the path is the installed bundle's and it opens.
    const CoreLibrary::Functions *core(const QString &path, QString *code, QString *name);
    void start(const CoreLibrary::Functions &core, const QString &tlsMode);
    QString describe(const xpc::Request &request) const;

    HelperSettings m_settings;
    std::function<void()> m_exit;
    LineWriter m_writeLine;
    CoreLibrary m_core;
};

} // namespace helper
