/*
 * Switches the tunnel on and off and keeps the app's picture of whether it runs. Requests go to
 * the host over a method channel through invokeVpnChannel(), and some go straight to the bound
 * core library; coreLibraryMissing() decides whether the state is asked of the host or taken as
 * requested. connect() sends routing, starts the tunnel, polls, then counts the connection, and
 * disconnect() stops it and polls likewise. Both rely on refreshStatus(), whose numbering keeps a
 * late answer from undoing a newer state. Methods that touch members after a wait hold a QPointer,
 * since a detached call may outlive the service.
 */
#include "connection/tunnel_service.h"

#include "account/account_service.h"
#include "connection/node_service.h"
#include "connection/tunnel_constants.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/config/remote_config.h"
#include "core/storage/preferences.h"
#include "engine/engine.h"
#include "ui/view_services.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>

#include "core_api.h"

namespace zatra {

using namespace tunnel;

namespace {

TunnelArguments initArguments()
{
    return {
        {arg::app, AppContext::appId().toLower()},
        {arg::deviceName, appContext().deviceName.toLower()},
        {arg::deviceBrand, appContext().deviceBrand.toLower()},
        {arg::deviceModel, appContext().deviceModel.toLower()},
        {arg::deviceOsVersion, AppContext::osVersion().toLower()},
    };
}

QVariantMap toVariantMap(const TunnelArguments &arguments)
{
    QVariantMap map;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) map.insert(it.key(), it.value());
    return map;
}

// A remote setting's text; none when the key is missing or null.

bool hasDefaultParam(const QString &key)
{
    // False without analytics, so the setters below do not take their early return on an unchanged
    // value and report it again.
    const auto analytics = AppContext::analytics();
    return analytics && analytics->defaultEventParams().contains(key);
}

TunnelArguments hiveArguments(const std::optional<Node> &node)
{
    const Node value = node.value_or(Node{});
    // The keys are there even without a node, holding empty texts, so a check for the ip key tells
    // that a selection was read, not that a node is selected.
    return {
        {arg::ip, value.ip.value_or(QString())},
        {arg::port, value.port.value_or(QString())},
        {arg::hive, value.host.value_or(QString())},
        {arg::ipv6Enable, value.ipv6Enable ? switchOn : switchOff},
    };
}

std::optional<Node> selectedNode(QWidget *context)
{
    const NodeService *nodes = viewService<NodeService>(context);
    return nodes ? nodes->selectedNode() : std::nullopt;
}

// "uid" carries the user's name, its uid when it has none.
QString tokenUid(const User &user)
{
    if (user.name && !user.name->isEmpty()) return *user.name;
    return user.uid.value_or(QString());
}

// The first address a name lookup gives (any family); the name itself when
// the lookup fails or gives nothing.
QCoro::Task<QString> resolveFirstAddress(QString name)
{
    if (name.isEmpty()) co_return name;
    engine::Completer<QHostInfo> lookup;
    // The application object is the context, so the lookup completes on its thread even when the
    // service that asked is gone.
    QHostInfo::lookupHost(name, QCoreApplication::instance(), [lookup](const QHostInfo &info) mutable { lookup.complete(info); });
    const QHostInfo info = co_await lookup.future();
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) co_return name;
    co_return info.addresses().constFirst().toString();
}

// "get_status" answers a flag; nothing counts as false, anything else as no answer.
std::optional<bool> statusFlag(const QVariant &answer)
{
    if (answer.isNull()) return false;
    if (answer.typeId() == QMetaType::Bool) return answer.toBool();
    return std::nullopt;
}

// "print" with the line; its own failures are dropped so they never make another line.
QCoro::Task<> sendPrint(engine::MethodChannel channel, QString message)
{
    const QVariantMap arguments{{arg::message, message}};
    co_await channel.invokeMethod(method::print, arguments);
}

// The channel's answer when it is a text.
std::optional<QString> answerText(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QString) return std::nullopt;
    return answer.toString();
}

CoreLibrary::InitTexts initTexts(const TunnelArguments &arguments)
{
    // The values are placed by position, so their order has to follow the fields of InitTexts.
    return {arguments.value(arg::app), arguments.value(arg::deviceName), arguments.value(arg::deviceBrand),
            arguments.value(arg::deviceModel), arguments.value(arg::deviceOsVersion)};
}

} // namespace

TunnelChannelError::TunnelChannelError(const engine::ChannelResult &result)
    : std::runtime_error(result.describe().toStdString()), result(result)
{}

TunnelService::TunnelService(engine::BinaryMessenger *messenger, QObject *parent)
    : QObject(parent), m_channel(channelName, messenger ? messenger : engine::Engine::instance().messenger()), m_dnsMode(defaultDnsMode)
{}

