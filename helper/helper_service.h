#pragma once

#include "core_library.h"
#include "helper_settings.h"
#include "trusted_file.h"
#include "xpc/xpc_listener.h"

#include <functional>
#include <optional>

namespace helper {

// Answers VEKHelperProtocol and runs the tunnel with the core library. Each
// message is handled to its end before the next, so one connection's
// messages take effect in the order sent.
class HelperService {
public:
    using LineWriter = std::function<void(const QString &line)>;

    HelperService(HelperSettings settings, TrustedOwners owners, std::function<void()> exit, LineWriter writeLine);

    bool allows(const xpc::PeerCredentials &peer) const { return m_settings.allows(peer.uid); }
    // False when the message breaks the protocol; its connection is then dropped.
    // While the tunnel runs for one user, the messages that change it are
    // refused to every other user but root with [false, "tunnel_owned"].
    bool handle(const xpc::PeerCredentials &peer, const xpc::Request &request, const xpc::Replier &reply);
    // A caller's connection closed; openOfThatUser counts the ones its user still has.
    void connectionClosed(const xpc::PeerCredentials &peer, size_t openOfThatUser);

private:
    using Handler = void (HelperService::*)(const QStringList &texts, const xpc::Replier &reply);
    static const QHash<QString, Handler> &handlers();

    void exitHelper(const QStringList &texts, const xpc::Replier &reply);
    void getVersion(const QStringList &texts, const xpc::Replier &reply);
    void access(const QStringList &texts, const xpc::Replier &reply);
    void tunnelInit(const QStringList &texts, const xpc::Replier &reply);
    void getTunnelVersion(const QStringList &texts, const xpc::Replier &reply);
    void on(const QStringList &texts, const xpc::Replier &reply);
    void off(const QStringList &texts, const xpc::Replier &reply);
    void setHive(const QStringList &texts, const xpc::Replier &reply);
    void setToken(const QStringList &texts, const xpc::Replier &reply);
    void setForce(const QStringList &texts, const xpc::Replier &reply);
    void setRule(const QStringList &texts, const xpc::Replier &reply);

    // The core library, when the path is the installed bundle's and the file
    // is one root may load; loads it on first use.
    const CoreLibrary::Functions *load(const QString &path, QString *code, QString *name);
    // The loaded core library whatever the path says now, else as load().
    const CoreLibrary::Functions *loadedOrLoad(const QString &path);
    // Empty when the core may be loaded (the bundle's own file, or the recorded
    // copy while the bundle's file matches it), else the access code; the file
    // to load goes to file unless it is null (compare only).
    QString checkCore(FileHandle *file);
    void stopIfRunning();
    bool tunnelRunning() const;
    // The uid the running tunnel belongs to; ownership ends with the tunnel.
    std::optional<uid_t> owner();
    void releaseOwner(const QString &why);
    // After the message was handled: "on" gives a tunnel it started to its caller.
    void updateOwner(uid_t caller, const QString &selector);
    QString describe(const xpc::Request &request) const;

    HelperSettings m_settings;
    TrustedOwners m_owners;
    std::function<void()> m_exit;
    LineWriter m_writeLine;
    CoreLibrary m_core;
    std::optional<uid_t> m_owner;
    DigestCache m_bundleDigest;
};

} // namespace helper
