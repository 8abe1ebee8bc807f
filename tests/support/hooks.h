#pragma once

#include <type_traits>
#include <utility>

namespace zatra::test {

// Puts a hook slot back as it was when the scope ends, whatever the test does
// meanwhile (a failed compare returns early).
//   test::ScopedHook notice(contentHooks().showHomePopupNotice, [&](…) { … });
template<typename Slot>
class ScopedHook {
public:
    ScopedHook(Slot &slot, std::type_identity_t<Slot> value) : m_slot(slot), m_saved(std::exchange(slot, std::move(value))) {}
    ~ScopedHook() { m_slot = std::move(m_saved); }
    ScopedHook(const ScopedHook &) = delete;
    ScopedHook &operator=(const ScopedHook &) = delete;

private:
    Slot &m_slot;
    Slot m_saved;
};

// Empties every hook struct of every layer.
void resetHooks();

} // namespace zatra::test
