#pragma once

#include <QString>

// The privileged helper's service and the messages of its protocol, the same
// in the host and in the helper.
namespace helper_protocol {

inline const QString serviceName = QStringLiteral("com.orvanta.app.helper");
inline const QString protocolName = QStringLiteral("VEKHelperProtocol");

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

} // namespace helper_protocol
