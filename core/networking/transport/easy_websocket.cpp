/*
 * Keeps a websocket client running over TCP or TLS: lookup, connect, TLS and websocket handshakes,
 * then a read loop beside a queue that is written one message at a time. The steps run on one
 * strand, to which run, send and close post their work. Each completion either starts the next
 * step or ends in fail, which reports the error and, where reconnecting is on, arms a timer for
 * another attempt. A generation counter and the stream pointer tell late completions of an
 * abandoned connection from current ones. run starts the chain; close ends it and lets go of the
 * stream.
 */
#include "networking/transport/easy_websocket.hpp"

#include <charconv>
#include <exception>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/format.hpp>

#include "networking/transport/host_field.hpp"
#include "networking/transport/resolver.hpp"
#include "networking/transport/tcp_or_tls_stream.hpp"
#include "networking/transport/tls_client.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
using boost::system::error_code;

// Made anew for each connection attempt. Handlers capture a shared pointer to it, so the socket
// and the read buffer outlive an operation that is still under way when the client has moved on to
// another stream.
struct easy_websocket_t::stream_t {
    stream_t(net::any_io_executor executor, net::ssl::context* tls) : ws(std::move(executor), tls) {}

    // Two layers down: below the websocket lies the TCP-or-TLS layer, and below that the TCP
    // stream.
    beast::tcp_stream& socket() { return ws.next_layer().next_layer(); }

    websocket::stream<tcp_or_tls_stream_t> ws;
    beast::flat_buffer read_buffer;
};

