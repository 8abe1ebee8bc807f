#pragma once

#include <QString>

namespace zatra {

// Translation keys of the home page's status text.
namespace home_status {
inline const QString connected = QStringLiteral("connected");
inline const QString connecting = QStringLiteral("connecting");
inline const QString disconnected = QStringLiteral("disconnected");
inline const QString disconnecting = QStringLiteral("disconnecting");
} // namespace home_status

// The status under the connect control, from the run's flags and the
// tunnel's live state; the first rule that matches wins.
QString homeStatusKey(bool inProgress, bool cancelRequested, bool tunneled, int connectedCount);

} // namespace zatra
