#pragma once

#include <QString>

namespace zatra::tunnel {

inline const QString channelName = QStringLiteral("com.pelvano.app/vpn");

namespace method {
inline const QString print = QStringLiteral("print");
inline const QString access = QStringLiteral("access");
inline const QString init = QStringLiteral("init");
inline const QString getTunnelVersion = QStringLiteral("get_tunnel_version");
inline const QString getStatus = QStringLiteral("get_status");
inline const QString on = QStringLiteral("on");
inline const QString off = QStringLiteral("off");
inline const QString setHive = QStringLiteral("set_hive");
inline const QString setToken = QStringLiteral("set_token");
inline const QString setForceRouting = QStringLiteral("set_force_routing");
inline const QString setRules = QStringLiteral("set_rules");
inline const QString tunnelProperty = QStringLiteral("tunnel_property");
} // namespace method

// Argument keys of the channel calls.
namespace arg {
inline const QString message = QStringLiteral("message");
inline const QString tlsMode = QStringLiteral("tlsMode");
inline const QString dnsMode = QStringLiteral("dnsMode");
inline const QString state = QStringLiteral("state");
inline const QString rules = QStringLiteral("rules");
inline const QString ip = QStringLiteral("ip");
inline const QString port = QStringLiteral("port");
inline const QString hive = QStringLiteral("hive");
inline const QString ipv6Enable = QStringLiteral("ipv6Enable");
inline const QString app = QStringLiteral("app");
inline const QString token = QStringLiteral("token");
inline const QString uid = QStringLiteral("uid");
inline const QString device = QStringLiteral("device");
inline const QString version = QStringLiteral("version");
inline const QString deviceName = QStringLiteral("device_name");
inline const QString deviceBrand = QStringLiteral("device_brand");
inline const QString deviceModel = QStringLiteral("device_model");
inline const QString deviceOsVersion = QStringLiteral("device_os_version");
} // namespace arg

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
inline const QString defaultTlsMode = QStringLiteral("0");

// Polls after "on" and "off" until the tunnel reports the state asked for.
inline constexpr int statusPollMs = 500;
inline constexpr int maxStatusPolls = 30;

} // namespace zatra::tunnel
