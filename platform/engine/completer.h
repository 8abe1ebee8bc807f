#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace engine {

// Emits once when a completer is finished; awaiters wait on it.
class CompletionSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

// A one-shot result that many coroutines may await. Copies share one state,
// which the awaiting frames keep alive, so a waiter never outlives its signal.
template<typename T = void>
class Completer {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        CompletionSignal signal;
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
    };

public:
    Completer() : m_state(std::make_shared<State>()) {}

    bool isCompleted() const { return m_state->done; }

    template<typename... Args>
    void complete(Args &&...args)
    {
        if (m_state->done) return;
        if constexpr (std::is_void_v<T>) m_state->value.emplace();
        else m_state->value.emplace(std::forward<Args>(args)...);
        finish();
    }

    void fail(std::exception_ptr error)
    {
        if (m_state->done) return;
        m_state->error = std::move(error);
        finish();
    }

    QCoro::Task<T> future() const { return wait(m_state); }

private:
    void finish()
    {
        m_state->done = true;
        Q_EMIT m_state->signal.finished();
    }

    static QCoro::Task<T> wait(std::shared_ptr<State> state)
    {
        if (!state->done) co_await qCoro(&state->signal, &CompletionSignal::finished);
        if (state->error) std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) co_return *state->value;
    }

    std::shared_ptr<State> m_state;
};

} // namespace engine