// Run by the getters on first use. With nothing stored, globalMode() gives true while
// storedGlobalMode() stays empty, which tells a default apart from a stored true.
void TunnelService::loadModes() const
{
    if (m_modesLoaded) return;
    const auto prefs = AppContext::preferences();
    // Until the preferences are ready the defaults stand in; they are read once they are.
    if (!prefs) return;
    m_modesLoaded = true;
    m_storedGlobalMode = prefs->getBool(pref::globalMode);
    m_globalMode = m_storedGlobalMode.value_or(true);
    m_dnsMode = prefs->getString(pref::dnsMode).value_or(defaultDnsMode);
}

bool TunnelService::globalMode() const
{
    loadModes();
    return m_globalMode;
}

std::optional<bool> TunnelService::storedGlobalMode() const
{
    loadModes();
    return m_storedGlobalMode;
}

QString TunnelService::dnsMode() const
{
    loadModes();
    return m_dnsMode;
}

QCoro::Task<> TunnelService::logToHost(QString message) { co_await sendPrint(m_channel, message); }

// A success gives the host's value. A failed "get_status" throws, as does a start refused because
// the tunnel is owned; other errors are logged to the host and give an empty QVariant, so a caller
// cannot tell them from an empty answer. A result that is neither success nor error gives the
// empty value without a line.
QCoro::Task<QVariant> TunnelService::invokeVpnChannel(QString method, std::optional<TunnelArguments> arguments)
{
    // Nothing of the service is touched after the answer: reads started
    // without waiting may outlive it.
    const engine::MethodChannel channel = m_channel;
    QVariant sent;
    if (arguments) sent = toVariantMap(*arguments);
    const engine::ChannelResult result = co_await channel.invokeMethod(method, sent);
    if (result.isSuccess()) co_return result.value;
    // Thrown before the log line, so that polling does not print one line per failed read.
    if (method == tunnel::method::getStatus) throw TunnelChannelError(result);
    if (result.isError()) {
        const QString line = method + QStringLiteral(": ") + result.describe();
        co_await sendPrint(channel, line);
    }
    // Another user's tunnel runs: this start did not happen.
    if (method == tunnel::method::on && result.isError() && result.code == tunnel_channel::code::tunnelOwned)
        throw TunnelChannelError(result);
    co_return QVariant();
}

QCoro::Task<> TunnelService::requestAccess() { co_await invokeVpnChannel(method::access); }

QCoro::Task<> TunnelService::startTunnelService()
{
    if (!coreLibraryMissing()) {
        const QString path = coreLibraryPath();
        if (const auto error = m_core.bind(path)) appLog(QStringLiteral("[native] init error ") + path + QStringLiteral(" -> ") + *error);
    }
    const auto prefs = AppContext::preferences();
    const bool agreed = prefs && prefs->getBool(pref::privacyPolicyAgreed).value_or(false);
    QPointer<TunnelService> self(this);
    // Without the agreement, access is asked for only when the core library is present.
    if (agreed || !coreLibraryMissing()) co_await requestAccess();
    if (!self) co_return;
    co_await initCore();
    if (!self) co_return;
    detach(fetchCoreProperties());
    initCompleter.complete();
}

QCoro::Task<> TunnelService::initCore()
{
    QPointer<TunnelService> self(this);
    const std::optional<TunnelArguments> arguments = initArguments();
    co_await invokeVpnChannel(method::init, arguments);
    // Unbound (a failed binding) is no error here: the call is skipped.
    if (self && !coreLibraryMissing()) m_core.init(initTexts(*arguments));
}

QCoro::Task<std::optional<QString>> TunnelService::getCoreProperty(QString key)
{
    if (!coreLibraryMissing()) co_return m_core.property(key);
    const std::optional<TunnelArguments> arguments = TunnelArguments{{propertyKeyArg, key}};
    const QVariant answer = co_await invokeVpnChannel(method::tunnelProperty, arguments);
    co_return answerText(answer);
}

QCoro::Task<> TunnelService::fetchCoreProperties()
{
    // Started without waiting at start-up; the service may be gone when a channel read answers.
    QPointer<TunnelService> self(this);
    // A QCoro task starts when it is made, so both reads are under way before the first is
    // awaited. A read that gives none leaves its field empty, and a later call asks again.
    std::optional<QCoro::Task<std::optional<QString>>> versionRead;
    std::optional<QCoro::Task<std::optional<QString>>> signRead;
    if (m_securityVersion.isEmpty()) versionRead.emplace(getCoreProperty(QStringLiteral(TUNNEL_PROPERTY_SECURITY_VERSION)));
    if (m_sign.isEmpty()) signRead.emplace(getCoreProperty(QStringLiteral(TUNNEL_PROPERTY_SIGN)));
    if (versionRead) {
        const std::optional<QString> version = co_await *versionRead;
        if (self && version) m_securityVersion = *version;
    }
    if (signRead) {
        const std::optional<QString> sign = co_await *signRead;
        if (self && sign) m_sign = *sign;
    }
}

