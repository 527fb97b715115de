#pragma once

// Runs a function once after a delay on an executor; can be cancelled or re-armed. The owner may
// destroy it at any moment from any thread: afterwards the function never runs, and the destructor
// waits for a call already running on another thread. A function may destroy its own timer.
//
// A completion that is already queued is not stopped by a re-arm or a cancel: the previous
// function may still run once. Callers that re-arm tolerate that.

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/date_time/posix_time/posix_time_duration.hpp>

namespace korvane {

class syncable_timer_impl_t;

class deadline_timer_t {
public:
    explicit deadline_timer_t(boost::asio::any_io_executor executor);
    deadline_timer_t(const deadline_timer_t&) = delete;
    deadline_timer_t& operator=(const deadline_timer_t&) = delete;
    ~deadline_timer_t();

    // Callers give whole milliseconds. A delay of 0 runs on the executor's next turn.
    void execute_after(const boost::posix_time::time_duration& delay, std::function<void()> function);
    void cancel();

private:
    std::shared_ptr<syncable_timer_impl_t> impl;
};

} // namespace korvane
