#pragma once

// A gate in front of callbacks that asynchronous work delivers to an owner. A delivery holds the
// gate's lock while its callback runs; after `stop` has returned no guarded callback runs again.
// The mutex is recursive so that a callback may stop (or re-enter) its own gate without blocking.
//
//   if (auto lock = breaker.try_acquire()) callback(result);

#include <mutex>
#include <optional>

#include "utils/trace.hpp"

namespace korvane {

class circuit_breaker_t {
public:
    using lock_t = std::unique_lock<std::recursive_mutex>;

    circuit_breaker_t() = default;
    circuit_breaker_t(const circuit_breaker_t&) = delete;
    circuit_breaker_t& operator=(const circuit_breaker_t&) = delete;

    // A held lock while the breaker is open; empty once it is stopped.
    std::optional<lock_t> try_acquire() {
        TRACE2("");
        lock_t lock(mutex);
        if (stopped) {
            TRACE2("stopped");
            return std::nullopt;
        }
        TRACE2("acquired");
        return std::optional<lock_t>(std::move(lock));
    }

    // Waits for a callback running on another thread; returns at once on the callback's own thread.
    void stop() {
        TRACE2("");
        std::lock_guard<std::recursive_mutex> lock(mutex);
        stopped = true;
    }

private:
    bool stopped = false;
    std::recursive_mutex mutex;
};

} // namespace korvane
