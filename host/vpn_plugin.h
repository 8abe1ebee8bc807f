#pragma once

#include "engine/method_channel.h"
#include "helper_link.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>

// Serves the tunnel channel: answers every call once and forwards the tunnel
// commands to the privileged helper, keeping the last value of each setting
// so that it can be replayed to a restarted helper.
class VPNPlugin : public engine::MethodCallDelegate, public std::enable_shared_from_this<VPNPlugin> {
public:
    // The last texts App sent; none where the key was missing.
    struct StoredSettings {
        std::optional<QString> tlsMode;
        std::optional<QString> ip, port, hive, ipv6Enable;
        std::optional<QString> app, uid, token, device, version;
        std::optional<QString> state;
        std::optional<QString> rules;
        std::optional<QString> deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion;
    };

    explicit VPNPlugin(std::shared_ptr<HelperLink> xpcService = nullptr);

    void handleMethodCall(const engine::MethodCall &call, const engine::MethodReply &reply) override;

    const StoredSettings &settings() const { return m_settings; }
    bool vpnOn() const { return m_vpnOn; }
    std::optional<bool> hasUpdate() const { return m_hasUpdate; }
    QString dylib() const { return m_dylib; }

private:
    using Arguments = std::optional<QMap<QString, QString>>;

    void dispatchMethodCall(const engine::MethodCall &call, const engine::MethodReply &reply);
    void storeArguments(const QString &method, const Arguments &arguments);

    void callHelperAccess(const engine::MethodReply &reply);
    void callHelperTunnelInit(const engine::MethodReply &reply);
    void callHelperTunnelVersion(const engine::MethodReply &reply);
    void callHelperOn(const engine::MethodReply &reply);
    void callHelperOff(const engine::MethodReply &reply);
    void callHelperSetHive(const engine::MethodReply &reply);
    void callHelperSetToken(const engine::MethodReply &reply);
    void callHelperSetForce(const engine::MethodReply &reply);
    void callHelperSetRule(const engine::MethodReply &reply);

    std::shared_ptr<HelperProxy> helperProxy(const engine::MethodReply &reply);
    // Sends one message with the core library path first and answers the call
    // by the reply or, failing that, with null after the timeout.
    void forward(const engine::MethodReply &reply, const std::shared_ptr<HelperProxy> &proxy, const QString &selector, const QStringList &texts,
                 HelperReplyHandler onReply);
    void forwardAnsweringNull(const engine::MethodReply &reply, const QString &selector, const QStringList &texts);
    void applyUpdateResult(std::optional<bool> result);

    std::shared_ptr<HelperLink> m_xpcService;
    std::shared_ptr<HelperProxy> m_remote;
    std::optional<bool> m_hasUpdate;
    QString m_dylib;
    bool m_vpnOn = false;
    StoredSettings m_settings;
};