namespace {

const char* frame_type_name(websocket::frame_type kind) {
    switch (kind) {
    case websocket::frame_type::close:
        return "close";
    case websocket::frame_type::ping:
        return "ping";
    case websocket::frame_type::pong:
        return "pong";
    }
    return "?";
}

// Accepts a whole decimal number from 1 to 65535. The value is parsed into a wider type so that
// "65536" is caught by the range check instead of wrapping; "443x" fails because parsing stops
// before the end.
std::optional<unsigned short> parse_port(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<unsigned short>(value);
}

// An exception_ptr can only be looked into by rethrowing it; this lets a catch (...) block log
// what it caught.
std::string exception_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

// A failure without a code, such as a callback that threw, is reported as handler_failed with the
// bare step as its text. With a code and a close reason the text reads like "read: <message>
// (close 1001 <reason>)".
api_error_t easy_websocket_t::error_t::to_api_error() const {
    std::string detail = step;
    if (ec)
        detail += ": " + ec.message();
    if (reason)
        detail += (boost::format(" (close %s %s)") % reason->code % reason->reason).str();
    return api_error_t(api_error_t::kind_t::connection,
                       ec ? ec : make_error_code(request_errc::handler_failed), std::move(detail));
}

easy_websocket_t::self_t easy_websocket_t::create(net::io_context& context, server_config_t server_config,
                                                  bool reconnect, std::optional<std::string> subprotocol) {
    return create(context.get_executor(), std::move(server_config), reconnect, std::move(subprotocol));
}

// run, reconnect and close call shared_from_this, which needs an owning shared_ptr, so the object
// is made with make_shared.
easy_websocket_t::self_t easy_websocket_t::create(net::any_io_executor executor,
                                                  server_config_t server_config, bool reconnect,
                                                  std::optional<std::string> subprotocol) {
    return std::make_shared<easy_websocket_t>(private_tag_t{}, std::move(executor), std::move(server_config),
                                              reconnect, std::move(subprotocol));
}

easy_websocket_t::easy_websocket_t(private_tag_t, net::any_io_executor executor,
                                   server_config_t server_config, bool reconnect,
                                   std::optional<std::string> subprotocol)
    : _strand(net::make_strand(std::move(executor))), _reconnect_timer(_strand),
      _resolver(std::make_unique<resolver_t>(_strand)), _server_config(std::move(server_config)),
      _subprotocol(std::move(subprotocol)), _reconnect(reconnect) {
    // One TLS context serves every attempt. Whether it exists is also what later decides between
    // TLS and plain TCP.
    if (_server_config.protocol == server_config_t::protocol_t::https)
        _ssl_context = std::make_unique<net::ssl::context>(make_tls_client_context());
    TRACE2(description());
}

// Tracing may throw, and an exception that leaves a destructor ends the program.
easy_websocket_t::~easy_websocket_t() {
    try {
        TRACE2("destruct");
    } catch (...) {
    }
}

boost::format easy_websocket_t::description() const {
    return boost::format("%s://%s:%s/%s") % (_ssl_context ? "wss" : "ws") % url_host(_server_config.host) %
           _server_config.service % _server_config.path.to_string();
}

bool easy_websocket_t::failed() const {
    return _failed;
}

// Taken over by the next connect; a stream that is already set up keeps the limit it was given.
void easy_websocket_t::set_max_message_size(std::uint64_t bytes) {
    _max_message_size = bytes;
}

void easy_websocket_t::run(callback_t callback, handshake_callback_t handshake_callback) {
    TRACE2("");
    _callback([&](callback_t& stored) { stored = std::move(callback); });
    // Stored without a lock: the write comes before the post, and the strand reads it only
    // afterwards.
    _handshake_callback = std::move(handshake_callback);
    // The lookup starts on the strand, so the resolver is only ever touched there.
    net::post(_strand, [self = shared_from_this()]() mutable { self->resolve(std::move(self)); });
}

// The handler holds self, so the client outlives the lookup. An exception while starting it
// becomes an ordinary failure and so takes the same path to a reconnect as a failed lookup.
void easy_websocket_t::resolve(self_t self) {
    if (_closed)
        return;
    try {
        if (!_resolver)
            _resolver = std::make_unique<resolver_t>(_strand);
        _resolver->async_resolve(_server_config.host, _server_config.service,
                                 [self](error_code ec, std::vector<net::ip::address> addresses) mutable {
                                     self->on_resolve(self, ec, std::move(addresses));
                                 });
    } catch (const std::exception& e) {
        fail(error_code(), std::string("dispatching resolver: ") + e.what());
    }
}

void easy_websocket_t::on_resolve(self_t& self, error_code ec, std::vector<net::ip::address> addresses) {
    TRACE2("");
    if (ec) {
        fail(ec, "resolve");
        return;
    }
    // Endpoints need a number, so a service name such as "https" fails here even though the lookup
    // succeeded.
    auto port = parse_port(_server_config.service);
    if (!port) {
        fail(net::error::make_error_code(net::error::invalid_argument), "resolve");
        return;
    }
    for (const auto& address : addresses) {
        TRACE2(boost::format("address: %s:%s") % address.to_string() % *port);
        _endpoints.emplace_back(address, *port);
    }
    if (_endpoints.empty()) {
        // Nothing to connect to: treated as a failed lookup, so the next attempt looks up again.
        fail(net::error::make_error_code(net::error::host_not_found), "resolve");
        return;
    }
    // The endpoints are kept for all later attempts, so the resolver has done its work.
    _resolver.reset();
    connect(self);
}

// Drops the connection without a closing handshake. Without a stream it does nothing, so it may be
// called repeatedly.
void easy_websocket_t::release_stream() {
    if (!_stream)
        return;
    // Abandoned operations complete with an error; they keep the stream alive until then.
    error_code ignored;
    _stream->socket().socket().close(ignored);
    _stream.reset();
}

// The stream alone is not enough: fail moves the generation on but leaves the stream in place
// until the next connect, and a read that completes in between must not be delivered.
bool easy_websocket_t::is_current(std::uint64_t generation, const stream_ptr_t& stream) const {
    return generation == _generation && stream && stream == _stream;
}

// Starts an attempt from scratch: the generation moves on and the old stream is closed before a
// new one is built, so nothing of an earlier connection, such as half-read data or TLS state,
// reaches this one.
void easy_websocket_t::connect(self_t self) {
    TRACE2("");
    if (_closed)
        return;
    _connected = false;
    ++_generation;
    release_stream();
    error_code setup_ec;
    try {
        _stream = std::make_shared<stream_t>(_strand, _ssl_context.get());
        if (_ssl_context)
            setup_ec = prepare_tls_client(_stream->ws.next_layer().tls_handle(), _server_config.host);
    } catch (const boost::system::system_error& e) {
        setup_ec = e.code();
    }
    if (setup_ec) {
        _stream.reset();
        fail(setup_ec, "ssl handshake");
        return;
    }
    const auto limit = _max_message_size.load();
    _stream->ws.read_message_max(limit);
    // The endpoints are tried in order until one accepts.
    _stream->socket().async_connect(
        _endpoints, [self, stream = _stream](error_code ec, const net::ip::tcp::endpoint&) mutable {
            self->on_connect(self, stream, ec);
        });
}

void easy_websocket_t::on_connect(self_t& self, const stream_ptr_t& stream, error_code ec) {
    TRACE2("");
    // A newer attempt has replaced the stream, or closing has reset it; either way this completion
    // no longer matters. The TLS and websocket handshakes test the same.
    if (stream != _stream)
        return;
    if (ec) {
        fail(ec, "connect");
        return;
    }
    log_message(boost::format("websocket %s connected") % description());
    // Small messages (commands) go out at once instead of waiting for earlier ones to be acknowledged.
    error_code ignored;
    _stream->socket().socket().set_option(net::ip::tcp::no_delay(true), ignored);
    // The stream now holds self while self holds the stream. Only release_stream or a new attempt
    // breaks this cycle, so the client is not freed just because its owner drops its pointer.
    _stream->ws.control_callback([self](websocket::frame_type kind, beast::string_view payload) {
        self->handle_control_message(static_cast<int>(kind),
                                     std::string_view(payload.data(), payload.size()));
    });
    if (!_stream->ws.next_layer().is_tls()) {
        ws_handshake(self);
        return;
    }
    _stream->ws.next_layer().async_handshake(
        [self, stream = _stream](error_code ec) mutable { self->on_ssl_handshake(self, stream, ec); });
}

void easy_websocket_t::on_ssl_handshake(self_t& self, const stream_ptr_t& stream, error_code ec) {
    TRACE2("");
    if (stream != _stream)
        return;
    if (ec) {
        fail(ec, "ssl handshake");
        return;
    }
    ws_handshake(self);
}

void easy_websocket_t::ws_handshake(self_t& self) {
    TRACE2("");
    // The authorization is taken before the handshake starts, so that a getter that throws or a
    // token the endpoint refuses fails this step instead of escaping from the websocket layer.
    std::optional<std::string> authorization;
    try {
        // set_auth_headers writes into a request, so it gets a scratch one. Only the authorization
        // is taken from it; other fields it may set do not reach the upgrade request.
        beast::http::request<beast::http::empty_body> probe;
        _server_config.set_auth_headers(probe);
        if (auto it = probe.find(beast::http::field::authorization); it != probe.end())
            authorization = std::string(it->value());
    } catch (...) {
        log_message(boost::format("websocket %s authorization failed: %s") % description() %
                    exception_text(std::current_exception()));
        fail(error_code(), "handshake");
        return;
    }
    auto decorate = [authorization = std::move(authorization),
                     subprotocol = _subprotocol](websocket::request_type& req) {
        if (authorization)
            req.set(beast::http::field::authorization, *authorization);
        if (subprotocol)
            req.set(beast::http::field::sec_websocket_protocol, *subprotocol);
    };
    // With pings on, Beast pings a quiet peer about halfway through the idle time, here after some
    // 2.5 seconds. A peer that stays silent for the full 5 seconds fails the pending read, which
    // leads to a reconnect where that is on.
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = std::chrono::seconds(5);
    timeouts.idle_timeout = std::chrono::seconds(5);
    timeouts.keep_alive_pings = true;
    const std::string target = "/" + _server_config.path.to_string();
    auto& ws = _stream->ws;
    // Options have to be set before async_handshake, which runs the decorator while it builds the
    // upgrade request.
    ws.set_option(websocket::stream_base::decorator(decorate));
    ws.set_option(timeouts);
    ws.async_handshake(host_field(_server_config), target, [self, stream = _stream](error_code ec) mutable {
        self->on_ws_handshake(self, stream, ec);
    });
}

void easy_websocket_t::on_ws_handshake(self_t& self, const stream_ptr_t& stream, error_code ec) {
    TRACE2("");
    if (stream != _stream)
        return;
    if (ec) {
        fail(ec, "handshake");
        return;
    }
    _connected = true;
    // Tells the handshake callback whether this is a reconnect: false for the first completed
    // handshake of this client, true for each later one.
    const bool again = _handshaken;
    _handshaken = true;
    // Reading starts before the callback runs. Should the callback throw, fail moves the
    // generation on and the completion of this read is ignored.
    read_one(self);
    if (_handshake_callback) {
        std::vector<message_t> opening;
        try {
            opening = _handshake_callback(again);
        } catch (...) {
            log_message(boost::format("websocket %s handshake callback failed: %s") % description() %
                        exception_text(std::current_exception()));
            fail(error_code(), "handshake");
            return;
        }
        // Pushed to the front in reverse so that they keep their order ahead of older messages:
        // with a and b as opening and c waiting, b goes in first, then a, which leaves a, b, c.
        // The generation ties them to this connection.
        for (auto it = opening.rbegin(); it != opening.rend(); ++it)
            _send_queue.push_front(queued_message_t{std::move(*it), _generation, true});
    }
    check_send(self);
}

void easy_websocket_t::read_one(self_t& self) {
    TRACE2("");
    auto& buffer = _stream->read_buffer;
    _stream->ws.async_read(
        buffer, [self, generation = _generation, stream = _stream](error_code ec, std::size_t bytes) mutable {
            self->on_read(self, generation, stream, ec, bytes);
        });
}

void easy_websocket_t::on_read(self_t& self, std::uint64_t generation, const stream_ptr_t& stream,
                               error_code ec, std::size_t bytes) {
    TRACE2(boost::format("%s") % ec.to_string());
    if (!is_current(generation, stream))
        return;
    TRACE2(boost::format("%s bytes ec %s") % bytes % ec.to_string());
    _last_activity = std::chrono::system_clock::now();
    auto& buffer = _stream->read_buffer;
    const auto* data = static_cast<const char*>(buffer.data().data());
    bytes = std::min(bytes, buffer.size());
    const bool binary = _stream->ws.got_binary();
    // Copied out of the read buffer, because consume gives those bytes up and the callback takes
    // the message as its own.
    message_t message =
        binary ? message_t(binary_message_t(data, data + bytes)) : message_t(text_message_t(data, bytes));
    buffer.consume(bytes);
    if (ec) {
        fail(ec, "read");
        return;
    }
    // A callback that throws counts as a failed read: the connection is given up, and no further
    // read is started on it.
    if (!deliver(result_t(boost::outcome_v2::in_place_type<message_t>, std::move(message)))) {
        fail(error_code(), "read");
        return;
    }
    if (is_current(generation, _stream))
        read_one(self);
}

// Hands a message or an error to the callback and returns false only if the callback threw.
// Without a callback the result is dropped and counts as delivered, so reading goes on.
bool easy_websocket_t::deliver(result_t result) {
    bool ok = true;
    _callback([&](callback_t& callback) {
        if (!callback)
            return;
        // Lets close see that it was called from inside the callback.
        _delivering = true;
        try {
            callback(std::move(result));
        } catch (...) {
            ok = false;
            log_message(boost::format("websocket %s message callback failed: %s") % description() %
                        exception_text(std::current_exception()));
        }
        _delivering = false;
        // The callback has returned, so its function object can now be destroyed.
        if (_clear_callback_after_delivery) {
            _clear_callback_after_delivery = false;
            callback = nullptr;
        }
    });
    return ok;
}

// The caller's thread only queues the message; the write is started from the strand. Without a
// connection the message stays queued until on_ws_handshake calls check_send. Generation 0 and
// false mark an ordinary message, which any connection may carry.
void easy_websocket_t::send(message_t message, timeout_t timeout, bool drop_oldest) {
    TRACE2("");
    if (const auto* text = std::get_if<text_message_t>(&message))
        TRACE2(boost::format("message %s bytes of text") % text->size());
    else
        TRACE2("message <binary>");
    if (_failed || _send_closed)
        return;
    if (!_send_queue.push(queued_message_t{std::move(message), 0, false}, timeout, drop_oldest))
        return;
    net::post(_strand, [self = shared_from_this()]() mutable {
        if (self->_connected && !self->_in_flight)
            self->check_send(self);
    });
}

// Starts the next write if the connection is up and idle. Called after a handshake, a send and a
// finished write, it keeps the queue moving with one write at a time, as Beast requires.
void easy_websocket_t::check_send(self_t& self) {
    TRACE2("");
    if (!_connected || _in_flight)
        return;
    // A zero timeout, since waiting here would hold up the strand.
    while (auto next = _send_queue.pop(std::chrono::microseconds(0))) {
        // Opening messages belong to the connection whose handshake produced them. One queued at
        // generation 3 and put back by fail meets generation 5 on the next connection (fail and
        // connect each add one) and is skipped; the callback has supplied new ones by then.
        if (!next->from_handshake || next->generation == _generation) {
            do_send(self, std::move(*next));
            return;
        }
    }
    // Queue empty and nothing in flight: a close that waited for the messages can go ahead.
    if (_close_after_send && !_closed)
        do_close();
}

void easy_websocket_t::do_send(self_t& self, queued_message_t message) {
    TRACE2("");
    // The payload below points into this message. The write's handler holds a second reference, so
    // the bytes stay valid even if fail resets _in_flight before the write completes.
    _in_flight = std::make_shared<queued_message_t>(std::move(message));
    net::const_buffer payload;
    bool binary = false;
    if (const auto* bytes = std::get_if<binary_message_t>(&_in_flight->message)) {
        TRACE2(boost::format("binary %s bytes") % bytes->size());
        payload = net::buffer(*bytes);
        binary = true;
    } else {
        const auto& text = std::get<text_message_t>(_in_flight->message);
        TRACE2(boost::format("text %s bytes") % text.size());
        payload = net::buffer(text);
    }
    auto& ws = _stream->ws;
    ws.binary(binary);
    ws.async_write(payload, [self, generation = _generation, stream = _stream,
                             in_flight = _in_flight](error_code ec, std::size_t bytes) mutable {
        self->on_write(self, generation, ec, bytes);
    });
}

void easy_websocket_t::on_write(self_t& self, std::uint64_t generation, error_code ec, std::size_t bytes) {
    TRACE2(boost::format("%s") % ec.to_string());
    // After a failure _in_flight may already belong to a write on the next connection, which a
    // late completion must not clear.
    if (generation != _generation || !_in_flight)
        return;
    if (const auto* data = std::get_if<binary_message_t>(&_in_flight->message))
        TRACE2(boost::format("binary error %s bytes %s") % ec.to_string() % data->size());
    else
        TRACE2(boost::format("error %s message %s bytes of text") % ec.to_string() %
               std::get<text_message_t>(_in_flight->message).size());
    if (ec) {
        // The write is over, so its message can go back without a copy.
        _send_queue.push_front(std::move(*_in_flight));
        // Cleared before fail, which would otherwise queue the same message a second time.
        _in_flight.reset();
        fail(ec, "write");
        return;
    }
    _in_flight.reset();
    check_send(self);
}

void easy_websocket_t::handle_control_message(int kind, std::string_view payload) {
    TRACE2(boost::format("received control frame type %s payload '%s'") %
           frame_type_name(static_cast<websocket::frame_type>(kind)) % payload);
    // Control frames count as activity too, so on a quiet connection the time logged by fail runs
    // from the last ping or pong.
    _last_activity = std::chrono::system_clock::now();
}

// The single exit for errors of every step. The state is settled first (not connected, generation
// moved on, unfinished message back at the front of the queue), and only then does the callback
// hear of it. An ordinary message whose write was cut off is therefore sent again on the next
// connection, and the server may see it twice.
void easy_websocket_t::fail(error_code ec, const std::string& step) {
    _connected = false;
    ++_generation;
    if (_in_flight) {
        // Its write may still be under way on the abandoned stream and read the payload: copy it.
        _send_queue.push_front(queued_message_t(*_in_flight));
        _in_flight.reset();
    }
    error_t error{ec, step, std::nullopt};
    // Only a close frame from the peer gives a reason, and it has to be read while the stream
    // still exists.
    if (ec == websocket::error::closed && _stream) {
        const auto& reason = _stream->ws.reason();
        error.reason =
            close_reason_t{static_cast<std::uint16_t>(reason.code), std::string(reason.reason.c_str())};
    }
    std::string reason_text = "-";
    if (error.reason)
        reason_text = (boost::format("%s(%s)") % error.reason->code % printable(error.reason->reason)).str();
    std::string activity = "-";
    // Microseconds cut down to whole milliseconds: 1234567 is logged as 1234.
    if (_last_activity)
        activity = std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::system_clock::now() - *_last_activity)
                                      .count() /
                                  1000);
    // Read once, before the callback runs. If the callback calls close, the timer is still armed
    // below, but its handler finds _reconnect cleared or the wait cancelled and does nothing.
    const bool reconnecting = _reconnect;
    if (!reconnecting) {
        _failed = true;
        // Nobody drains the queue any more: waiting and later senders return at once, also a
        // sender inside the callback below.
        _send_queue.shutdown();
    }
    // A throwing callback has been logged by the delivery; the failure stands as it is.
    deliver(result_t(boost::outcome_v2::in_place_type<error_t>, std::move(error)));
    log_message(
        boost::format("websocket %s failed during %s: %s/%s reconnec: %s reason: %s last activity: %sms") %
        description() % step % ec.category().name() % ec.message() % (reconnecting ? "1" : "0") %
        reason_text % activity);
    if (reconnecting) {
        reconnect();
        return;
    }
    // A failure while close waited for the queue: release the stream, so the client is freed.
    if (_close_after_send && !_closed)
        do_close();
}

