#pragma once

#include <concepts>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace korvane {

// A value guarded by its own shared mutex. The mutex lives on the heap so that the value and its
// mutex move together; every change goes through the exclusive lock, readers take the shared one.
template <typename T> class locked_object_t {
public:
    using value_type = T;

    locked_object_t() : _mutex(std::make_unique<std::shared_mutex>()), _value() {}

    // Built in place from the value's constructor arguments.
    template <typename... Args>
    requires(sizeof...(Args) > 0 && std::constructible_from<T, Args...> &&
             !(sizeof...(Args) == 1 && (std::same_as<std::remove_cvref_t<Args>, locked_object_t> ||
                                        ...))) explicit locked_object_t(Args&&... args)
        : _mutex(std::make_unique<std::shared_mutex>()), _value(std::forward<Args>(args)...) {}

    locked_object_t(const locked_object_t&) = delete;
    locked_object_t& operator=(const locked_object_t&) = delete;
    // A moved-from object holds no mutex and must only be destroyed or assigned to.
    locked_object_t(locked_object_t&&) noexcept = default;
    locked_object_t& operator=(locked_object_t&&) noexcept = default;

    // Calls f with the value under the exclusive lock and returns its result.
    template <typename F> decltype(auto) operator()(F&& f) {
        std::unique_lock lock(*_mutex);
        return std::forward<F>(f)(_value);
    }

    // Calls f with a constant reference to the value under the shared lock.
    template <typename F> decltype(auto) read(F&& f) const {
        std::shared_lock lock(*_mutex);
        return std::forward<F>(f)(std::as_const(_value));
    }

    T copy() const {
        std::shared_lock lock(*_mutex);
        return _value;
    }

private:
    // Declared first so that the value is destroyed before its mutex.
    std::unique_ptr<std::shared_mutex> _mutex;
    T _value;
};

} // namespace korvane
