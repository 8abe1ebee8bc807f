/*
 * Serves the tunnel channel by turning method calls into helper messages and helper replies into
 * channel results. A call is looked up in methods(), its texts go into m_settings, and its handler
 * builds a message that forward() sends; reply, send failure and time-out share one PendingCall,
 * so App gets a single answer. The settings and m_vpnOn outlive a connection: after an
 * interruption or an update the access message is sent again and, once accepted, the stored state
 * is replayed. Callbacks that can come on another thread move to the main thread before they touch
 * the plugin.
 */
#include "vpn_plugin.h"

#include "base/bundle.h"
#include "engine/plugin_registry.h"
#include "main_thread.h"
#include "vpn_constants.h"
#include "xpc/xpc_frame.h"

#include <QCoreApplication>

#include <algorithm>

using engine::ChannelResult;
using engine::MethodReply;
using namespace vpn;

static_assert(helper_protocol::maxMessageBytes <= xpc::maxFramePayload, "a message within the text limits must fit a frame");

namespace {

// The call's arguments as texts; none when they are absent or are not a map
// of texts (one value that is no text is enough), so every key counts as missing.
std::optional<QMap<QString, QString>> textArguments(const QVariant &arguments)
{
    if (arguments.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = arguments.toMap();
    QMap<QString, QString> texts;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().typeId() != QMetaType::QString) return std::nullopt;
        texts.insert(it.key(), it.value().toString());
    }
    return texts;
}

std::optional<QString> textOf(const std::optional<QMap<QString, QString>> &arguments, const QString &key)
{
    if (!arguments) return std::nullopt;
    const auto it = arguments->constFind(key);
    if (it == arguments->constEnd()) return std::nullopt;
    return *it;
}

// A real handler that does nothing, because sending without one would make the message one that
// takes no reply.
void ignoreReply(const HelperReply &) {}

QString overLimit(const QString &what, qsizetype length, qsizetype limit)
{
    return QStringLiteral("\"%1\" is %2 characters long, over the limit of %3").arg(what).arg(length).arg(limit);
}

bool isTunnelOwnedReply(const HelperReply &values)
{
    // Exactly two values are required, which keeps the three-value reply to "access" from
    // matching.
    return values.size() == 2 && values[0] == QVariant(false) && values[1] == QVariant(tunnelOwnedCode);
}

// Each replay that fails again waits twice as long, up to a minute.
int replayDelayMs(int failedReplays)
{
    // The first replay goes out at once.
    if (failedReplays <= 0) return 0;
    // Counts 1, 2 and 3 give 1000, 2000 and 4000 ms, count 6 gives 32000, and from 7 on 64000 is
    // cut to 60000. Holding the shift at 6 keeps a large count from overflowing the int.
    return std::min(60000, 1000 << std::min(failedReplays - 1, 6));
}

} // namespace

// A null link is replaced by NoHelperLink, so m_xpcService can be used without a check and calls
// get a connection error as their answer.
VPNPlugin::VPNPlugin(std::shared_ptr<HelperLink> xpcService)
    : m_xpcService(xpcService ? std::move(xpcService) : std::make_shared<NoHelperLink>()),
      m_dylib(platform::bundleContentsPath() + QLatin1Char('/') + helper_protocol::coreLibraryInContents)
{}

void VPNPlugin::registerWithRegistrar(engine::PluginRegistrar *registrar, std::shared_ptr<HelperLink> xpcService)
{
    const engine::MethodChannel channel(channelName, registrar->messenger());
    registrar->addMethodCallDelegate(std::make_shared<VPNPlugin>(std::move(xpcService)), channel);
}

