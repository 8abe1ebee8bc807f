#pragma once

#include <QString>

namespace zatra::tunnel {

inline const QString channelName = QStringLiteral("com.pelvano.app/vpn");

namespace method {
inline const QString print = QStringLiteral("print");
inline const QString access = QStringLiteral("access");
inline const QString init = QStringLiteral("init");
inline const QString getStatus = QStringLiteral("get_status");
} // namespace method

} // namespace zatra::tunnel
