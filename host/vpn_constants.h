#pragma once

#include <QString>

namespace vpn {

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
} // namespace method

namespace arg {
inline const QString message = QStringLiteral("message");
inline const QString tlsMode = QStringLiteral("tlsMode");
inline const QString ip = QStringLiteral("ip");
inline const QString port = QStringLiteral("port");
inline const QString hive = QStringLiteral("hive");
inline const QString ipv6Enable = QStringLiteral("ipv6Enable");
inline const QString app = QStringLiteral("app");
inline const QString uid = QStringLiteral("uid");
inline const QString token = QStringLiteral("token");
inline const QString device = QStringLiteral("device");
inline const QString version = QStringLiteral("version");
inline const QString state = QStringLiteral("state");
inline const QString rules = QStringLiteral("rules");
inline const QString deviceName = QStringLiteral("device_name");
inline const QString deviceBrand = QStringLiteral("device_brand");
inline const QString deviceModel = QStringLiteral("device_model");
inline const QString deviceOsVersion = QStringLiteral("device_os_version");
} // namespace arg

// Messages of the helper protocol.
namespace selector {
inline const QString exitHelper = QStringLiteral("exitHelper");
inline const QString getVersion = QStringLiteral("getVersionWithCompletion:");
inline const QString access = QStringLiteral("access:completion:");
inline const QString tunnelInit = QStringLiteral("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:");
inline const QString getTunnelVersion = QStringLiteral("getTunnelVersion:completion:");
inline const QString on = QStringLiteral("iosOn::completion:");
inline const QString off = QStringLiteral("iosOff:completion:");
inline const QString setHive = QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:");
inline const QString setToken = QStringLiteral("setToken:app:uid:token:device:version:completion:");
inline const QString setForce = QStringLiteral("setForce:state:completion:");
inline const QString setRule = QStringLiteral("setRule:rules:completion:");
} // namespace selector

// The privileged helper: its launchd label and service name, its protocol and
// the host's information keys of the helper build it carries.
namespace helper {
inline const QString label = QStringLiteral("com.orvanta.app.helper");
inline const QString protocol = QStringLiteral("VEKHelperProtocol");
inline const QString shortVersionKey = QStringLiteral("HelperCFBundleShortVersionString");
inline const QString versionKey = QStringLiteral("HelperCFBundleVersion");
} // namespace helper

inline const QString xpcConnectionErrorCode = QStringLiteral("xpc_connection_error");
inline const QString defaultTlsMode = QStringLiteral("0");
inline const QString defaultIpv6Enable = QStringLiteral("off");
inline const QString replayedForceState = QStringLiteral("on");

// A forwarded call gets null when the helper has not replied by then.
inline constexpr int helperAnswerTimeoutMs = 5000;
// After an update the new helper is reached again this much later.
inline constexpr int reconnectAfterUpdateMs = 2000;

} // namespace vpn
