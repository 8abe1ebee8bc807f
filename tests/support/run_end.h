#pragma once

#include <functional>

namespace zatra::test {

// Runs end once the program's test functions are over, before its
// QApplication goes: a fixture that a failed init() left behind (QtTest then
// skips cleanup()) tears its widgets down while they still can be. The owner
// drops it when it ends first: false when it had run already.
void atRunEnd(const void *owner, std::function<void()> end);
bool dropRunEnd(const void *owner);

} // namespace zatra::test
