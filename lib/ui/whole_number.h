#pragma once

#include <QString>

#include <optional>

namespace zatra {

// A whole number as the server writes one: an optional sign, then decimal
// digits or "0x" and hexadecimal digits, blanks around it allowed. None for
// anything else, and for a number beyond 64 bits.
std::optional<qint64> parseWholeNumber(const QString &text);

} // namespace zatra
