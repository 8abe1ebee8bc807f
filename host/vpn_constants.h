#pragma once

#include "protocol/helper_protocol.h"
#include "protocol/tunnel_channel.h"

#include <QString>

namespace vpn {

inline const QString &channelName = ::tunnel_channel::name;
namespace method = ::tunnel_channel::method;
namespace arg = ::tunnel_channel::arg;

namespace selector = ::helper_protocol::selector;

// The privileged helper: its launchd label and service name, its protocol and
// the host's information keys of the helper build it carries.
namespace helper {
inline const QString &label = ::helper_protocol::serviceName;
inline const QString &protocol = ::helper_protocol::protocolName;
inline const QString shortVersionKey = QStringLiteral("HelperCFBundleShortVersionString");
inline const QString &versionKey = ::helper_protocol::carriedBuildKey;
} // namespace helper

inline const QString xpcConnectionErrorCode = QStringLiteral("xpc_connection_error");
// A call whose text breaks the helper's limits; its message names the text and the limit.
inline const QString textOverLimitCode = QStringLiteral("text_over_limit");
// The helper's answer to "access" when the bundle's core library is newer than its own copy.
inline const QString &coreOutdatedCode = ::helper_protocol::code::coreOutdated;
inline const QString &tunnelOwnedCode = ::helper_protocol::code::tunnelOwned;
inline const QString &defaultTlsMode = ::tunnel_channel::defaultTlsMode;
inline const QString defaultIpv6Enable = QStringLiteral("off");
inline const QString replayedForceState = QStringLiteral("on");

// A forwarded call gets null when the helper has not replied by then.
inline constexpr int helperAnswerTimeoutMs = 5000;
// A version check reports none when the helper has not answered by then.
inline constexpr int helperVersionTimeoutMs = 5000;
// After an update the new helper is reached again this much later.
inline constexpr int reconnectAfterUpdateMs = 2000;

} // namespace vpn