const QHash<QString, VPNPlugin::MethodRow> &VPNPlugin::methods()
{
    using S = StoredSettings;
    using T = TunnelSwitch;
    // A row names the keys to store and their fields, the handler and, for on and off, the new
    // tunnel state. The same "app" key fills deviceApp for init but app for setToken, so neither
    // call overwrites the other's text.
    static const QHash<QString, MethodRow> table{
        {method::print, {{}, &VPNPlugin::printMessage}},
        {method::access, {{}, &VPNPlugin::callHelperAccess}},
        {method::init,
         {{{arg::app, &S::deviceApp},
           {arg::deviceName, &S::deviceName},
           {arg::deviceBrand, &S::deviceBrand},
           {arg::deviceModel, &S::deviceModel},
           {arg::deviceOsVersion, &S::deviceOsVersion}},
          &VPNPlugin::callHelperTunnelInit}},
        {method::getTunnelVersion, {{}, &VPNPlugin::callHelperTunnelVersion}},
        // Listed so that the table names every method App sends; the host does not serve it.
        {method::getStatus, {{}, &VPNPlugin::replyNotImplemented}},
        {method::on, {{{arg::tlsMode, &S::tlsMode}}, &VPNPlugin::callHelperOn, T::on}},
        {method::off, {{}, &VPNPlugin::callHelperOff, T::off}},
        {method::setHive,
         {{{arg::ip, &S::ip}, {arg::port, &S::port}, {arg::hive, &S::hive}, {arg::ipv6Enable, &S::ipv6Enable}},
          &VPNPlugin::callHelperSetHive}},
        {method::setToken,
         {{{arg::app, &S::app}, {arg::uid, &S::uid}, {arg::token, &S::token}, {arg::device, &S::device}, {arg::version, &S::version}},
          &VPNPlugin::callHelperSetToken}},
        {method::setForceRouting, {{{arg::state, &S::state}}, &VPNPlugin::callHelperSetForce}},
        {method::setRules, {{{arg::rules, &S::rules, helper_protocol::maxRulesLength}}, &VPNPlugin::callHelperSetRule}},
    };
    return table;
}

void VPNPlugin::handleMethodCall(const engine::MethodCall &call, const MethodReply &reply)
{
    const auto row = methods().constFind(call.method);
    if (row == methods().constEnd()) return reply(ChannelResult::notImplemented());
    // Records what App asked for, before the texts are checked and before the helper answers. The
    // replay code goes by this wish, not by whether the tunnel really runs.
    if (row->tunnel != TunnelSwitch::unchanged) m_vpnOn = row->tunnel == TunnelSwitch::on;
    const Arguments arguments = textArguments(call.arguments);
    // On a breach the handler does not run, so nothing reaches the helper.
    if (const auto breach = storeArguments(row->keys, arguments)) return reply(ChannelResult::error(textOverLimitCode, *breach));
    (this->*row->handler)(arguments, reply);
}

std::optional<QString> VPNPlugin::storeArguments(const QList<StoredKey> &keys, const Arguments &arguments)
{
    // Every call overwrites the keys its row reads; a missing key clears the
    // stored text, and so does one over its limit: it is never sent nor replayed.
    std::optional<QString> breach;
    for (const StoredKey &stored : keys) {
        std::optional<QString> text = textOf(arguments, stored.key);
        if (text && text->size() > stored.limit) {
            // The first breach is the one reported, but the loop goes on so that the remaining
            // keys are still stored or cleared.
            if (!breach) breach = overLimit(stored.key, text->size(), stored.limit);
            text.reset();
        }
        m_settings.*stored.field = std::move(text);
    }
    return breach;
}

HelperConnectionEvents VPNPlugin::connectionEvents()
{
    const std::weak_ptr<VPNPlugin> self = weak_from_this();
    // Raised before the connect, so every older connection is outdated from here on. If connection
    // 1 is invalidated late, after connection 2 was made, its captured 1 no longer equals 2 and
    // the new m_remote is kept.
    const quint64 generation = ++m_connectionGeneration;
    // Notices of a connection already replaced are not this plugin's business any more.
    const auto current = [self, generation]() -> std::shared_ptr<VPNPlugin> {
        auto plugin = self.lock();
        return plugin && plugin->m_connectionGeneration == generation ? plugin : nullptr;
    };
    return HelperConnectionEvents{
        [current] {
            // The check runs inside the queued work: the connection may be replaced between the
            // notice's arrival and its turn on the main thread.
            runOnMainThread([current] {
                if (const auto plugin = current()) plugin->resendAccessAfterInterruption();
            });
        },
        [current] {
            runOnMainThread([current] {
                if (const auto plugin = current()) plugin->m_remote.reset();
            });
        },
    };
}

// Returns the open proxy or connects anew. On failure it has already answered the call, so a
// caller that gets null must return without replying.
std::shared_ptr<HelperProxy> VPNPlugin::helperProxy(const MethodReply &reply)
{
    if (m_remote) return m_remote;
    const HelperConnectResult connected = m_xpcService->connectToHelper(connectionEvents());
    if (const auto *proxy = std::get_if<std::shared_ptr<HelperProxy>>(&connected); proxy && *proxy) {
        m_remote = *proxy;
        return m_remote;
    }
    const auto *error = std::get_if<XPCError>(&connected);
    // A result that holds a null proxy carries no error of its own and gets this general one.
    const XPCError failure = error ? *error : XPCError::helperConnection(QStringLiteral("Unknown error"));
    reply(ChannelResult::error(xpcConnectionErrorCode, failure.description()));
    return nullptr;
}

