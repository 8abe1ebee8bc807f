#pragma once

#include "engine/method_channel.h"
#include "helper_link.h"
#include "helper_messages.h"
#include "protocol/helper_protocol.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace engine {
class PluginRegistrar;
}

// Serves the tunnel channel: answers every call once and forwards the tunnel
// commands to the privileged helper, keeping the last value of each setting
// so that it can be replayed to a restarted or updated helper.
//
// Everything here runs on the main thread; helper replies and connection
// notices are handed over to it before they touch the plugin or a call.
class VPNPlugin : public engine::MethodCallDelegate, public std::enable_shared_from_this<VPNPlugin> {
public:
    using StoredSettings = ::StoredSettings;

    explicit VPNPlugin(std::shared_ptr<HelperLink> xpcService = nullptr);

    // Creates the channel on the registrar's messenger with a new plugin as its delegate.
    static void registerWithRegistrar(engine::PluginRegistrar *registrar, std::shared_ptr<HelperLink> xpcService = nullptr);

    void handleMethodCall(const engine::MethodCall &call, const engine::MethodReply &reply) override;

    // The version check's result: none, false or true (a newer helper was installed).
    void applyUpdateResult(std::optional<bool> result);
    // The helper connection was interrupted: a restarted helper gets the settings again.
    void resendAccessAfterInterruption();

    const StoredSettings &settings() const { return m_settings; }
    bool vpnOn() const { return m_vpnOn; }
    std::optional<bool> hasUpdate() const { return m_hasUpdate; }
    QString dylib() const { return m_dylib; }
    bool hasRemote() const { return m_remote != nullptr; }

private:
    using Arguments = std::optional<QMap<QString, QString>>;

    // A forwarded call's answer and its answered flag, shared by its reply
    // handler and its timer.
    struct PendingCall {
        engine::MethodReply reply;
        bool answered = false;
    };
    using Call = std::shared_ptr<PendingCall>;

    using Handler = void (VPNPlugin::*)(const Arguments &arguments, const engine::MethodReply &reply);
    using Stored = std::optional<QString> StoredSettings::*;
    // A key the method reads, where it is kept and its limit.
    struct StoredKey {
        QString key;
        Stored field;
        qsizetype limit = helper_protocol::maxTextLength;
    };
    // What a call makes of the tunnel's wanted state, before anything else.
    enum class TunnelSwitch { unchanged, on, off };
    // One row per channel method: the keys it stores, then its handler.
    struct MethodRow {
        QList<StoredKey> keys;
        Handler handler;
        TunnelSwitch tunnel = TunnelSwitch::unchanged;
    };
    static const QHash<QString, MethodRow> &methods();

    // Stores the keys the method reads; a text over its limit is stored as
    // missing, and the first such key is given back.
    std::optional<QString> storeArguments(const QList<StoredKey> &keys, const Arguments &arguments);

    void printMessage(const Arguments &arguments, const engine::MethodReply &reply);
    void replyNotImplemented(const Arguments &, const engine::MethodReply &reply);
    void callHelperAccess(const Arguments &, const engine::MethodReply &reply);
    void callHelperTunnelInit(const Arguments &, const engine::MethodReply &reply);
    void callHelperTunnelVersion(const Arguments &, const engine::MethodReply &reply);
    void callHelperOn(const Arguments &, const engine::MethodReply &reply);
    void callHelperOff(const Arguments &, const engine::MethodReply &reply);
    void callHelperSetHive(const Arguments &, const engine::MethodReply &reply);
    void callHelperSetToken(const Arguments &, const engine::MethodReply &reply);
    void callHelperSetForce(const Arguments &, const engine::MethodReply &reply);
    void callHelperSetRule(const Arguments &, const engine::MethodReply &reply);

    std::shared_ptr<HelperProxy> helperProxy(const engine::MethodReply &reply);
    HelperConnectionEvents connectionEvents();
    // Sends one message with the core library path first; the call is
    // answered by the reply or, failing that, with null after the timeout.
    void forward(const engine::MethodReply &reply, const std::shared_ptr<HelperProxy> &proxy, const HelperMessage &message,
                 std::function<void(const Call &, const HelperReply &)> answer);
    void forwardAnsweringNull(const engine::MethodReply &reply, const HelperMessage &message);
    // A message still missing a text is not sent; the call succeeds.
    void forwardIfComplete(const engine::MethodReply &reply, const std::optional<HelperMessage> &message);
    static void replyOnce(const Call &call, const QVariant &value);
    static void replySendFailure(const Call &call, const QString &description);
    // The helper refused the call: another user's tunnel runs.
    static void replyRefused(const Call &call);
    void replyAccessResult(const Call &call, const HelperReply &values);
    // The helper no longer matches the bundle's core library: a new helper is installed as after an update.
    void reinstallOutdatedHelper();

    void reconnectAfterUpdate();
    // Sends "access:completion:" on the proxy and, when it is granted, the stored settings.
    void sendAccessThenRestore(const std::shared_ptr<HelperProxy> &proxy);
    void restoreHelperState(const std::shared_ptr<HelperProxy> &proxy);
    // How the helper answered the replay's last message.
    enum class ReplayEnd { taken, refusedForAnotherUsersTunnel };
    void replayFinished(ReplayEnd end);
    HelperMessage withDylib(HelperMessage message) const;

    std::shared_ptr<HelperLink> m_xpcService;
    std::shared_ptr<HelperProxy> m_remote;
    std::optional<bool> m_hasUpdate;
    QString m_dylib;
    bool m_vpnOn = false;
    StoredSettings m_settings;
    // Tells the current connection's notices from those of one already dropped.
    quint64 m_connectionGeneration = 0;
    // Replays since the last one the helper saw through; each further one waits longer.
    int m_failedReplays = 0;
    bool m_replayScheduled = false;
    bool m_reinstalling = false;
};
