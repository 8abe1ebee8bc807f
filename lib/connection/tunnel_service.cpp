#include "connection/tunnel_service.h"

#include "base/bundle.h"
#include "connection/tunnel_constants.h"
#include "core/app_context.h"
#include "core/preferences.h"
#include "engine/engine.h"

#include <QFileInfo>

namespace zatra {
namespace {

QVariantMap initArguments()
{
    return {
        {QStringLiteral("app"), AppContext::appId().toLower()},
        {QStringLiteral("device_name"), AppContext::deviceName.toLower()},
        {QStringLiteral("device_brand"), AppContext::deviceBrand.toLower()},
        {QStringLiteral("device_model"), AppContext::deviceModel.toLower()},
        {QStringLiteral("device_os_version"), AppContext::osVersion().toLower()},
    };
}

QVariantMap printArguments(const QString &line) { return {{QStringLiteral("message"), line}}; }

} // namespace

bool coreLibraryMissing()
{
    static const bool missing = !QFileInfo::exists(platform::bundleFrameworksPath() + QStringLiteral("/core.dylib"));
    return missing;
}

TunnelService::TunnelService(engine::BinaryMessenger *messenger, QObject *parent)
    : QObject(parent), m_channel(tunnel::channelName, messenger ? messenger : engine::Engine::instance().messenger())
{
}

bool TunnelService::globalMode() const
{
    if (!coreLibraryMissing()) return true;
    const auto prefs = AppContext::preferences();
    return prefs ? prefs->getBool(QStringLiteral("globalMode")).value_or(true) : true;
}

QCoro::Task<> TunnelService::logToHost(const QString &line)
{
    // A failing "print" is ignored, so it never makes another line.
    co_await m_channel.invokeMethod(tunnel::method::print, printArguments(line));
}

QCoro::Task<std::optional<QString>> TunnelService::invokeVpnChannel(const QString &method, const std::optional<QVariantMap> &arguments)
{
    QVariant sent;
    if (arguments) sent = *arguments;
    const engine::ChannelResult result = co_await m_channel.invokeMethod(method, sent);
    if (result.isSuccess()) co_return result.value.isNull() ? std::nullopt : std::optional<QString>(result.text());
    if (result.isError()) co_await logToHost(method + QStringLiteral(": ") + result.describe());
    co_return std::nullopt;
}

QCoro::Task<> TunnelService::requestAccess() { co_await invokeVpnChannel(tunnel::method::access); }

QCoro::Task<> TunnelService::startTunnelService()
{
    const auto prefs = AppContext::preferences();
    const bool agreed = prefs && prefs->getBool(QStringLiteral("privacyPolicyAgreed")).value_or(false);
    if (agreed || !coreLibraryMissing()) co_await requestAccess();
    co_await invokeVpnChannel(tunnel::method::init, initArguments());
    initCompleter.complete();
}

QCoro::Task<> TunnelService::refreshStatus(std::optional<bool> expected, bool notify, bool afterConnect)
{
    if (coreLibraryMissing()) {
        const engine::ChannelResult result = co_await m_channel.invokeMethod(tunnel::method::getStatus);
        if (result.isSuccess()) m_tunneled = result.text() == QLatin1String("true") || result.text() == QLatin1String("on");
        else if (expected) m_tunneled = *expected;
    } else if (expected) {
        m_tunneled = *expected;
    }
    if (notify) Q_EMIT changed();
    if (afterConnect && m_tunneled && m_connectedCount == 0) {
        m_connectedCount = 1;
        Q_EMIT changed();
    }
}

} // namespace zatra