HelperMessage VPNPlugin::withDylib(HelperMessage message) const
{
    // The path becomes argument 0 and moves the message's own texts to 1 and up; forward() counts
    // on this when it names a text over its limit.
    message.arguments.prepend(m_dylib);
    return message;
}

void VPNPlugin::replyOnce(const Call &call, const QVariant &value)
{
    // Reply, send failure and timer all run on the main thread, so this plain flag is enough: the
    // first one answers and the others return.
    if (call->answered) return;
    call->answered = true;
    call->reply(ChannelResult::success(value));
}

void VPNPlugin::replySendFailure(const Call &call, const QString &description)
{
    if (call->answered) return;
    call->answered = true;
    call->reply(ChannelResult::error(xpcConnectionErrorCode, XPCError::helperConnection(description).description()));
}

void VPNPlugin::replyAccessResult(const Call &call, const HelperReply &values)
{
    if (call->answered) return;
    call->answered = true;
    // An empty reply reads as false and is answered as an error.
    if (values.value(0).toBool()) {
        call->reply(ChannelResult::success());
        return;
    }
    const QString code = values.value(1).toString();
    call->reply(ChannelResult::error(code, QStringLiteral("Failed to lookup '") + values.value(2).toString() + QLatin1Char('\'')));
    // App has its answer before this starts, as the install can block the main thread while an
    // administrator is asked. A reply that comes after the time-out has returned above and starts
    // no install.
    if (code == coreOutdatedCode) reinstallOutdatedHelper();
}

void VPNPlugin::reinstallOutdatedHelper()
{
    // Keeps a second outdated reply, handled while the install is still running, from starting
    // another one.
    if (m_reinstalling) return;
    m_reinstalling = true;
    const std::optional<XPCError> failure = m_xpcService->reinstallHelper();
    m_reinstalling = false;
    if (failure) {
        writeConsoleLine(QStringLiteral("Helper update error. ") + failure->description());
        return;
    }
    // Goes on as after a version check that installed an update: the old helper is told to exit
    // and the connection is renewed.
    applyUpdateResult(true);
}

void VPNPlugin::forward(const MethodReply &reply, const std::shared_ptr<HelperProxy> &proxy, const HelperMessage &texts,
                        std::function<void(const Call &, const HelperReply &)> answer)
{
    const HelperMessage message = withDylib(texts);
    // The helper refuses what breaks its limits by dropping the connection: such a message never leaves.
    const auto shape = helper_protocol::messageShapes().constFind(message.selector);
    // Only selectors listed in messageShapes() are checked; others are sent as they are.
    if (shape != helper_protocol::messageShapes().constEnd()) {
        if (const auto breach = helper_protocol::firstBreach(*shape, message.arguments)) {
            // Index 0 is the library path, so the index is also the place among the message's own
            // texts: for setHive, index 2 is the port.
            const QString what = breach->index == 0 ? QStringLiteral("core library path") : QStringLiteral("text %1").arg(breach->index);
            return reply(ChannelResult::error(textOverLimitCode, overLimit(what, breach->length, breach->limit)));
        }
    }
    const Call call = std::make_shared<PendingCall>(PendingCall{reply, false});
    // The reply may come on the connection's thread; the call is answered on the main thread only.
    proxy->send(
        message,
        [call, answer = std::move(answer)](const HelperReply &values) {
            runOnMainThread([call, answer, values] { answer(call, values); });
        },
        [call](const QString &description) { runOnMainThread([call, description] { replySendFailure(call, description); }); });
    // The timer is not cancelled by a reply; it then finds the call answered and does nothing. If
    // it comes first, App gets a null success and a later reply is ignored.
    afterDelay(helperAnswerTimeoutMs, [call] { replyOnce(call, {}); });
}

void VPNPlugin::forwardAnsweringNull(const MethodReply &reply, const HelperMessage &message)
{
    const auto proxy = helperProxy(reply);
    if (!proxy) return;
    forward(reply, proxy, message, [](const Call &call, const HelperReply &values) {
        // A helper serving another user's tunnel says so in place of the empty reply.
        if (isTunnelOwnedReply(values)) return replyRefused(call);
        replyOnce(call, {});
    });
}

void VPNPlugin::replyRefused(const Call &call)
{
    if (call->answered) return;
    call->answered = true;
    call->reply(ChannelResult::error(tunnelOwnedCode, QStringLiteral("The tunnel is in use by another user of this computer")));
}

