/*
 * Runs an endless cycle on the I/O context: ping sends a request, pong judges its result and arms
 * the timer, and the timer calls ping again, so one step at a time is pending. Each step first
 * asks the joiner whether a stop has begun, which is how the destructor learns that the cycle has
 * ended. _mutex covers the steps but is released while the result is reported.
 */
#include "networking/sync/reachability_monitor.hpp"

#include "utils/contracts.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

#include <boost/format.hpp>

namespace korvane {

reachability_monitor_t::reachability_monitor_t(server_config_t server, callback_t callback,
                                               boost::asio::io_context& io_context,
                                               boost::posix_time::time_duration timeout,
                                               boost::posix_time::time_duration wait)
    : _server(std::move(server)), _api(_server, &io_context), _callback(std::move(callback)), _wait(wait),
      _timer(io_context), _joiner([this] {
          // Cuts short whichever step is pending, the request or the timer wait, so that a stop
          // need not sit out either.
          _api.disconnect();
          boost::system::error_code ignored;
          _timer.cancel(ignored);
      }) {
    TRACE2(boost::format("server %s timeout %s") % to_text(_server) %
           (static_cast<double>(timeout.total_milliseconds()) / 1000));
    _api.set_timeout(timeout);
    ping();
}

reachability_monitor_t::~reachability_monitor_t() {
    // An exception leaving a destructor ends the process, so a failing trace is swallowed.
    try {
        TRACE2("stopping");
    } catch (...) {
    }
    std::unique_lock lock(_mutex);
    _joiner.join(lock);
    try {
        TRACE2("stopped");
    } catch (...) {
    }
}

void reachability_monitor_t::ping() {
    std::unique_lock lock(_mutex);
    if (_joiner.check_exit(lock))
        return;
    TRACE2("ping");
    bool started = do_try("starting a ping", [&] {
        _api.async_ping([this](api_outcome_t<schemas::ping_t> result) { pong(std::move(result)); });
    });
    // Without a request in flight nothing would acknowledge a stop.
    if (!started)
        _joiner.ended(lock);
}

void reachability_monitor_t::pong(api_outcome_t<schemas::ping_t> result) {
    std::unique_lock lock(_mutex);
    if (_joiner.check_exit(lock))
        return;
    const bool is_reachable = !std::holds_alternative<api_error_t>(result);
    lock.unlock();
    update_reachability(is_reachable);
    lock.lock();
    // A stop that began while the callback ran is acknowledged now instead of after the wait.
    if (_joiner.check_exit(lock))
        return;
    bool armed = do_try("arming the ping wait", [&] {
        _timer.expires_from_now(_wait);
        // The error code is ignored because a cancelled wait must reach ping too, where check_exit
        // acknowledges the stop.
        _timer.async_wait([this](const boost::system::error_code&) { ping(); });
    });
    if (!armed)
        _joiner.ended(lock);
}

// Called without _mutex; _reachability needs no lock because steps follow one another. It starts
// empty, which equals neither true nor false, so the first result is reported: true, true, false
// gives two callbacks, true and false.
void reachability_monitor_t::update_reachability(bool is_reachable) {
    TRACE2(boost::format("%s reachability: %s") % to_text(_server) % bool_text(is_reachable));
    if (_reachability == is_reachable)
        return;
    _reachability = is_reachable;
    if (_callback)
        do_try("reachability callback", [&] { _callback(is_reachable); });
}

} // namespace korvane
