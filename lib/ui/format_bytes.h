#pragma once

#include <QString>

namespace zatra {

// A byte count as a whole number of its largest unit that fits ("1 KB",
// "1024 KB" for 1048575, halves rounded up). Raises std::invalid_argument for a
// value no unit fits: negative, not a number, between 0 and 1, or 1024^9 and more.
QString formatBytes(double bytes);

} // namespace zatra
