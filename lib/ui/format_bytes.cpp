#include "ui/format_bytes.h"

#include <array>
#include <cmath>
#include <stdexcept>

namespace zatra {

QString formatBytes(double bytes)
{
    static const std::array<const char *, 9> units{"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    if (bytes == 0) return QStringLiteral("0 B");
    // Also refuses NaN and infinity before they reach the integer below.
    if (!(bytes >= 1) || !(bytes < std::ldexp(1.0, 10 * int(units.size()))))
        throw std::invalid_argument("formatBytes: no unit for this value");
    int index = int(std::floor(std::log(bytes) / std::log(1024.0)));
    // Powers of 1024 are exact in a double; the logarithm is not, so settle on the boundaries.
    while (index + 1 < int(units.size()) && bytes >= std::ldexp(1.0, 10 * (index + 1))) ++index;
    while (index > 0 && bytes < std::ldexp(1.0, 10 * index)) --index;
    const double value = std::floor(bytes / std::ldexp(1.0, 10 * index) + 0.5);
    return QString::number(value, 'f', 0) + QLatin1Char(' ') + QLatin1String(units.at(index));
}

} // namespace zatra