void VPNPlugin::callHelperAccess(const Arguments &, const MethodReply &reply)
{
    const auto proxy = helperProxy(reply);
    if (!proxy) return;
    // Tests whether a result is stored, not its value: both false and true skip the check. Storing
    // false before the check starts keeps a second "access" from starting another meanwhile, and
    // applyUpdateResult() puts none back if the check brought no result.
    if (!m_hasUpdate) {
        // The version message goes out before the access message.
        m_hasUpdate = false;
        const std::weak_ptr<VPNPlugin> self = weak_from_this();
        m_xpcService->checkHelperVersion(proxy, [self](std::optional<bool> result) {
            runOnMainThread([self, result] {
                if (const auto plugin = self.lock()) plugin->applyUpdateResult(result);
            });
        });
    }
    const std::weak_ptr<VPNPlugin> self = weak_from_this();
    forward(reply, proxy, accessMessage(), [self](const Call &call, const HelperReply &values) {
        // With the plugin gone the call is still answered, with null.
        if (const auto plugin = self.lock()) plugin->replyAccessResult(call, values);
        else replyOnce(call, {});
    });
}

void VPNPlugin::callHelperTunnelVersion(const Arguments &, const MethodReply &reply)
{
    const auto proxy = helperProxy(reply);
    if (!proxy) return;
    forward(reply, proxy, HelperMessage{selector::getTunnelVersion, {}}, [](const Call &call, const HelperReply &values) {
        const QVariant version = values.value(0);
        // Anything but a text, an empty reply included, becomes null.
        replyOnce(call, version.typeId() == QMetaType::QString ? version : QVariant());
    });
}

void VPNPlugin::printMessage(const Arguments &arguments, const MethodReply &reply)
{
    writeConsoleLine(textOf(arguments, arg::message).value_or(QString()));
    reply(ChannelResult::success());
}

void VPNPlugin::replyNotImplemented(const Arguments &, const MethodReply &reply) { reply(ChannelResult::notImplemented()); }

void VPNPlugin::forwardIfComplete(const MethodReply &reply, const std::optional<HelperMessage> &message)
{
    // Missing texts are no error to App: the call succeeds and nothing is sent. A setHive without
    // "hive" has also cleared the stored one, so a later replay stops until a complete call
    // arrives.
    if (!message) return reply(ChannelResult::success());
    forwardAnsweringNull(reply, *message);
}

void VPNPlugin::callHelperTunnelInit(const Arguments &, const MethodReply &reply)
{
    forwardAnsweringNull(reply, tunnelInitMessage(m_settings));
}

void VPNPlugin::callHelperOn(const Arguments &, const MethodReply &reply) { forwardAnsweringNull(reply, onMessage(m_settings)); }

void VPNPlugin::callHelperOff(const Arguments &, const MethodReply &reply)
{
    // m_vpnOn is already false here, so no replay turns the tunnel on again even if this message
    // is lost.
    forwardAnsweringNull(reply, HelperMessage{selector::off, {}});
}

void VPNPlugin::callHelperSetHive(const Arguments &, const MethodReply &reply) { forwardIfComplete(reply, setHiveMessage(m_settings)); }

void VPNPlugin::callHelperSetToken(const Arguments &, const MethodReply &reply) { forwardIfComplete(reply, setTokenMessage(m_settings)); }

void VPNPlugin::callHelperSetForce(const Arguments &, const MethodReply &reply) { forwardIfComplete(reply, setForceMessage(m_settings)); }

void VPNPlugin::callHelperSetRule(const Arguments &, const MethodReply &reply) { forwardIfComplete(reply, setRuleMessage(m_settings)); }

void VPNPlugin::applyUpdateResult(std::optional<bool> result)
{
    // None lets the next "access" check again.
    m_hasUpdate = result;
    // Both none and false end here; only an installed update renews the connection.
    if (result != true || !m_remote) return;
    // The old helper ends, so the next connection reaches the new one.
    m_remote->send(HelperMessage{selector::exitHelper, {}}, nullptr);
    // Dropped at once, so a call during the wait opens a connection of its own, which
    // reconnectAfterUpdate() then uses.
    m_remote.reset();
    const std::weak_ptr<VPNPlugin> self = weak_from_this();
    afterDelay(reconnectAfterUpdateMs, [self] {
        if (const auto plugin = self.lock()) plugin->reconnectAfterUpdate();
    });
}

