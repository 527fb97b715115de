#pragma once

#include <concepts>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace korvane {

template <typename T> class locked_object_t;

namespace detail {
struct combined_access_t;
}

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
    friend struct detail::combined_access_t;

    // Declared first so that the value is destroyed before its mutex.
    std::unique_ptr<std::shared_mutex> _mutex;
    T _value;
};

namespace detail {

// Locks one object of do_combined: a const object shared, a non-const one exclusively.
struct combined_access_t {
    template <typename T> static void lock(const locked_object_t<T>& o) { o._mutex->lock_shared(); }
    template <typename T> static void lock(locked_object_t<T>& o) { o._mutex->lock(); }
    template <typename T> static bool try_lock(const locked_object_t<T>& o) {
        return o._mutex->try_lock_shared();
    }
    template <typename T> static bool try_lock(locked_object_t<T>& o) { return o._mutex->try_lock(); }
    template <typename T> static void unlock(const locked_object_t<T>& o) { o._mutex->unlock_shared(); }
    template <typename T> static void unlock(locked_object_t<T>& o) { o._mutex->unlock(); }
    template <typename T> static const T& value(const locked_object_t<T>& o) { return o._value; }
    template <typename T> static T& value(locked_object_t<T>& o) { return o._value; }
};

template <typename Tuple, typename F, std::size_t... I>
void for_index(Tuple& objects, std::size_t index, F&& f, std::index_sequence<I...>) {
    ((I == index ? (void)f(std::get<I>(objects)) : (void)0), ...);
}

template <typename... Objects> struct combined_locks_t {
    static constexpr std::size_t count = sizeof...(Objects);

    explicit combined_locks_t(Objects&... objects) : _objects(objects...) {
        // Block on one object, try the others; on a miss release everything and block on the one
        // that failed next, so no thread waits while holding a lock.
        std::size_t first = 0;
        for (;;) {
            with(first, [](auto& o) { combined_access_t::lock(o); });
            std::size_t failed = count;
            std::size_t held = 1;
            for (; held < count; ++held) {
                const std::size_t i = (first + held) % count;
                bool ok = false;
                with(i, [&ok](auto& o) { ok = combined_access_t::try_lock(o); });
                if (!ok) {
                    failed = i;
                    break;
                }
            }
            if (failed == count)
                return;
            for (std::size_t k = 0; k < held; ++k)
                with((first + k) % count, [](auto& o) { combined_access_t::unlock(o); });
            std::this_thread::yield();
            first = failed;
        }
    }
    ~combined_locks_t() {
        for (std::size_t i = 0; i < count; ++i)
            with(i, [](auto& o) { combined_access_t::unlock(o); });
    }
    combined_locks_t(const combined_locks_t&) = delete;
    combined_locks_t& operator=(const combined_locks_t&) = delete;

    template <typename F> void with(std::size_t index, F&& f) {
        for_index(_objects, index, std::forward<F>(f), std::index_sequence_for<Objects...>{});
    }

    std::tuple<Objects&...> _objects;
};

} // namespace detail

// Locks every object together without deadlock, a const one shared and a non-const one
// exclusively, calls f with their values and returns its result.
template <typename F, typename... Objects> decltype(auto) do_combined(F&& f, Objects&... objects) {
    detail::combined_locks_t<Objects...> locks(objects...);
    return std::forward<F>(f)(detail::combined_access_t::value(objects)...);
}

} // namespace korvane
