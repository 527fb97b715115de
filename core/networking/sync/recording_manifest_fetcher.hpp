#pragma once

// Keeps one object of a site's REST API up to date: fetches it from the site's current server,
// revalidates it with its ETag and hands each new version to a value callback. It follows the
// site's server through a subscription; each report stops what runs and starts again there. As a
// poller it asks again 1 s after each reply; as a one-shot fetch it ends with exactly one
// callback.
//
// The callbacks run on the fetcher's I/O thread with its lock held: they must not call back into
// the fetcher. use_server and the destructor wait for a running request, so they must never run
// on that thread.

#include "networking/sync/sites_monitor.hpp"
#include "networking/transport/api_error.hpp"
#include "networking/transport/server_config.hpp"
#include "schemas/uuid.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace boost::asio {
class io_context;
}

namespace korvane {

class api_t;
class deadline_timer_t;
class io_context_runner_t;

namespace schemas {
struct recording_t;
}

template <typename T> class api_fetcher_t {
public:
    using value_callback_t = std::function<void(T)>;
    using error_callback_t = std::function<void(api_error_t)>;

    enum state_t : std::int32_t { idle = 0, fetching = 1, done = 2 };

    struct config_t {
        std::chrono::milliseconds refetch_delay{1000};
        // Busy servers (408, 429, 5xx) are asked again after a delay that doubles up to this.
        std::chrono::milliseconds longest_busy_delay{30000};
    };

    // Without an I/O context the fetcher runs a thread of its own. With a subscription factory it
    // subscribes at once; without one it waits for use_server.
    api_fetcher_t(std::string path,
                  std::optional<sites_monitor_t::subscription_factory_t> subscription_factory,
                  value_callback_t value_callback, error_callback_t error_callback,
                  boost::asio::io_context* io_context, bool polling, config_t config = {});
    // The path "recordings/<id>"; every delivered object carries the requested id.
    api_fetcher_t(const schemas::uuid_t& id,
                  std::optional<sites_monitor_t::subscription_factory_t> subscription_factory,
                  value_callback_t value_callback, error_callback_t error_callback,
                  boost::asio::io_context* io_context, bool polling, config_t config = {});
    api_fetcher_t(const api_fetcher_t&) = delete;
    api_fetcher_t& operator=(const api_fetcher_t&) = delete;
    // Waits for a running request; afterwards nothing of the fetcher runs.
    ~api_fetcher_t();

    void use_server(std::optional<server_config_t> server);

private:
    void unsafe_stop_fetching(std::unique_lock<std::mutex>& lock);
    void unsafe_fetch();
    void unsafe_refetch(std::chrono::milliseconds delay);
    template <typename outcome_t> void handle_fetch_outcome(outcome_t outcome);
    void call_value(T value);
    void call_error(api_error_t error);

    std::mutex _mutex;
    std::condition_variable _state_changed;
    std::int32_t _state = idle;
    std::optional<server_config_t> _server;
    std::string _path;
    value_callback_t _value_callback;
    error_callback_t _error_callback;
    std::unique_ptr<io_context_runner_t> _runner;
    boost::asio::io_context* _io_context;
    bool _polling;
    config_t _config;
    // Shared only with the disconnects posted to the I/O context, which hold it weakly.
    std::shared_ptr<api_t> _client;
    // One timer for the fetcher's life (dropping a timer waits for its running function, which
    // takes this lock); a generation tells a stale run from the current one.
    std::unique_ptr<deadline_timer_t> _refetch_timer;
    std::uint64_t _refetch_generation = 0;
    int _busy_failures = 0;
    std::optional<sites_monitor_t::subscription_t> _subscription;
    std::optional<std::string> _etag;
};

extern template class api_fetcher_t<schemas::recording_t>;

} // namespace korvane
