/*
 * Forwards to a shared implementation object made for one executor: arming and cancelling go
 * straight through, and destruction disconnects that object before this handle gives up its
 * reference.
 */
#include "networking/transport/deadline_timer.hpp"

#include <utility>

#include "networking/transport/detail/syncable_timer_impl.hpp"

namespace korvane {

deadline_timer_t::deadline_timer_t(boost::asio::any_io_executor executor)
    : impl(syncable_timer_impl_t::create(std::move(executor))) {}

deadline_timer_t::~deadline_timer_t() {
    impl->disconnect();
}

void deadline_timer_t::execute_after(const boost::posix_time::time_duration& delay,
                                     std::function<void()> function) {
    impl->execute_after(delay, std::move(function));
}

void deadline_timer_t::cancel() {
    impl->cancel();
}

} // namespace korvane
