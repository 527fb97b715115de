#pragma once

#include "networking/transport/server_config.hpp"
#include "utils/circuit_breaker.hpp"
#include "videotools/my_rtsp/rtp_packet_intake.hpp"
#include "videotools/my_rtsp/rtsp_packet_sink.hpp"
#include "videotools/my_rtsp/sdp.hpp"
#include "videotools/my_rtsp/stream_relay_protocol.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
class deadline_timer_t;
class resolver_t;
} // namespace korvane

namespace my_rtsp {

struct websocket_client_options_t {
    // A longer websocket message fails the read.
    std::size_t max_message_size = 16 * 1024 * 1024;
    std::chrono::milliseconds connect_timeout{5000};
    // The opening and closing handshakes, and the silence after which the connection is
    // dropped (a ping goes out after half of it).
    std::chrono::milliseconds handshake_timeout{2000};
    std::chrono::milliseconds idle_timeout{2000};
};

// The client of one stream-relay endpoint: asks for the session's description over a websocket,
// hands it to the owner for a sink, starts the wanted media and feeds every record (from the
// websocket, or from a local message queue the relay offers) to the packet intake, whose frames
// go to the sink. It reports its first failure once and never reconnects. Always held by a
// shared pointer; pending steps keep it alive.
class websocket_client_t : public std::enable_shared_from_this<websocket_client_t> {
public:
    using connection_parameters_t = korvane::server_config_t;
    using sink_t = rtsp_packet_sink_t;
    using announce_t = std::function<sink_t(const sdp_t&)>;
    using failure_callback_t = std::function<void(const std::string&)>;
    using media_kind_t = sdp_t::medium_t::kind_t;
    using raw_packet_t = relay_record_t;

    using options_t = websocket_client_options_t;

    // No network activity yet. Throws a system error when the TLS context cannot be prepared.
    websocket_client_t(boost::asio::io_context& context, connection_parameters_t parameters,
                       announce_t announce, failure_callback_t on_failure,
                       std::optional<media_kind_t> wanted_kind, bool use_queue, options_t options = {});
    websocket_client_t(const websocket_client_t&) = delete;
    websocket_client_t& operator=(const websocket_client_t&) = delete;
    ~websocket_client_t();

    // Starts connecting; called once.
    void run();
    // From any thread, also from inside the client's own callbacks: once it returns no call
    // into the owner runs or will start.
    void close();

    // Packets missing from sequence gaps over all streams.
    std::uint64_t total_lost_packets() const noexcept {
        return _total_lost_packets.load(std::memory_order_relaxed);
    }

private:
    struct stream_t;
    struct queue_t;
    using self_t = std::shared_ptr<websocket_client_t>;
    using error_code = boost::system::error_code;
    using request_sent_handler_t = std::function<void(self_t)>;
    using reply_handler_t = std::function<void(self_t, std::string)>;

    void on_resolve(self_t self, error_code ec, std::vector<boost::asio::ip::address> addresses);
    void on_connect(self_t self, error_code ec);
    void on_ssl_handshake(self_t self, error_code ec);
    void ws_handshake(self_t self);
    void on_ws_handshake(self_t self, error_code ec);
    void request_ipc(self_t self);
    void on_ipc_request_response_read(self_t self, const std::string& reply);
    void request_description(self_t self);
    void on_description_read(self_t self, const std::string& reply);
    void start(self_t self);
    void write_request(self_t self, std::string text, request_sent_handler_t on_sent);
    void write_request_with_response(self_t self, std::string text, reply_handler_t on_reply);
    void read_response(self_t self, reply_handler_t on_reply);
    void read_packet(self_t self);
    void read_packet_websocket(self_t self);
    void on_packet_read(self_t self, error_code ec, std::size_t size);
    void read_packet_ipc(self_t self);
    std::optional<raw_packet_t> dequeue_packet_from_ipc();
    void consume_packet(const raw_packet_t& packet);
    void on_close(self_t self, error_code ec);
    void do_close(self_t self);
    void fail(error_code ec, const std::string& what, const std::string& reason = {});
    // Runs a step; what it throws fails the client with the step's text.
    template <class F> void guarded(const char* what, F&& step);
    bool closing() const noexcept { return _closing.load(std::memory_order_acquire); }

    std::unique_ptr<rtp_packet_intake_t> _intake;
    std::unique_ptr<queue_t> _queue;
    std::unique_ptr<korvane::deadline_timer_t> _queue_poll_timer;
    std::vector<std::uint8_t> _queue_record_buffer;
    std::string _last_request;
    std::optional<sdp_t> _description;
    korvane::circuit_breaker_t _breaker;
    boost::asio::strand<boost::asio::any_io_executor> _strand;
    std::unique_ptr<korvane::resolver_t> _resolver;
    std::vector<boost::asio::ip::tcp::endpoint> _endpoints;
    std::shared_ptr<stream_t> _stream;
    connection_parameters_t _parameters;
    std::string _request_target;
    announce_t _announce;
    failure_callback_t _on_failure;
    std::optional<media_kind_t> _wanted_kind;
    bool _use_queue;
    options_t _options;
    std::optional<sink_t> _sink;
    rtp_packet_intake_t::deliver_t _deliver;
    boost::beast::flat_buffer _read_buffer;
    bool _failed = false;
    std::atomic<bool> _closing{false};
    std::atomic<std::uint64_t> _total_lost_packets{0};
};

} // namespace my_rtsp
