#include "vpn_plugin.h"

#include "base/bundle.h"
#include "vpn_constants.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <cstdio>

using engine::ChannelResult;
using engine::MethodReply;
using namespace vpn;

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

int scaledMs(int ms) { return int(std::lround(double(ms) * platform::timeScale())); }

void replyOnce(const MethodReply &reply, const QVariant &value)
{
    if (!reply.answered()) reply(ChannelResult::success(value));
}

void replyAccessResult(const MethodReply &reply, const HelperReply &values)
{
    if (reply.answered()) return;
    if (values.value(0).toBool()) {
        reply(ChannelResult::success());
        return;
    }
    reply(ChannelResult::error(values.value(1).toString(), QStringLiteral("Failed to lookup '") + values.value(2).toString() + QLatin1Char('\'')));
}

void writeLine(const QString &text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

VPNPlugin::VPNPlugin(std::shared_ptr<HelperLink> xpcService)
    : m_xpcService(xpcService ? std::move(xpcService) : std::make_shared<NoHelperLink>()),
      m_dylib(platform::bundleFrameworksPath() + QStringLiteral("/core.dylib"))
{
}

void VPNPlugin::handleMethodCall(const engine::MethodCall &call, const MethodReply &reply) { dispatchMethodCall(call, reply); }

void VPNPlugin::dispatchMethodCall(const engine::MethodCall &call, const MethodReply &reply)
{
    const QString &name = call.method;
    const Arguments arguments = textArguments(call.arguments);

    if (name == method::print) {
        writeLine(textOf(arguments, arg::message).value_or(QString()));
        reply(ChannelResult::success());
        return;
    }
    if (name == method::access) return callHelperAccess(reply);
    if (name == method::init) {
        storeArguments(name, arguments);
        return callHelperTunnelInit(reply);
    }
    if (name == method::getTunnelVersion) return callHelperTunnelVersion(reply);
    if (name == method::getStatus) {
        reply(ChannelResult::notImplemented());
        return;
    }
    if (name == method::on) {
        m_vpnOn = true;
        storeArguments(name, arguments);
        return callHelperOn(reply);
    }
    if (name == method::off) {
        m_vpnOn = false;
        return callHelperOff(reply);
    }
    if (name == method::setHive) {
        storeArguments(name, arguments);
        return callHelperSetHive(reply);
    }
    if (name == method::setToken) {
        storeArguments(name, arguments);
        return callHelperSetToken(reply);
    }
    if (name == method::setForceRouting) {
        storeArguments(name, arguments);
        return callHelperSetForce(reply);
    }
    if (name == method::setRules) {
        storeArguments(name, arguments);
        return callHelperSetRule(reply);
    }
    reply(ChannelResult::notImplemented());
}

void VPNPlugin::storeArguments(const QString &name, const Arguments &arguments)
{
    // Every call overwrites the keys its row reads; a missing key clears the stored text.
    StoredSettings &s = m_settings;
    const auto text = [&](const QString &key) { return textOf(arguments, key); };
    if (name == method::init) {
        s.deviceApp = text(arg::app);
        s.deviceName = text(arg::deviceName);
        s.deviceBrand = text(arg::deviceBrand);
        s.deviceModel = text(arg::deviceModel);
        s.deviceOsVersion = text(arg::deviceOsVersion);
    } else if (name == method::on) {
        s.tlsMode = text(arg::tlsMode);
    } else if (name == method::setHive) {
        s.ip = text(arg::ip);
        s.port = text(arg::port);
        s.hive = text(arg::hive);
        s.ipv6Enable = text(arg::ipv6Enable);
    } else if (name == method::setToken) {
        s.app = text(arg::app);
        s.uid = text(arg::uid);
        s.token = text(arg::token);
        s.device = text(arg::device);
        s.version = text(arg::version);
    } else if (name == method::setForceRouting) {
        s.state = text(arg::state);
    } else if (name == method::setRules) {
        s.rules = text(arg::rules);
    }
}

std::shared_ptr<HelperProxy> VPNPlugin::helperProxy(const MethodReply &reply)
{
    if (m_remote) return m_remote;
    const HelperConnectResult connected = m_xpcService->connectToHelper();
    if (const auto *proxy = std::get_if<std::shared_ptr<HelperProxy>>(&connected); proxy && *proxy) {
        m_remote = *proxy;
        return m_remote;
    }
    const auto *error = std::get_if<XPCError>(&connected);
    const XPCError failure = error ? *error : XPCError::helperConnection(QStringLiteral("Unknown error"));
    reply(ChannelResult::error(xpcConnectionErrorCode, failure.description()));
    return nullptr;
}

void VPNPlugin::forward(const MethodReply &reply, const std::shared_ptr<HelperProxy> &proxy, const QString &selector, const QStringList &texts,
                        HelperReplyHandler onReply)
{
    QStringList arguments{m_dylib};
    arguments += texts;
    proxy->send(HelperMessage{selector, arguments}, std::move(onReply));
    // Whichever comes first, the reply or this timer, answers the call.
    QTimer::singleShot(scaledMs(helperAnswerTimeoutMs), QCoreApplication::instance(), [reply] { replyOnce(reply, {}); });
}

void VPNPlugin::forwardAnsweringNull(const MethodReply &reply, const QString &selector, const QStringList &texts)
{
    const auto proxy = helperProxy(reply);
    if (!proxy) return;
    forward(reply, proxy, selector, texts, [reply](const HelperReply &) { replyOnce(reply, {}); });
}

void VPNPlugin::callHelperAccess(const MethodReply &reply)
{
    const auto proxy = helperProxy(reply);
    if (!proxy) return;
    if (!m_hasUpdate) {
        // The version message goes out before the access message.
        m_hasUpdate = false;
        const std::weak_ptr<VPNPlugin> self = weak_from_this();
        m_xpcService->checkHelperVersion(proxy, [self](std::optional<bool> result) {
            if (const auto plugin = self.lock()) plugin->applyUpdateResult(result);
        });
    }
    forward(reply, proxy, selector::access, {}, [reply](const HelperReply &values) { replyAccessResult(reply, values); });
}

void VPNPlugin::callHelperTunnelInit(const MethodReply &reply)
{
    const StoredSettings &s = m_settings;
    forwardAnsweringNull(reply, selector::tunnelInit,
                         {s.deviceApp.value_or(QString()), s.deviceName.value_or(QString()), s.deviceBrand.value_or(QString()),
                          s.deviceModel.value_or(QString()), s.deviceOsVersion.value_or(QString())});
}

void VPNPlugin::callHelperTunnelVersion(const MethodReply &reply)
{
    const auto proxy = helperProxy(reply);
    if (!proxy) return;
    forward(reply, proxy, selector::getTunnelVersion, {}, [reply](const HelperReply &values) {
        const QVariant version = values.value(0);
        replyOnce(reply, version.typeId() == QMetaType::QString ? version : QVariant());
    });
}

void VPNPlugin::callHelperOn(const MethodReply &reply) { forwardAnsweringNull(reply, selector::on, {m_settings.tlsMode.value_or(defaultTlsMode)}); }

void VPNPlugin::callHelperOff(const MethodReply &reply) { forwardAnsweringNull(reply, selector::off, {}); }

void VPNPlugin::callHelperSetHive(const MethodReply &reply)
{
    const StoredSettings &s = m_settings;
    if (!s.ip || !s.port || !s.hive) return replyOnce(reply, {});
    forwardAnsweringNull(reply, selector::setHive, {*s.ip, *s.port, *s.hive, s.ipv6Enable.value_or(defaultIpv6Enable)});
}

void VPNPlugin::callHelperSetToken(const MethodReply &reply)
{
    const StoredSettings &s = m_settings;
    if (!s.app || !s.uid || !s.token || !s.device || !s.version) return replyOnce(reply, {});
    forwardAnsweringNull(reply, selector::setToken, {*s.app, *s.uid, *s.token, *s.device, *s.version});
}

void VPNPlugin::callHelperSetForce(const MethodReply &reply)
{
    if (!m_settings.state) return replyOnce(reply, {});
    forwardAnsweringNull(reply, selector::setForce, {*m_settings.state});
}

void VPNPlugin::callHelperSetRule(const MethodReply &reply)
{
    if (!m_settings.rules) return replyOnce(reply, {});
    forwardAnsweringNull(reply, selector::setRule, {*m_settings.rules});
}

void VPNPlugin::applyUpdateResult(std::optional<bool> result) { m_hasUpdate = result; }
