#pragma once

#include <functional>

namespace zatra::test {

// An options struct with some fields set, for tests that build many.
template<typename Options>
Options with(const std::function<void(Options &)> &set)
{
    Options options;
    set(options);
    return options;
}

} // namespace zatra::test
