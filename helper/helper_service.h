#pragma once

#include "bundle_core_digest.h"
#include "core_library.h"
#include "helper_settings.h"
#include "trusted_file.h"
#include "tunnel_settings.h"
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
    // Runs a task on the service's thread; callable from any thread.
    using Post = BundleCoreDigest::Post;

    HelperService(HelperSettings settings, TrustedOwners owners, std::function<void()> exit, LineWriter writeLine, Post post);

    bool allows(const xpc::PeerCredentials &peer) const { return m_settings.allows(peer.uid); }
    // False when the message breaks the protocol; its connection is then dropped.
    // Each uid's settings are kept apart, and an "on" starts the tunnel with
    // its caller's own. The tunnel belongs to the uid whose "on" started it
    // until it stops, whatever becomes of that uid's connections; meanwhile
    // every message that changes it is refused to every other uid with
    // [false, "tunnel_owned"], except root's "off" and exitHelper.
    bool handle(const xpc::PeerCredentials &peer, const xpc::Request &request, const xpc::Replier &reply);
    // A caller's connection closed; openOfThatUser counts the ones its user
    // still has. The settings of a uid without connections and without the
    // tunnel are dropped: its host replays them when it comes back.
    void connectionClosed(const xpc::PeerCredentials &peer, size_t openOfThatUser);

private:
    using Handler = void (HelperService::*)(uid_t caller, const QStringList &texts, const xpc::Replier &reply);
    // Who may send a message while the tunnel belongs to a uid.
    enum class WhileOwned {
        // Reads (version, access, tunnel version): every allowed caller.
        anyone,
        // What changes the tunnel: its owner only.
        owner,
        // Its owner, and root, who may always switch it off or end the helper.
        ownerOrRoot,
    };
    // What the helper knows of one message; the protocol's shape table says its texts.
    struct MessageRow {
        Handler handler = nullptr;
        WhileOwned whileOwned = WhileOwned::anyone;
        // Texts that name a person or a machine, logged by digest so two
        // values can still be told apart.
        QList<qsizetype> personalTexts;
    };
    // One row per selector.
    static const QHash<QString, MessageRow> &messages();

    void exitHelper(uid_t caller, const QStringList &texts, const xpc::Replier &reply);
    void getVersion(uid_t caller, const QStringList &texts, const xpc::Replier &reply);
    void access(uid_t caller, const QStringList &texts, const xpc::Replier &reply);
    void tunnelInit(uid_t caller, const QStringList &texts, const xpc::Replier &reply);
    void getTunnelVersion(uid_t caller, const QStringList &texts, const xpc::Replier &reply);
    void on(uid_t caller, const QStringList &texts, const xpc::Replier &reply);
    void off(uid_t caller, const QStringList &texts, const xpc::Replier &reply);
    void setHive(uid_t caller, const QStringList &texts, const xpc::Replier &reply);
    void setToken(uid_t caller, const QStringList &texts, const xpc::Replier &reply);
    void setForce(uid_t caller, const QStringList &texts, const xpc::Replier &reply);
    void setRule(uid_t caller, const QStringList &texts, const xpc::Replier &reply);
    // Keeps one setting of the caller's; the caller's running tunnel takes it at once.
    void keep(uid_t caller, std::optional<QStringList> TunnelSettings::*setting, const QStringList &texts, const xpc::Replier &reply);

    // The core library, when the path is the installed bundle's and the file
    // is one root may load; loads it on first use.
    const CoreLibrary::Functions *load(const QString &path, QString *code, QString *name);
    // The loaded core library whatever the path says now, else as load().
    const CoreLibrary::Functions *loadedOrLoad(const QString &path);
    // Empty when the core may be loaded (the bundle's own file, or the recorded
    // copy while the bundle's file matches it), else the access code; the file
    // to load goes to file unless it is null (compare only). The bundle's file
    // is compared by its last known digest while a new one is computed.
    QString checkCore(FileHandle *file);
    void stopIfRunning();
    bool tunnelRunning() const;
    // The uid the running tunnel belongs to; ownership ends with the tunnel.
    std::optional<uid_t> owner();
    // The tunnel stopped: it belongs to no one, and its credentials and node are forgotten.
    void releaseOwner(const QString &why);
    bool refused(uid_t caller, const QString &selector, WhileOwned whileOwned);
    QString describe(const xpc::Request &request) const;

    HelperSettings m_settings;
    TrustedOwners m_owners;
    std::function<void()> m_exit;
    LineWriter m_writeLine;
    CoreLibrary m_core;
    std::optional<uid_t> m_owner;
    QHash<uid_t, TunnelSettings> m_settingsOf;
    BundleCoreDigest m_bundleDigest;
};

} // namespace helper
