#pragma once

#include "connection/core_library.h"
#include "connection/node.h"
#include "engine/channel_result.h"
#include "engine/completer.h"
#include "engine/method_channel.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace zatra {

// Arguments of a tunnel channel call: texts by key.
using TunnelArguments = QMap<QString, QString>;

// A failed "get_status" call, which is passed on instead of swallowed.
class TunnelChannelError : public std::runtime_error {
public:
    explicit TunnelChannelError(const engine::ChannelResult &result);
    engine::ChannelResult result;
};

// What a status read does besides reading the tunnel's state.
struct TunnelStatusRefresh {
    // The state asked for: taken as the state while the core library is in
    // the bundle, and where the host cannot tell.
    std::optional<bool> expected;
    // Listeners hear of the read even when nothing changed.
    bool notify = false;
    // A running tunnel counts as connected.
    bool afterConnect = false;
};

// The app's one handle on the tunnel, over the host channel. What it sends
// for the account and the node comes from the view tree: the current user
// and the node service's selected node, read while the root navigator has a
// context; without one the last arguments go again.
class TunnelService : public QObject {
    Q_OBJECT
public:
    explicit TunnelService(engine::BinaryMessenger *messenger = nullptr, QObject *parent = nullptr);

    bool tunneled() const { return m_tunneled; }
    int connectedCount() const { return m_connectedCount; }
    bool isConnected() const { return m_tunneled && m_connectedCount > 0; }
    bool started() const { return m_started; }
    // Routing mode: true routes all traffic through the tunnel.
    bool globalMode() const;
    // What the preference "globalMode" held when first read; none when never stored.
    std::optional<bool> storedGlobalMode() const;
    QString dnsMode() const;
    QString securityVersion() const { return m_securityVersion; }
    QString sign() const { return m_sign; }

    engine::Completer<> initCompleter;

    // The tunnel step of the app's start-up: binds the core library when it
    // is in the bundle (a failure is logged and start-up goes on), sends
    // "access" when the privacy policy was agreed or the library is present,
    // then "init", and starts reading the core properties without waiting.
    QCoro::Task<> startTunnelService();
    QCoro::Task<> requestAccess();
    // "init" with the device identity in lower case, then the library's TunnelInit.
    QCoro::Task<> initCore();
    // One core property: from the library while it is present, else asked
    // over the channel. None when there is no text.
    QCoro::Task<std::optional<QString>> getCoreProperty(QString key);
    // Fills securityVersion and sign where still empty; both reads start together.
    QCoro::Task<> fetchCoreProperties();
    // The helper's tunnel version; none when the host gives no text.
    QCoro::Task<std::optional<QString>> queryTunnelVersion();

    QCoro::Task<> connect(bool countConnection = false);
    QCoro::Task<> disconnect();
    QCoro::Task<> refreshStatus(TunnelStatusRefresh options = {});
    QCoro::Task<> applyForceRouting();
    QCoro::Task<> applySplitRules();
    // "set_hive" for the node given (the probe's own), then for the selected node.
    QCoro::Task<> sendHiveSettings(std::optional<Node> node = std::nullopt);
    QCoro::Task<> sendTunnelToken();

    void setGlobalMode(bool value);
    // A state reported now: newer than any "get_status" answer still on its way.
    void setTunneled(bool value);
    void setConnectedCount(int count);

    // One channel call: the answer's value, or null. An error answer becomes
    // one "print" line; "get_status" raises TunnelChannelError instead, and so
    // does "on" refused because another user's tunnel runs (after its line).
    QCoro::Task<QVariant> invokeVpnChannel(QString method, std::optional<TunnelArguments> arguments = std::nullopt);
    // Sends "print"; its own failures are ignored so they never make another line.
    QCoro::Task<> logToHost(QString message);

Q_SIGNALS:
    void changed();

private:
    void storeTunneled(bool value);
    void loadModes() const;
    TunnelArguments firstStartArguments() const;
    // "on"; false when the host refused it for another user's tunnel (every other answer counts as a start).
    QCoro::Task<bool> startTunnel(std::optional<TunnelArguments> arguments);

    engine::MethodChannel m_channel;
    CoreLibrary m_core;

    QString m_securityVersion;
    QString m_sign;
    bool m_tunneled = false;
    // Numbers in the order things were asked or reported: a status answer
    // asked before the state was last set is older than it and is dropped.
    quint64 m_stateOrder = 0;
    quint64 m_stateSetAt = 0;
    int m_connectedCount = 0;
    mutable bool m_modesLoaded = false;
    mutable std::optional<bool> m_storedGlobalMode;
    mutable bool m_globalMode = true;
    mutable QString m_dnsMode;
    TunnelArguments m_lastTokenArgs;
    TunnelArguments m_lastHiveArgs;
    TunnelArguments m_lastForceRoutingArgs;
    TunnelArguments m_lastRulesArgs;
    bool m_started = false;
};

} // namespace zatra
