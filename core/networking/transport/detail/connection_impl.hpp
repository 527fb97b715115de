#pragma once

// The shared core of an HTTP/1.1 client connection: set-up (lookup, connect, TLS), one
// request at a time, response reading with ETag and deflate, and one resend on a stale
// kept-alive connection. Every pending completion holds a shared reference to the core.

#include "networking/transport/connection_interface.hpp"
#include "networking/transport/detail/response_vector_body.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "networking/transport/resolver.hpp"
#include "networking/transport/server_config.hpp"
#include "networking/transport/tcp_or_tls_stream.hpp"
#include "utils/circuit_breaker.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/vector_body.hpp>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvane {

class connection_impl_t : public std::enable_shared_from_this<connection_impl_t> {
public:
    using config_t = server_config_t;
    using internal_callback_t = std::function<void(boost::system::error_code)>;
    using string_request_t = boost::beast::http::request<boost::beast::http::string_body>;
    using vector_request_t = boost::beast::http::request<boost::beast::http::vector_body<char>>;
    using internal_request_t = std::variant<string_request_t, vector_request_t>;
    using tcp = boost::asio::ip::tcp;
    using stream_t = tcp_or_tls_socket_t;
    using strand_t = boost::asio::strand<boost::asio::any_io_executor>;

    enum class state_t : std::int32_t {
        disconnected = 0,
        resolving = 1,
        connecting = 2,
        handshaking = 3,
        connected = 4,
        kept_alive = 5,
    };

    struct limits_t {
        std::uint64_t body = std::uint64_t(1) << 30;
        std::uint64_t inflated = std::uint64_t(1) << 30;
    };

    static constexpr const char* user_agent = "korvane-core v2 api client (linux)";

    static std::shared_ptr<connection_impl_t> create(config_t config, boost::asio::io_context* context);
    ~connection_impl_t();

    // The process-wide proxy for cores made from now on.
    static void use_proxy(const server_config_t& proxy);

    // The endpoint the connection goes to: the proxy when there is one.
    const server_config_t& config() const;

    void disconnect();
    void unsafe_disconnect();
    void set_timeout(boost::posix_time::time_duration timeout);
    void set_limits(limits_t limits);
    // The handle is going: no callback reaches its caller any more, the socket closes and the
    // deadline wait ends.
    void stop();

    tcp::socket* socket();

    // The own runner (empty with a given context), and the moment the core is gone.
    std::shared_ptr<io_context_runner_t> runner() const { return _runner; }
    std::future<void> death() { return death_notice_.promise.get_future(); }
    void unsafe_resolve(internal_callback_t continuation);
    void unsafe_connect(internal_callback_t continuation);

    // For callers of the unsafe_ steps, and for looking at the core.
    std::unique_lock<std::mutex> lock();
    state_t unsafe_state() const { return state_; }
    bool unsafe_has_cached_addresses() const { return cached_addresses_.has_value(); }
    bool has_tls_context() const { return tls_context_.has_value(); }

    void async_request_string(connection_interface_t::request_t request, std::optional<std::string> etag,
                              connection_interface_t::update_callback_t<std::string> callback);
    void async_request_vector(connection_interface_t::request_t request, std::optional<std::string> etag,
                              connection_interface_t::update_callback_t<std::vector<char>> callback);

    internal_request_t make_internal_request(connection_interface_t::request_t request,
                                             std::optional<std::string> etag) const;

private:
    template <typename T> using update_callback_t = connection_interface_t::update_callback_t<T>;
    template <typename T>
    using parser_t = boost::beast::http::response_parser<std::conditional_t<
        std::is_same_v<T, std::string>, boost::beast::http::string_body, response_vector_body_t>>;
    enum class failure_t { write, read };

    connection_impl_t(config_t endpoint, boost::asio::io_context* context);

    void on_strand(std::function<void()> step);
    void dispatch_deadline_timer();
    void check_deadline(const boost::system::error_code& error);
    void unsafe_arm_deadline();
    void unsafe_disarm_deadline();

