#pragma once

#include "protocol/tunnel_channel.h"

#include <QString>

namespace zatra::tunnel {

inline const QString &channelName = ::tunnel_channel::name;
namespace method = ::tunnel_channel::method;
namespace arg = ::tunnel_channel::arg;

// The one argument of "tunnel_property", which only the app sends (the host does not serve it).
inline const QString propertyKeyArg = QStringLiteral("key");

inline const QString switchOn = QStringLiteral("on");
inline const QString switchOff = QStringLiteral("off");

namespace pref {
inline const QString globalMode = QStringLiteral("globalMode");
inline const QString dnsMode = QStringLiteral("dnsMode");
inline const QString privacyPolicyAgreed = QStringLiteral("privacyPolicyAgreed");
} // namespace pref

namespace remote {
inline const QString tlsMode = QStringLiteral("tls_mode");
inline const QString splitTunnelRules = QStringLiteral("split_tunnel_rules");
} // namespace remote

// Default analytics event parameters kept by the tunnel service.
namespace param {
inline const QString tunneled = QStringLiteral("tunneled");
inline const QString connected = QStringLiteral("connected");
inline const QString globalMode = QStringLiteral("global_mode");
} // namespace param

inline const QString defaultDnsMode = QStringLiteral("hide");
inline const QString &defaultTlsMode = ::tunnel_channel::defaultTlsMode;

// Polls after "on" and "off" until the tunnel reports the state asked for.
inline constexpr int statusPollMs = 500;
inline constexpr int maxStatusPolls = 30;

} // namespace zatra::tunnel
