#pragma once

#include "engine/completer.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace zatra {

class LocatorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Process-wide registry of singletons by type. Every registration is eager:
// an asynchronous singleton starts being made when it is registered, and a
// lookup fails until it is ready.
class ServiceLocator {
public:
    static ServiceLocator &instance();

    void allowReassignment(bool allow) { m_allowReassignment = allow; }

    template<typename T>
    void registerSingleton(std::shared_ptr<T> value)
    {
        auto entry = makeEntry(typeid(T), typeName<T>());
        entry->instance = std::move(value);
        entry->ready.complete();
    }

    // Registers value in place of whatever T held, even without reassignment.
    template<typename T>
    void replaceSingleton(std::shared_ptr<T> value)
    {
        m_entries.erase(typeid(T));
        registerSingleton<T>(std::move(value));
    }

    template<typename T>
    void registerSingletonAsync(std::function<QCoro::Task<std::shared_ptr<T>>()> factory)
    {
        auto entry = makeEntry(typeid(T), typeName<T>());
        runAsyncFactory<T>(entry, std::move(factory));
    }

    // Made by a synchronous factory once every dependency is ready.
    template<typename T, typename... Deps>
    void registerSingletonWithDependencies(std::function<std::shared_ptr<T>()> factory)
    {
        std::vector<std::shared_ptr<Entry>> deps{findEntry(typeid(Deps))...};
        auto entry = makeEntry(typeid(T), typeName<T>());
        runDependentFactory<T>(entry, std::move(deps), std::move(factory));
    }

    template<typename T>
    std::shared_ptr<T> get() const
    {
        const auto entry = findEntry(typeid(T));
        if (!entry) throw LocatorError("not registered: " + typeName<T>());
        if (!entry->ready.isCompleted() || !entry->instance) throw LocatorError("not ready: " + typeName<T>());
        return std::static_pointer_cast<T>(entry->instance);
    }

    template<typename T>
    bool isRegistered() const
    {
        return findEntry(typeid(T)) != nullptr;
    }

    // Registered and made.
    template<typename T>
    bool isReadyNow() const
    {
        const auto entry = findEntry(typeid(T));
        return entry && entry->ready.isCompleted() && entry->instance;
    }

    // The instance when it is made; null otherwise.
    template<typename T>
    std::shared_ptr<T> getIfReady() const
    {
        return isReadyNow<T>() ? get<T>() : nullptr;
    }

    // Completes when the type's creation has finished; raises when it failed.
    template<typename T>
    QCoro::Task<> isReady() const
    {
        const auto entry = findEntry(typeid(T));
        if (!entry) throw LocatorError("not registered: " + typeName<T>());
        return waitFor(entry);
    }

    // Completes when every registration has finished; no time-out.
    QCoro::Task<> allReady() const;

    // Forgets every registration; the state objects stay.
    void reset();

    // The app-wide state object of type T (host discovery, device identity,
    // server-fed maps), made on first use and kept until made afresh. Main
    // thread only; a reference is good until the next makeFreshState<T>().
    template<typename T>
    T &state()
    {
        std::shared_ptr<void> &slot = m_state[typeid(T)];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T *>(slot.get());
    }

    // Replaces T's state object with one made anew, as a fresh process has it.
    template<typename T>
    void makeFreshState()
    {
        m_state[typeid(T)] = std::make_shared<T>();
    }

private:
    struct Entry {
        std::string name;
        std::shared_ptr<void> instance;
        engine::Completer<> ready;
    };

    template<typename T>
    static std::string typeName()
    {
        return typeid(T).name();
    }

    std::shared_ptr<Entry> findEntry(std::type_index type) const;
    std::shared_ptr<Entry> makeEntry(std::type_index type, std::string name);
    static QCoro::Task<> waitFor(std::shared_ptr<Entry> entry);

    template<typename T>
    static QCoro::Task<> runAsyncFactory(std::shared_ptr<Entry> entry, std::function<QCoro::Task<std::shared_ptr<T>>()> factory)
    {
        try {
            entry->instance = co_await factory();
            if (!entry->instance) throw LocatorError("factory made nothing: " + entry->name);
            entry->ready.complete();
        } catch (...) {
            entry->ready.fail(std::current_exception());
        }
    }

    template<typename T>
    static QCoro::Task<> runDependentFactory(std::shared_ptr<Entry> entry, std::vector<std::shared_ptr<Entry>> deps,
                                             std::function<std::shared_ptr<T>()> factory)
    {
        try {
            for (const auto &dep : deps) {
                if (!dep) throw LocatorError("missing dependency of " + entry->name);
                co_await dep->ready.future();
            }
            entry->instance = factory();
            if (!entry->instance) throw LocatorError("factory made nothing: " + entry->name);
            entry->ready.complete();
        } catch (...) {
            entry->ready.fail(std::current_exception());
        }
    }

    std::unordered_map<std::type_index, std::shared_ptr<Entry>> m_entries;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_state;
    bool m_allowReassignment = false;
};

inline ServiceLocator &locator() { return ServiceLocator::instance(); }

} // namespace zatra
