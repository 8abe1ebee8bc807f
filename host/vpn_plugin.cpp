#include "vpn_plugin.h"

#include <cstdio>

namespace {

// The call's text for key, or none when the arguments are absent, are not a
// map of texts, or lack the key.
std::optional<QString> textArgument(const QVariant &arguments, const QString &key)
{
    if (arguments.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = arguments.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().typeId() != QMetaType::QString) return std::nullopt;
    }
    const auto it = map.constFind(key);
    if (it == map.constEnd()) return std::nullopt;
    return it->toString();
}

} // namespace

void VPNPlugin::handleMethodCall(const engine::MethodCall &call, const engine::MethodReply &reply)
{
    if (call.method == QLatin1String("print")) {
        const QByteArray line = textArgument(call.arguments, QStringLiteral("message")).value_or(QString()).toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        reply(engine::ChannelResult::success());
        return;
    }
    reply(engine::ChannelResult::notImplemented());
}
