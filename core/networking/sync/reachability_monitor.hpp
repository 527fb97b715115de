#pragma once

// Watches one server address: pings its API, waits 5 s, pings again, for as long as it lives.
// The callback hears the first result and then every change (true: the server answered).
//
// The destructor waits until the step in flight acknowledges the stop on the I/O context: never
// destroy a monitor inside its own callback or on that context's only thread. The context must
// keep running until the monitor is gone.

#include "networking/api/api.hpp"
#include "networking/transport/joiner.hpp"
#include "networking/transport/server_config.hpp"
#include "schemas/ping.hpp"

#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_duration.hpp>

namespace korvane {

class reachability_monitor_t {
public:
    using callback_t = std::function<void(bool is_reachable)>;

    // `wait` between a result and the next ping is 5 s; tests shorten it.
    reachability_monitor_t(server_config_t server, callback_t callback, boost::asio::io_context& io_context,
                           boost::posix_time::time_duration timeout,
                           boost::posix_time::time_duration wait = boost::posix_time::seconds(5));
    reachability_monitor_t(const reachability_monitor_t&) = delete;
    reachability_monitor_t& operator=(const reachability_monitor_t&) = delete;
    ~reachability_monitor_t();

private:
    void ping();
    void pong(api_outcome_t<schemas::ping_t> result);
    void update_reachability(bool is_reachable);

    std::mutex _mutex;
    server_config_t _server;
    api_t _api;
    std::optional<bool> _reachability;
    callback_t _callback;
    boost::posix_time::time_duration _wait;
    boost::asio::deadline_timer _timer;
    joiner_t _joiner;
};

} // namespace korvane
