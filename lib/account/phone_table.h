#pragma once

#include <cstddef>

namespace zatra {

// One region of libphonenumber's dial data, written into the build from the
// library (tools/phone_table).
struct PhoneTableRow {
    const char *region;     // ISO code, upper case
    int callingCode;        // 0 when the library has none
    const char *mainRegion; // the main region of that calling code
};

// Ordered by region.
extern const PhoneTableRow phoneTable[];
extern const std::size_t phoneTableSize;

} // namespace zatra
