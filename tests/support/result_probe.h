#pragma once

#include "support/test_main.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace zatra::test {

// Watches a task's result without blocking, so a test can act and then spin
// the event loop until the result arrives (or find that it never does).
template<typename T>
class ResultProbe {
public:
    explicit ResultProbe(QCoro::Task<T> &&task) : m_state(std::make_shared<State>()) { watch(std::move(task), m_state); }

    bool done() const { return m_state->value.has_value(); }
    const T &value() const { return *m_state->value; }
    // Spins the event loop until the result is in.
    bool wait(int timeoutMs = conditionTimeoutMs) const
    {
        const auto state = m_state;
        return waitUntil([state] { return state->value.has_value(); }, timeoutMs);
    }

private:
    struct State {
        std::optional<T> value;
    };

    static QCoro::Task<> watch(QCoro::Task<T> task, std::shared_ptr<State> state) { state->value = co_await task; }

    std::shared_ptr<State> m_state;
};

} // namespace zatra::test