void easy_websocket_t::reconnect() {
    TRACE2("");
    // One wait at a time: another failure during the second before the next attempt does not push
    // it back.
    if (_reconnect_pending)
        return;
    _reconnect_timer.expires_after(std::chrono::seconds(1));
    _reconnect_timer.async_wait([self = shared_from_this()](error_code ec) mutable {
        self->_reconnect_pending = false;
        // Both tests are needed: do_close cancels the wait, but a wait that has already expired
        // arrives without an error and is stopped by the cleared flag.
        if (ec || !self->_reconnect)
            return;
        // A failed lookup is repeated; a successful one is kept for every later attempt.
        if (self->_endpoints.empty())
            self->resolve(std::move(self));
        else
            self->connect(std::move(self));
    });
    _reconnect_pending = true;
}

// The callback is removed and new sends are refused at once; the connection itself is closed later
// on the strand. With wait_for_send, messages already queued go out first.
void easy_websocket_t::close(bool wait_for_send) {
    TRACE2("");
    // The strand is tested first because _delivering is only used on it; another thread must not
    // read the flag.
    if (_strand.running_in_this_thread() && _delivering) {
        // Called from inside the message callback: the lock is ours, and the callback still runs.
        _clear_callback_after_delivery = true;
    } else {
        _callback([](callback_t& callback) { callback = nullptr; });
    }
    _reconnect = false;
    _send_closed = true;
    net::post(_strand, [self = shared_from_this(), wait_for_send]() mutable {
        // Without an open connection there is nothing to wait for, and what is still queued is
        // given up.
        if (wait_for_send && self->_connected) {
            self->_close_after_send = true;
            self->check_send(self);
        } else {
            self->do_close();
        }
    });
}

