#pragma once

// The shared core of a deadline_timer_t. Each pending wait holds a reference to it, so it outlives
// its owner until the last wait has completed; the owner only disconnects it.

#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/deadline_timer.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace korvane {

class syncable_timer_impl_t : public std::enable_shared_from_this<syncable_timer_impl_t> {
public:
    static std::shared_ptr<syncable_timer_impl_t> create(boost::asio::any_io_executor executor);

    syncable_timer_impl_t(const syncable_timer_impl_t&) = delete;
    syncable_timer_impl_t& operator=(const syncable_timer_impl_t&) = delete;

    // Re-arming replaces a pending wait; its function does not run.
    void execute_after(const boost::posix_time::time_duration& delay, std::function<void()> function);
    void cancel();
    // Calls the function unless disconnected, holding the mutex that disconnect takes.
    void fire(const std::function<void()>& function);
    // Waits for a function running on another thread; on the function's own thread it returns at once.
    void disconnect();

private:
    explicit syncable_timer_impl_t(boost::asio::any_io_executor executor);

    boost::asio::basic_deadline_timer<boost::posix_time::ptime,
                                      boost::asio::time_traits<boost::posix_time::ptime>,
                                      boost::asio::any_io_executor>
        timer;
    std::recursive_mutex mutex;
    bool disconnected = false;
};

} // namespace korvane
