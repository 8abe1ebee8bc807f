#pragma once

#include <QString>

// Texts of the connect flow: analytics events and their values, the ad
// placement and the dialogs' translation keys.
namespace zatra::connect_flow {

namespace event {
inline const QString click = QStringLiteral("connection_click");
inline const QString cancel = QStringLiteral("connection_cancel");
inline const QString on = QStringLiteral("connection_on");
inline const QString off = QStringLiteral("connection_off");
} // namespace event

namespace param {
inline const QString type = QStringLiteral("type");
} // namespace param

// "type" of "connection_click"; "cancel" also marks the stop after a cancelled start.
namespace click {
inline const QString on = QStringLiteral("on");
inline const QString off = QStringLiteral("off");
inline const QString cancel = QStringLiteral("cancel");
} // namespace click

// "type" of "connection_cancel".
namespace cancel_reason {
inline const QString userAction = QStringLiteral("user action");
inline const QString planExpired = QStringLiteral("plan expired");
inline const QString invalidNode = QStringLiteral("invalid node");
} // namespace cancel_reason

namespace placement {
inline const QString connect = QStringLiteral("connect");
} // namespace placement

namespace text {
inline const QString failedTitle = QStringLiteral("connection_failed_title");
inline const QString failedMessage = QStringLiteral("connection_failed_msg");
inline const QString noLocationTitle = QStringLiteral("no_location_title");
inline const QString noLocationMessage = QStringLiteral("no_location_msg");
inline const QString noLocationButton = QStringLiteral("no_location_msg_button");
} // namespace text

} // namespace zatra::connect_flow