    // A non-blocking look at a kept-alive socket: true when the peer closed or reset it.
    bool unsafe_idle_connection_is_gone();
    void resolved(resolver_t::results_t addresses, internal_callback_t continuation);
    void connected(internal_callback_t continuation);
    void handshaked(internal_callback_t continuation);
    void wind_up_failed(internal_callback_t continuation, boost::system::error_code error);
    void unsafe_wind_up_failed(internal_callback_t continuation, boost::system::error_code error);
    // A completion that winds up on failure and otherwise runs the step with its arguments.
    template <typename Step> auto wrap_wind_up_call(internal_callback_t continuation, Step step);
    void post(std::function<void()> step);

    template <typename T> void async_request(internal_request_t request, update_callback_t<T> callback);
    template <typename T>
    void unsafe_async_request(internal_request_t request, update_callback_t<T> callback,
                              std::optional<std::string> token);
    template <typename T>
    void do_async_request(internal_request_t request, update_callback_t<T> callback,
                          std::optional<std::string> token);
    template <typename T, typename Request>
    void unsafe_do_async_request(Request request, update_callback_t<T> callback,
                                 const std::optional<std::string>& token);
    template <typename T, typename Request>
    void on_write(std::shared_ptr<Request> request, update_callback_t<T> callback,
                  const boost::system::error_code& error);
    template <typename T, typename Request>
    void on_read(std::shared_ptr<Request> request, update_callback_t<T> callback,
                 const boost::system::error_code& error, std::size_t bytes);
    // A large body of known length is read straight into its storage; any other through the parser.
    template <typename Request>
    void on_header(std::shared_ptr<Request> request, update_callback_t<std::vector<char>> callback,
                   const boost::system::error_code& error, std::size_t bytes);
    template <typename Request>
    void read_body_some(std::shared_ptr<Request> request, update_callback_t<std::vector<char>> callback);
    template <typename T, typename Request>
    void handle_request_error(boost::system::error_code error, update_callback_t<T> callback,
                              std::shared_ptr<Request> request, failure_t failure);
    template <typename T> void unsafe_fail_request(update_callback_t<T> callback, api_error_t error);
    template <typename T> update_callback_t<T> wrap_callback(update_callback_t<T> callback);
    template <typename T>
    void call_back(const update_callback_t<T>& callback, connection_interface_t::update_result_t<T> result);
    template <typename T> parser_t<T>& parser();

    // Destroyed last, when the core is entirely gone.
    struct death_notice_t {
        std::promise<void> promise;
        ~death_notice_t() { promise.set_value(); }
    } death_notice_;
    // Members that hold the I/O context come after the runner, so they go before it.
    static constexpr std::size_t read_chunk_size = 64 * 1024;
    boost::beast::flat_buffer read_buffer_;
    std::optional<parser_t<std::string>> string_parser_;
    std::optional<parser_t<std::vector<char>>> vector_parser_;
    // Fills the vector parser's body; only the read on the strand touches it.
    std::optional<body_fill_t> _body_fill;
    config_t _config;
    std::shared_ptr<io_context_runner_t> _runner;
    strand_t strand_;
    std::optional<server_config_t> proxy_;
    std::optional<boost::asio::ssl::context> tls_context_;
    boost::posix_time::time_duration timeout_;
    boost::asio::deadline_timer deadline_;
    bool stopping_ = false;
    std::unique_ptr<stream_t> stream_;
    std::mutex mutex_;
    std::unique_ptr<resolver_t> resolver_;
    state_t state_ = state_t::disconnected;
    bool request_in_flight_ = false;
    std::optional<std::vector<tcp::endpoint>> cached_addresses_;
    limits_t limits_;
    circuit_breaker_t breaker_;

    static std::mutex global_proxy_mutex_;
    static std::optional<server_config_t> _global_proxy_config;

public:
    // The per-step timeout a new core starts with.
    static const boost::posix_time::time_duration default_timeout;
};

} // namespace korvane
