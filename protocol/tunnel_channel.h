#pragma once

#include "protocol/helper_protocol.h"

#include <QString>

// The channel between the app library and the host: its name, methods and
// argument keys, the same on both sides.
namespace tunnel_channel {

inline const QString name = QStringLiteral("com.pelvano.app/vpn");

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

// The TLS mode of "on" when none is configured: App sends it, and the host
// gives it to the helper when the call carries none.
inline const QString defaultTlsMode = QStringLiteral("0");

// Error codes of the host's answers.
namespace code {
// "on" (and the other tunnel changes) refused: the tunnel runs for another user.
inline const QString &tunnelOwned = ::helper_protocol::code::tunnelOwned;
} // namespace code

} // namespace tunnel_channel
