#pragma once
// Set-up steps of a connection's core, driven one at a time by the connection tests.

#include "support/http_rig.hpp"

#include <chrono>
#include <future>
#include <stdexcept>

namespace korvane::test {

// Runs a set-up step under the core's lock and waits for its continuation.
inline boost::system::error_code set_up(connection_impl_t& core, bool resolve) {
    std::promise<boost::system::error_code> done;
    {
        auto lock = core.lock();
        auto continuation = [&done](boost::system::error_code error) { done.set_value(error); };
        if (resolve)
            core.unsafe_resolve(continuation);
        else
            core.unsafe_connect(continuation);
    }
    auto future = done.get_future();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        throw std::runtime_error("set-up hangs");
    return future.get();
}

inline connection_impl_t::state_t state_of(connection_impl_t& core) {
    auto lock = core.lock();
    return core.unsafe_state();
}

} // namespace korvane::test
