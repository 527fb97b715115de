#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace korvane {

// Hands one value from a callback on one thread to a waiter on another.
template <typename R> class wait_for_callback_t {
public:
    void operator()(R value) {
        std::lock_guard lock(_mutex);
        _value.emplace(std::move(value));
        _ready.notify_one();
    }

    // Blocks without a time limit until a value is stored, then takes it.
    R wait() {
        std::unique_lock lock(_mutex);
        _ready.wait(lock, [this] { return _value.has_value(); });
        R value = std::move(*_value);
        _value.reset();
        return value;
    }

private:
    std::mutex _mutex;
    std::condition_variable _ready;
    std::optional<R> _value;
};

} // namespace korvane