QCoro::Task<std::optional<QString>> TunnelService::queryTunnelVersion()
{
    const QVariant answer = co_await invokeVpnChannel(method::getTunnelVersion);
    co_return answerText(answer);
}

// Sent with the first start, and again with the first one after disconnect() or a refused start,
// because both reset m_started; other starts carry an empty map.
TunnelArguments TunnelService::firstStartArguments() const
{
    return {{arg::tlsMode, remoteValue(remote::tlsMode).value_or(defaultTlsMode)}, {arg::dnsMode, dnsMode()}};
}

QCoro::Task<> TunnelService::connect(bool countConnection)
{
    // Polls started without waiting may outlive the service.
    QPointer<TunnelService> self(this);
    std::optional<TunnelArguments> onArguments = TunnelArguments{};
    if (!m_started) onArguments = firstStartArguments();
    m_started = true;

    // An empty map means that routing was not sent yet, so it goes out before the start; it is
    // sent again once the tunnel is up.
    if (m_lastForceRoutingArgs.isEmpty()) co_await applyForceRouting();
    if (!self) co_return;
    const bool started = co_await startTunnel(onArguments);
    if (!self) co_return;
    if (!started) {
        // Refused, not started: nothing to poll for and nothing to switch off.
        m_started = false;
        setTunneled(false);
        Q_EMIT changed();
        co_return;
    }

    const TunnelStatusRefresh expectOn{.expected = true};
    co_await refreshStatus(expectOn);
    // After the first read come up to 30 more, 500 ms apart, which is about 15 seconds plus the
    // answers' own time. With the library bound the first refresh already sets the expected state,
    // and the loop does not run.
    for (int poll = 0; self && !m_tunneled && poll < maxStatusPolls; ++poll) {
        co_await appDelay(statusPollMs);
        if (self) co_await refreshStatus(expectOn);
    }
    if (!self) co_return;

    if (m_tunneled) {
        co_await applyForceRouting();
        if (!self) co_return;
        if (countConnection) setConnectedCount(1);
        Q_EMIT changed();
    }
    if (m_tunneled) {
        setConnectedCount(1);
        Q_EMIT changed();
    }
    // A tunnel that never came up is switched off again.
    if (!isConnected()) co_await disconnect();
}

// Gives false only for the refusal that invokeVpnChannel() throws. Other errors on the start were
// swallowed there and count as started; the polling in connect() finds out whether the tunnel came
// up.
QCoro::Task<bool> TunnelService::startTunnel(std::optional<TunnelArguments> arguments)
{
    try {
        co_await invokeVpnChannel(method::on, arguments);
    } catch (const TunnelChannelError &) {
        co_return false;
    }
    co_return true;
}

// m_started falls before the request, so the next connect() sends the first-start settings again.
// The signal goes out even if the tunnel still reports running after the last poll.
QCoro::Task<> TunnelService::disconnect()
{
    QPointer<TunnelService> self(this);
    m_started = false;
    co_await invokeVpnChannel(method::off);
    if (!self) co_return;

    const TunnelStatusRefresh expectOff{.expected = false};
    co_await refreshStatus(expectOff);
    for (int poll = 0; self && m_tunneled && poll < maxStatusPolls; ++poll) {
        co_await appDelay(statusPollMs);
        if (self) co_await refreshStatus(expectOff);
    }
    if (self) Q_EMIT changed();
}

QCoro::Task<> TunnelService::refreshStatus(TunnelStatusRefresh options)
{
    const std::optional<bool> expected = options.expected;
    if (coreLibraryMissing()) {
        QPointer<TunnelService> self(this);
        // The question takes its number before the wait. If it is number 5 and setTunneled() takes
        // 6 meanwhile, the answer arrives with 5 against an m_stateSetAt of 6 and is dropped; of
        // two overlapping questions, an older answer cannot replace a newer one.
        const quint64 asked = ++m_stateOrder;
        std::optional<bool> state;
        try {
            const QVariant answer = co_await invokeVpnChannel(method::getStatus);
            state = statusFlag(answer);
        } catch (const TunnelChannelError &) {
            // The host cannot tell; the state asked for stands in below.
        }
        if (!self) co_return;
        if (!state) state = expected;
        if (state && asked > m_stateSetAt) {
            m_stateSetAt = asked;
            storeTunneled(*state);
        }
    } else if (expected) {
        // The library's state is not asked: what was requested counts as reached, and without a
        // request nothing changes.
        setTunneled(*expected);
    }
    if (options.notify) Q_EMIT changed();
    if (options.afterConnect && m_tunneled) {
        setConnectedCount(1);
        Q_EMIT changed();
    }
}