void VPNPlugin::reconnectAfterUpdate()
{
    // With the tunnel off there is nothing to restore, and the next call connects by itself.
    if (!m_vpnOn) return;
    if (!m_remote) {
        const HelperConnectResult connected = m_xpcService->connectToHelper(connectionEvents());
        if (const auto *proxy = std::get_if<std::shared_ptr<HelperProxy>>(&connected); proxy && *proxy) {
            m_remote = *proxy;
        } else {
            const auto *error = std::get_if<XPCError>(&connected);
            // No call is waiting for this connect, so its failure goes to the console.
            writeConsoleLine(QStringLiteral("New XPC connection after update error. ")
                             + (error ? error->description() : XPCError::unknown().description()));
        }
    }
    if (m_remote) sendAccessThenRestore(m_remote);
}

void VPNPlugin::resendAccessAfterInterruption()
{
    // m_remote is kept over an interruption, since its next message reaches the restarted helper.
    // While a delayed replay is waiting, further interruptions add none.
    if (!m_vpnOn || !m_remote || m_replayScheduled) return;
    // Counted up before the outcome is known; only replayFinished() sets it back to 0. A second
    // interruption without a finished replay in between therefore waits 1000 ms.
    const int delay = replayDelayMs(m_failedReplays++);
    if (delay == 0) return sendAccessThenRestore(m_remote);
    // A helper that goes away again at each replay is not hammered.
    m_replayScheduled = true;
    const std::weak_ptr<VPNPlugin> self = weak_from_this();
    afterDelay(delay, [self] {
        const auto plugin = self.lock();
        if (!plugin) return;
        plugin->m_replayScheduled = false;
        // Checked again, as App may have switched the tunnel off or the connection may have been
        // dropped during the wait.
        if (plugin->m_vpnOn && plugin->m_remote) plugin->sendAccessThenRestore(plugin->m_remote);
    });
}

void VPNPlugin::replayFinished(ReplayEnd end)
{
    // Either end means the helper answered, so the next interruption starts again without a delay.
    m_failedReplays = 0;
    if (end == ReplayEnd::taken) return;
    // Another user started its own tunnel while the helper was away: ours is off, and is not replayed into theirs.
    m_vpnOn = false;
    writeConsoleLine(QStringLiteral("Replay refused: the tunnel is in use by another user of this computer."));
}

void VPNPlugin::sendAccessThenRestore(const std::shared_ptr<HelperProxy> &proxy)
{
    // No timer and no channel answer: a reply that is not ok, or none, ends it.
    const std::weak_ptr<VPNPlugin> self = weak_from_this();
    // Held weakly, so a pending reply does not keep a replaced proxy alive; the state is restored
    // only through the proxy that accepted the access message.
    const std::weak_ptr<HelperProxy> target = proxy;
    proxy->send(withDylib(accessMessage()), [self, target](const HelperReply &values) {
        if (!values.value(0).toBool()) return;
        runOnMainThread([self, target] {
            const auto plugin = self.lock();
            const auto proxy = target.lock();
            if (plugin && proxy) plugin->restoreHelperState(proxy);
        });
    });
}

void VPNPlugin::restoreHelperState(const std::shared_ptr<HelperProxy> &proxy)
{
    // A copy, so the state filled in below serves this replay alone and does not enter m_settings.
    StoredSettings s = m_settings;
    // Forced routing App never set is replayed as on.
    if (!s.state) s.state = replayedForceState;
    const auto token = setTokenMessage(s);
    const auto hive = setHiveMessage(s);
    // Without complete token and hive texts nothing is sent, not even the device texts.
    if (!token || !hive) return;
    const auto send = [&](const HelperMessage &message, HelperReplyHandler onReply) {
        proxy->send(withDylib(message), std::move(onReply));
    };
    // The settings go out before "on", so the helper has been sent them by the time it is told to
    // switch on.
    send(tunnelInitMessage(s), &ignoreReply);
    send(*token, &ignoreReply);
    send(*hive, &ignoreReply);
    // The message is present for certain, because state was given a value above.
    send(*setForceMessage(s), &ignoreReply);
    if (const auto rules = setRuleMessage(s)) send(*rules, &ignoreReply);
    // The helper answering the last message means it took the whole replay.
    const std::weak_ptr<VPNPlugin> self = weak_from_this();
    // If this message is lost no reply comes, the count of failed replays stays raised and the
    // next interruption waits longer.
    send(onMessage(s), [self](const HelperReply &values) {
        const ReplayEnd end = isTunnelOwnedReply(values) ? ReplayEnd::refusedForAnotherUsersTunnel : ReplayEnd::taken;
        runOnMainThread([self, end] {
            if (const auto plugin = self.lock()) plugin->replayFinished(end);
        });
    });
}
