#pragma once

// A websocket client (ws or wss) with a bounded send queue, opening messages per connection and
// an optional reconnect one second after a failure. Everything after the public calls runs on
// the client's strand.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/format/format_fwd.hpp>
#include <boost/outcome/basic_result.hpp>
#include <boost/outcome/policy/throw_bad_result_access.hpp>
#include <boost/system/error_code.hpp>

#include "networking/transport/api_error.hpp"
#include "networking/transport/server_config.hpp"
#include "utils/containers/FIFO_buffer.hpp"
#include "utils/locked_object.hpp"

namespace boost::asio::ssl {
class context;
}

namespace korvane {

class resolver_t;

class easy_websocket_t : public std::enable_shared_from_this<easy_websocket_t> {
public:
    using binary_message_t = std::vector<std::uint8_t>;
    using text_message_t = std::string;
    using message_t = std::variant<binary_message_t, text_message_t>;

    struct queued_message_t {
        message_t message;
        std::uint64_t generation = 0;
        // An opening message may only be written on the connection it was made for.
        bool from_handshake = false;
    };

    using send_queue_t = FIFO_buffer<queued_message_t>;
    using timeout_t = send_queue_t::timeout_t;

    // What the server gave with its closing handshake.
    struct close_reason_t {
        std::uint16_t code = 0;
        std::string reason;
    };

    struct error_t {
        boost::system::error_code ec;
        std::string step;
        std::optional<close_reason_t> reason;

        // The same failure in the request vocabulary: a connection error whose code is ec, or
        // request_errc::handler_failed for a failure that is an exception text; the detail names the
        // step.
        api_error_t to_api_error() const;
        operator api_error_t() const { return to_api_error(); }
    };

    using result_t =
        boost::outcome_v2::basic_result<message_t, error_t,
                                        boost::outcome_v2::policy::throw_bad_result_access<error_t, void>>;
    using callback_t = std::function<void(result_t)>;
    // Called with true on every successful handshake but the first; returns the messages that
    // open the connection.
    using handshake_callback_t = std::function<std::vector<message_t>(bool)>;
    using self_t = std::shared_ptr<easy_websocket_t>;

    static constexpr std::uint64_t default_max_message_size = 64ull << 20;
    static constexpr std::uint64_t send_queue_capacity = 100;

    static self_t create(boost::asio::io_context& context, server_config_t server_config, bool reconnect,
                         std::optional<std::string> subprotocol = {});
    static self_t create(boost::asio::any_io_executor executor, server_config_t server_config, bool reconnect,
                         std::optional<std::string> subprotocol = {});

    // Stores the callbacks and starts the lookup; once per client.
    void run(callback_t callback, handshake_callback_t handshake_callback);
    // Queues the message; may wait while the queue is full. Dropped silently when it finds no room,
    // and at once once the client has failed for good or is closed.
    void send(message_t message, timeout_t timeout, bool drop_oldest);
    // Stops callbacks and reconnects at once; with wait_for_send the queue is written out first.
    void close(bool wait_for_send);
    boost::format description() const;
    bool failed() const;
    // A received message above this size fails the read; applies from the next connection on.
    void set_max_message_size(std::uint64_t bytes);

    ~easy_websocket_t();

private:
    struct stream_t;
    using stream_ptr_t = std::shared_ptr<stream_t>;
    struct private_tag_t {};

public:
    easy_websocket_t(private_tag_t, boost::asio::any_io_executor executor, server_config_t server_config,
                     bool reconnect, std::optional<std::string> subprotocol);
    easy_websocket_t(const easy_websocket_t&) = delete;
    easy_websocket_t& operator=(const easy_websocket_t&) = delete;

private:
    void resolve(self_t self);
    void on_resolve(self_t& self, boost::system::error_code ec,
                    std::vector<boost::asio::ip::address> addresses);
    void connect(self_t self);
    void on_connect(self_t& self, const stream_ptr_t& stream, boost::system::error_code ec);
    void on_ssl_handshake(self_t& self, const stream_ptr_t& stream, boost::system::error_code ec);
    void ws_handshake(self_t& self);
    void on_ws_handshake(self_t& self, const stream_ptr_t& stream, boost::system::error_code ec);
    void read_one(self_t& self);
    void on_read(self_t& self, std::uint64_t generation, const stream_ptr_t& stream,
                 boost::system::error_code ec, std::size_t bytes);
    void check_send(self_t& self);
    void do_send(self_t& self, queued_message_t message);
    void on_write(self_t& self, std::uint64_t generation, boost::system::error_code ec, std::size_t bytes);
    void handle_control_message(int kind, std::string_view payload);
    void fail(boost::system::error_code ec, const std::string& step);
    void reconnect();
    void do_close();
    void on_close(boost::system::error_code ec);
    // Delivers one result under the callback's lock; false when the callback threw.
    bool deliver(result_t result);
    void release_stream();
    bool is_current(std::uint64_t generation, const stream_ptr_t& stream) const;

    bool _connected = false;
    std::atomic<bool> _failed{false};
    locked_object_t<callback_t> _callback;
    send_queue_t _send_queue{send_queue_capacity};
    // The message under way; shared with its write so an abandoned write never outlives it.
    std::shared_ptr<queued_message_t> _in_flight;
    boost::asio::strand<boost::asio::any_io_executor> _strand;
    boost::asio::steady_timer _reconnect_timer;
    std::unique_ptr<resolver_t> _resolver;
    std::vector<boost::asio::ip::tcp::endpoint> _endpoints;
    std::unique_ptr<boost::asio::ssl::context> _ssl_context;
    // Each connection with its own read buffer; pending completions keep theirs alive.
    stream_ptr_t _stream;
    const server_config_t _server_config;
    const std::optional<std::string> _subprotocol;
    handshake_callback_t _handshake_callback;
    bool _handshaken = false;
    bool _reconnect_pending = false;
    std::atomic<bool> _reconnect;
    bool _close_after_send = false;
    bool _closed = false;
    std::uint64_t _generation = 0;
    std::optional<std::chrono::system_clock::time_point> _last_activity;
    // Set by close on the caller's thread: later sends are dropped at once.
    std::atomic<bool> _send_closed{false};
    std::atomic<std::uint64_t> _max_message_size{default_max_message_size};
    // A delivery is running on the strand; a close from inside it defers clearing the callback.
    bool _delivering = false;
    bool _clear_callback_after_delivery = false;
};

} // namespace korvane
