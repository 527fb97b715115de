#pragma once

// Keeps one site's sign-in token valid: shortly before the id token expires it sends the
// refresh-token grant to the sign-in server's "oauth/token" and takes the new tokens and expiry.
// It never calls anybody; its owner reads the current id token with get().

#include "networking/api/id_token.hpp"
#include "networking/api/renewal_schedule.hpp"
#include "networking/transport/connection_interface.hpp"
#include "utils/url.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace korvane {

class connection_t;
class deadline_timer_t;

class id_token_refresher_t {
public:
    using time_point_t = id_token::time_point_t;
    using clock_t = std::function<time_point_t()>;

    struct config_t {
        // Base URL of the sign-in server: https, or http on a loopback host only.
        url_t authority;
        std::string client_id;
        std::vector<std::string> scopes;

        // The scopes joined by "+".
        std::string scope_string() const;
    };

    struct state_t {
        std::string id_token;
        std::string refresh_token;
        time_point_t expiry;
    };

    // Throws std::runtime_error when the authority is no usable sign-in server. The clock is for
    // tests; by default the system clock.
    id_token_refresher_t(config_t config, state_t state, boost::asio::io_context& io_context,
                         clock_t now = {});
    id_token_refresher_t(const id_token_refresher_t&) = delete;
    id_token_refresher_t& operator=(const id_token_refresher_t&) = delete;
    ~id_token_refresher_t();

    std::string get() const;

    // Whether a failed renewal is worth another try: the server could not be reached or timed
    // out, or answered 408, 429 or 5xx.
    static bool is_retryable(const api_error_t& error);

private:
    void schedule_refresh(renewal_schedule_t::duration_t delay);
    void refresh();
    void handle_refresh_outcome(connection_interface_t::result_t<std::string> outcome);

    mutable std::mutex _mutex;
    config_t _config;
    state_t _state;
    clock_t _now;
    renewal_schedule_t _schedule;
    std::atomic<bool> _stopped{false};
    // Destroyed in reverse order: the timer first (waits for a running refresh), then the
    // connection (waits for a running outcome).
    std::unique_ptr<connection_t> _connection;
    std::unique_ptr<deadline_timer_t> _timer;
};

} // namespace korvane