void TunnelService::setGlobalMode(bool value)
{
    loadModes();
    // Marks the modes as loaded even when the preferences were not ready, or a later loadModes()
    // would overwrite the value set here.
    m_modesLoaded = true;
    // With the library present the mode is held at global, whatever was asked.
    if (!coreLibraryMissing()) value = true;
    // An unchanged value still goes through until analytics holds the parameter, so the first call
    // reports it.
    if (value == m_globalMode && hasDefaultParam(param::globalMode)) return;
    m_globalMode = value;
    if (const auto prefs = AppContext::preferences()) prefs->setBool(pref::globalMode, value);
    setDefaultEventParams({{param::globalMode, value}});
    Q_EMIT changed();
}

QCoro::Task<> TunnelService::applyForceRouting()
{
    if (!coreLibraryMissing() && !globalMode()) setGlobalMode(true);
    m_lastForceRoutingArgs = {{arg::state, globalMode() ? switchOn : switchOff}};
    const std::optional<TunnelArguments> arguments = m_lastForceRoutingArgs;
    QPointer<TunnelService> self(this);
    co_await invokeVpnChannel(method::setForceRouting, arguments);
    if (self && !globalMode()) co_await applySplitRules();
}

QCoro::Task<> TunnelService::applySplitRules()
{
    m_lastRulesArgs = {{arg::rules, remoteText(remote::splitTunnelRules)}};
    const std::optional<TunnelArguments> arguments = m_lastRulesArgs;
    co_await invokeVpnChannel(method::setRules, arguments);
}

QCoro::Task<> TunnelService::sendHiveSettings(std::optional<Node> node)
{
    // The "off" of a running tunnel goes out before the new settings; the
    // restart waits for that stop to end.
    QPointer<TunnelService> self(this);
    std::optional<QCoro::Task<>> stopping;
    if (m_tunneled) stopping.emplace(disconnect());

    // Without a root context the settings from the last call are used again.
    if (QWidget *context = rootContext()) m_lastHiveArgs = hiveArguments(selectedNode(context));

    // The given node goes first and the selected one after it, so the selected node's settings are
    // the last the host receives.
    if (node) {
        std::optional<TunnelArguments> given = hiveArguments(node);
        const QString address = co_await resolveFirstAddress(given->value(arg::ip));
        if (!self) co_return;
        given->insert(arg::ip, address);
        co_await invokeVpnChannel(method::setHive, given);
        if (!self) co_return;
    }

    if (m_lastHiveArgs.contains(arg::ip)) {
        const QString address = co_await resolveFirstAddress(m_lastHiveArgs.value(arg::ip));
        if (!self) co_return;
        m_lastHiveArgs.insert(arg::ip, address);
    }
    const std::optional<TunnelArguments> selected = m_lastHiveArgs;
    co_await invokeVpnChannel(method::setHive, selected);

    if (stopping) {
        co_await *stopping;
        // Restarts only what ran at the beginning, and only once the stop took effect.
        if (self && !m_tunneled) co_await connect(true);
    }
}

QCoro::Task<> TunnelService::sendTunnelToken()
{
    // Without a root context the last token arguments are sent again; with one but no user, the
    // fields of an empty User go out.
    if (rootContext()) {
        const User user = currentUser().value_or(User{});
        m_lastTokenArgs = {
            {arg::app, AppContext::appId()},
            {arg::token, user.token},
            {arg::uid, tokenUid(user)},
            {arg::device, appContext().deviceId},
            {arg::version, AppConfig::appVersion()},
        };
    }
    const std::optional<TunnelArguments> arguments = m_lastTokenArgs;
    co_await invokeVpnChannel(method::setToken, arguments);
}

// Takes the newest number, so answers to questions asked earlier no longer count.
void TunnelService::setTunneled(bool value)
{
    m_stateSetAt = ++m_stateOrder;
    storeTunneled(value);
}

// Leaves the signal to the callers. Going down also clears the count, so a count of 1 does not
// outlast the tunnel.
void TunnelService::storeTunneled(bool value)
{
    if (value == m_tunneled && hasDefaultParam(param::tunneled)) return;
    m_tunneled = value;
    setDefaultEventParams({{param::tunneled, value}});
    if (!value) setConnectedCount(0);
}

// The callers here pass 1 or 0, so the count marks a connection rather than adding up; two calls
// with 1 leave it at 1.
void TunnelService::setConnectedCount(int count)
{
    if (count == m_connectedCount && hasDefaultParam(param::connected)) return;
    m_connectedCount = count;
    setDefaultEventParams({{param::connected, count}});
}

} // namespace zatra
