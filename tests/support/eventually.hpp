#pragma once

// A bounded wait for what another thread or a peer does.

#include <chrono>
#include <functional>
#include <thread>

namespace korvane::test {

// Polls until the predicate holds or the time is up; returns whether it held. The limit only
// decides how long a failing test takes.
inline bool eventually(const std::function<bool()>& predicate,
                       std::chrono::milliseconds limit = std::chrono::seconds(30),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

} // namespace korvane::test