// Reached from close, from check_send once the queue is drained, and from fail; _closed makes the
// first call the only one that counts and also keeps resolve and connect from starting again.
void easy_websocket_t::do_close() {
    TRACE2("");
    if (_closed)
        return;
    _closed = true;
    // Completions of reads and writes still under way are stale from here on.
    ++_generation;
    _send_queue.shutdown();
    _reconnect_timer.cancel();
    // An open connection gets a proper closing handshake, and on_close releases the stream
    // afterwards. _connected is cleared so that no further write starts meanwhile.
    if (_stream && _connected) {
        _connected = false;
        _stream->ws.async_close(websocket::close_code::normal,
                                [self = shared_from_this(), stream = _stream](error_code ec) {
                                    if (stream == self->_stream)
                                        self->on_close(ec);
                                });
    } else {
        // No open connection to close: release what is left of it.
        release_stream();
    }
    _resolver.reset();
}

void easy_websocket_t::on_close(error_code ec) {
    TRACE2(boost::format("error: %s") % ec.to_string());
    // Once the server has answered with its close frame the closing handshake is complete; a TLS
    // peer that drops the connection before the client's own TLS shutdown is then no failure.
    const bool answered = _stream && _stream->ws.reason().code != websocket::close_code::none;
    // Only after the close reason has been read, since this resets the stream.
    release_stream();
    if (ec && !answered)
        fail(ec, "close");
}

} // namespace korvane
