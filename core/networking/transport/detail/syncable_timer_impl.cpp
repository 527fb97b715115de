/*
 * Runs a function after a delay unless the wait is replaced, cancelled or disconnected first. The
 * handler of each wait owns a reference to the timer and goes through fire, which shares a mutex
 * with disconnect.
 */
#include "networking/transport/detail/syncable_timer_impl.hpp"

#include <utility>

namespace korvane {

std::shared_ptr<syncable_timer_impl_t> syncable_timer_impl_t::create(boost::asio::any_io_executor executor) {
    return std::shared_ptr<syncable_timer_impl_t>(new syncable_timer_impl_t(std::move(executor)));
}

syncable_timer_impl_t::syncable_timer_impl_t(boost::asio::any_io_executor executor)
    : timer(std::move(executor)) {}

void syncable_timer_impl_t::execute_after(const boost::posix_time::time_duration& delay,
                                          std::function<void()> function) {
    timer.expires_from_now(delay);
    timer.async_wait(
        [self = shared_from_this(), function = std::move(function)](const boost::system::error_code& error) {
            if (!error)
                self->fire(function);
        });
}

void syncable_timer_impl_t::cancel() {
    timer.cancel();
}

void syncable_timer_impl_t::fire(const std::function<void()>& function) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A wait that had already expired when disconnect cancelled the timer arrives here without an
    // error, so only this flag holds its function back.
    if (!disconnected)
        function();
}

void syncable_timer_impl_t::disconnect() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    disconnected = true;
    timer.cancel();
}

} // namespace korvane
