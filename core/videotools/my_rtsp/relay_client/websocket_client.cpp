/*
 * Connects to a relay over a plain or TLS websocket, announces the stream it describes and feeds
 * the received records to an intake that delivers frames. Each step starts an asynchronous
 * operation whose handler holds a shared pointer to the client and starts the next: resolve,
 * connect, TLS, upgrade, an optional queue request, describe, start, then the read loop. run and
 * close post their work to the strand that the handlers share. Errors meet in fail, which reports
 * the first one; calls to the owner need a lock from _breaker, which close stops.
 */
#include "videotools/my_rtsp/relay_client/websocket_client.hpp"

#include "networking/transport/deadline_timer.hpp"
#include "networking/transport/host_field.hpp"
#include "networking/transport/resolver.hpp"
#include "networking/transport/tcp_or_tls_stream.hpp"
#include "networking/transport/tls_client.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/format.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>

#include <charconv>
#include <exception>
#include <stdexcept>
#include <utility>

namespace my_rtsp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// The websocket over plain TCP or over TLS over TCP; chosen once, at construction.
struct websocket_client_t::stream_t {
    // Declared before the websocket so that it is destroyed after it, as the stream is built with
    // a pointer to this context. Stays empty for plain TCP.
    std::optional<net::ssl::context> tls_context;
    std::unique_ptr<websocket::stream<korvane::tcp_or_tls_stream_t>> ws;

    korvane::tcp_or_tls_stream_t& layer() { return ws->next_layer(); }
    // The lowest layer, where the connect and TLS handshake deadlines are set.
    beast::tcp_stream& socket() { return layer().next_layer(); }
};

struct websocket_client_t::queue_t {
    boost::interprocess::message_queue queue;
    // Opens an existing queue by name and throws if there is none; it never creates one.
    explicit queue_t(const std::string& name) : queue(boost::interprocess::open_only, name.c_str()) {}
};

namespace {

// Accepts a decimal number from 1 to 65535 that fills the whole text: "8554" passes, while "",
// "0", "80a", "70000" and service names throw.
unsigned short parse_port(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < 1 || value > 65535)
        throw std::runtime_error("invalid port '" + text + "'");
    return static_cast<unsigned short>(value);
}

// Call only from inside a catch block: it rethrows the current exception to learn its type, and
// with none in flight the bare throw would terminate the program.
std::string exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

// Turns an exception from a step into a reported failure, so it doesn't escape into the
// io_context. Control then returns to the caller as usual, which is why callers with more to do
// set a flag at the end of the step and test it afterwards.
template <class F> void websocket_client_t::guarded(const char* what, F&& step) {
    try {
        step();
    } catch (...) {
        fail({}, what, exception_text());
    }
}

websocket_client_t::websocket_client_t(net::io_context& context, connection_parameters_t parameters,
                                       announce_t announce, failure_callback_t on_failure,
                                       std::optional<media_kind_t> wanted_kind, bool use_queue,
                                       options_t options)
    : _strand(net::make_strand(net::any_io_executor(context.get_executor()))),
      _resolver(std::make_unique<korvane::resolver_t>(_strand)), _stream(std::make_shared<stream_t>()),
      _parameters(std::move(parameters)), _request_target(relay_request_target(_parameters.path)),
      _announce(std::move(announce)), _on_failure(std::move(on_failure)), _wanted_kind(wanted_kind),
      _use_queue(use_queue), _options(options), _read_buffer(options.max_message_size) {
    if (_parameters.protocol == connection_parameters_t::protocol_t::https)
        _stream->tls_context.emplace(korvane::make_tls_client_context());
    // The address of the context inside the optional is handed over, so the context must be in
    // place before this and not be replaced later.
    _stream->ws = std::make_unique<websocket::stream<korvane::tcp_or_tls_stream_t>>(
        _strand, _stream->tls_context ? &*_stream->tls_context : nullptr);
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = _options.handshake_timeout;
    timeouts.idle_timeout = _options.idle_timeout;
    // With pings on, a peer that is silent but alive answers before the idle timeout ends the
    // connection.
    timeouts.keep_alive_pings = true;
    _stream->ws->set_option(timeouts);
    _stream->ws->read_message_max(_options.max_message_size);
    // Never a token: the configuration's own text leaves secrets out.
    TRACE2(boost::format("%s") % _parameters.to_string());
}

websocket_client_t::~websocket_client_t() = default;

// Needs the client to be owned by a shared_ptr already, since it calls shared_from_this; that is
// also why the constructor can't start the connection itself. Returns at once.
void websocket_client_t::run() {
    TRACE2("");
    const auto service = _parameters.service.empty()
                             ? connection_parameters_t::default_service(_parameters.protocol)
                             : _parameters.service;
    net::post(_strand, [self = shared_from_this(), service]() mutable {
        // close may have been called between the post and this point, and do_close drops the
        // resolver.
        if (self->closing() || !self->_resolver)
            return;
        // Taken before self is moved into the handler, because the other arguments of the same
        // call still need the client. The handlers below follow the same pattern.
        auto* client = self.get();
        client->_resolver->async_resolve(
            client->_parameters.host, service,
            [self = std::move(self)](const error_code& ec, korvane::resolver_t::results_t addresses) mutable {
                auto* client = self.get();
                client->on_resolve(std::move(self), ec, std::move(addresses));
            });
    });
}

void websocket_client_t::on_resolve(self_t self, error_code ec, std::vector<net::ip::address> addresses) {
    TRACE2(boost::format("error: %s") % ec.message());
    // Once closing, a handler returns without starting the next step, and the chain ends without a
    // report.
    if (closing())
        return;
    if (ec) {
        fail(ec, "resolve");
        return;
    }
    // An unusable port throws inside this step and is reported as a resolve failure.
    guarded("resolve", [&] {
        const auto port = parse_port(_parameters.service.empty()
                                         ? connection_parameters_t::default_service(_parameters.protocol)
                                         : _parameters.service);
        // Every address gets the same port, and the connect tries them in turn until one answers.
        _endpoints.clear();
        for (const auto& address : addresses)
            _endpoints.emplace_back(address, port);
        // Not needed after this point; run and do_close both cope with it being gone.
        _resolver.reset();
        // The TLS handle has to be set up with the host before the handshake starts.
        if (_stream->layer().is_tls())
            if (const auto setup =
                    korvane::prepare_tls_client(_stream->layer().tls_handle(), _parameters.host)) {
                fail(setup, "ssl handshake");
                return;
            }
        auto& socket = _stream->socket();
        // Applies to the connect started next and is replaced or lifted in on_connect.
        socket.expires_after(_options.connect_timeout);
        socket.async_connect(_endpoints, [self](error_code ec, const net::ip::tcp::endpoint&) mutable {
            auto* client = self.get();
            client->on_connect(std::move(self), ec);
        });
    });
}

void websocket_client_t::on_connect(self_t self, error_code ec) {
    TRACE2(boost::format("error: %s") % ec.message());
    if (closing())
        return;
    if (ec) {
        fail(ec, "connect");
        return;
    }
    if (!_stream->layer().is_tls()) {
        // The websocket stream has timeouts of its own, set in the constructor. A TCP deadline
        // left running would cut off a healthy connection later on.
        _stream->socket().expires_never();
        ws_handshake(std::move(self));
        return;
    }
    // A fresh deadline, so the time already spent connecting doesn't count against the TLS
    // handshake.
    _stream->socket().expires_after(_options.handshake_timeout);
    _stream->layer().async_handshake([self](error_code ec) mutable {
        auto* client = self.get();
        client->on_ssl_handshake(std::move(self), ec);
    });
}

void websocket_client_t::on_ssl_handshake(self_t self, error_code ec) {
    TRACE2(boost::format("error: %s") % ec.message());
    if (closing())
        return;
    if (ec) {
        fail(ec, "ssl handshake");
        return;
    }
    _stream->socket().expires_never();
    ws_handshake(std::move(self));
}

void websocket_client_t::ws_handshake(self_t self) {
    guarded("websocket handshake", [&] {
        // The token getter is asked now, on the strand and under no lock; what it yields is only
        // placed into the upgrade request.
        beast::http::request<beast::http::empty_body> probe;
        // set_auth_headers works on a request, so a throwaway one receives the header and its
        // value is copied out. Without an Authorization field the upgrade goes out with none.
        _parameters.set_auth_headers(probe);
        std::optional<std::string> authorization;
        if (const auto it = probe.find(beast::http::field::authorization); it != probe.end())
            authorization = std::string(it->value());
        auto& ws = *_stream->ws;
        // The decorator runs later, when the upgrade request is built, so it holds its own copy of
        // the value and not a reference to this local.
        ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
            request.erase(beast::http::field::user_agent);
            if (authorization)
                request.set(beast::http::field::authorization, *authorization);
        }));
        ws.async_handshake(korvane::host_field(_parameters), _request_target, [self](error_code ec) mutable {
            auto* client = self.get();
            client->on_ws_handshake(std::move(self), ec);
        });
    });
}

void websocket_client_t::on_ws_handshake(self_t self, error_code ec) {
    TRACE2(boost::format("error: %s") % ec.message());
    if (closing())
        return;
    if (ec) {
        fail(ec, "websocket handshake");
        return;
    }
    // The queue is only a detour: both its acceptance and its denial lead on to
    // request_description.
    if (_use_queue)
        request_ipc(std::move(self));
    else
        request_description(std::move(self));
}

void websocket_client_t::write_request(self_t self, std::string text, request_sent_handler_t on_sent) {
    TRACE2(text);
    if (closing())
        return;
    // async_write doesn't copy what it sends, so the text must outlive this call. Since there is
    // one such member, the next request may be written only after this one has completed.
    _last_request = std::move(text);
    auto& ws = *_stream->ws;
    ws.text(true);
    ws.async_write(net::buffer(_last_request),
                   [self, on_sent = std::move(on_sent)](error_code ec, std::size_t) mutable {
                       auto* client = self.get();
                       if (ec) {
                           // The request text itself names the failed step in the log.
                           client->fail(ec, client->_last_request);
                           return;
                       }
                       if (client->closing())
                           return;
                       on_sent(std::move(self));
                   });
}

// Starts the read only after the write has succeeded, so a reply handler never runs for a request
// that failed to go out.
void websocket_client_t::write_request_with_response(self_t self, std::string text,
                                                     reply_handler_t on_reply) {
    write_request(std::move(self), std::move(text), [on_reply = std::move(on_reply)](self_t self) mutable {
        auto* client = self.get();
        client->read_response(std::move(self), std::move(on_reply));
    });
}

// All websocket reads share _read_buffer, so no second one may be started while this is pending.
void websocket_client_t::read_response(self_t self, reply_handler_t on_reply) {
    _stream->ws->async_read(_read_buffer,
                            [self, on_reply = std::move(on_reply)](error_code ec, std::size_t) mutable {
                                auto* client = self.get();
                                if (ec) {
                                    client->fail(ec, "read_response");
                                    return;
                                }
                                auto text = beast::buffers_to_string(client->_read_buffer.data());
                                // The text was copied out above. Emptying the buffer keeps the
                                // next message from being appended to this one.
                                client->_read_buffer.consume(client->_read_buffer.size());
                                if (client->closing())
                                    return;
                                on_reply(std::move(self), std::move(text));
                            });
}

void websocket_client_t::request_ipc(self_t self) {
    write_request_with_response(std::move(self), "request_ipc", [](self_t self, std::string reply) {
        auto* client = self.get();
        client->on_ipc_request_response_read(std::move(self), reply);
    });
}

void websocket_client_t::on_ipc_request_response_read(self_t self, const std::string& reply) {
    const auto parsed = parse_relay_ipc_reply(reply);
    if (parsed.kind == relay_ipc_reply_t::kind_t::denied) {
        // Not a failure: the records come over the websocket instead.
        korvane::log_message(boost::format("websocket_client_t %s: %s/%s") % "ipc denied" %
                             error_code().category().name() % error_code().message());
        request_description(std::move(self));
        return;
    }
    // Neither denied nor accepted: unlike a denial, this ends the session.
    if (parsed.kind != relay_ipc_reply_t::kind_t::accepted) {
        fail({}, "invalid ipc response");
        return;
    }
    TRACE2("ipc accepted");
    // Stays false when the step below throws; guarded has then reported the failure and the chain
    // must not go on.
    bool opened = false;
    guarded("request_ipc", [&] {
        auto queue = std::make_unique<queue_t>(parsed.queue_name);
        // try_receive refuses a buffer smaller than the queue's largest message, so this check
        // makes sure the fixed-size buffer allocated below is big enough.
        if (queue->queue.get_max_msg_size() > max_queue_record_size)
            throw std::runtime_error("queue messages of " + std::to_string(queue->queue.get_max_msg_size()) +
                                     " bytes exceed " + std::to_string(max_queue_record_size));
        // Set only after the size check, because a non-null _queue is what switches read_packet
        // and start to queue mode.
        _queue = std::move(queue);
        _queue_record_buffer.resize(max_queue_record_size);
        _queue_poll_timer = std::make_unique<korvane::deadline_timer_t>(_strand);
        opened = true;
    });
    if (opened)
        request_description(std::move(self));
}

void websocket_client_t::request_description(self_t self) {
    write_request_with_response(std::move(self), "describe", [](self_t self, std::string reply) {
        auto* client = self.get();
        client->on_description_read(std::move(self), reply);
    });
}

void websocket_client_t::on_description_read(self_t self, const std::string& reply) {
    bool announced = false;
    guarded("describe", [&] {
        TRACE2(boost::format("'%s'") % reply);
        _description = parse_relay_description(reply);
        // Without the lock the owner isn't called, announced stays false and the session stops
        // here with no failure reported.
        auto lock = _breaker.try_acquire();
        if (!lock)
            return;
        // The lock is held throughout this call. The sink returned receives the frames and later
        // failures.
        _sink = _announce(*_description);
        announced = true;
    });
    if (announced && !_failed)
        start(std::move(self));
}

void websocket_client_t::start(self_t self) {
    // Made before the start request goes out, so the first packet finds it ready.
    _intake = std::make_unique<rtp_packet_intake_t>(*_description, _total_lost_packets);
    // Capturing this is enough here: the function is a member and doesn't outlive the client. The
    // lock is taken anew for each frame, and a frame that doesn't get it is dropped.
    if (_sink && _sink->on_packets)
        _deliver = [this](rtp_packet_intake_t::frame_t frame) {
            if (auto lock = _breaker.try_acquire())
                _sink->on_packets(std::move(frame));
        };
    write_request(std::move(self), relay_start_request(*_description, _wanted_kind), [](self_t self) {
        auto* client = self.get();
        // With a queue, the records bypass the websocket, but one read stays pending on it. Beast
        // handles pings and close frames only during a read, and a lost connection shows up here
        // as an error. A message that does arrive is treated as a failure.
        if (client->_queue)
            client->read_response(self,
                                  [](self_t self, std::string) { self->fail({}, "unexpected response"); });
        client->read_packet(std::move(self));
    });
}

void websocket_client_t::read_packet(self_t self) {
    if (_queue)
        read_packet_ipc(std::move(self));
    else
        read_packet_websocket(std::move(self));
}

void websocket_client_t::read_packet_websocket(self_t self) {
    TRACE2("");
    _stream->ws->async_read(_read_buffer, [self](error_code ec, std::size_t size) mutable {
        auto* client = self.get();
        client->on_packet_read(std::move(self), ec, size);
    });
}

void websocket_client_t::on_packet_read(self_t self, error_code ec, std::size_t size) {
    TRACE2(boost::format("error: %s n: %s binary: %s") % ec.message() % size % _stream->ws->got_binary());
    if (ec) {
        fail(ec, "read packet");
        return;
    }
    bool ok = false;
    // The record is split from a span over the read buffer, so the buffer is emptied only after
    // the intake is done with it.
    guarded("read packet", [&] {
        const auto data = _read_buffer.data();
        consume_packet(split_relay_record({static_cast<const std::uint8_t*>(data.data()), data.size()}));
        _read_buffer.consume(_read_buffer.size());
        ok = true;
    });
    // An exception has already gone to fail, and reading on after it would work on a buffer that
    // was never emptied.
    if (ok && !_failed)
        read_packet(std::move(self));
}

// Takes one record without blocking, so the strand stays free for other handlers; nullopt means an
// empty queue, no queue or an earlier failure. The record is split from a span over the shared
// buffer, which the next call overwrites, so finish with each packet first.
std::optional<websocket_client_t::raw_packet_t> websocket_client_t::dequeue_packet_from_ipc() {
    if (_failed || !_queue)
        return std::nullopt;
    boost::interprocess::message_queue::size_type received = 0;
    unsigned int priority = 0;
    if (!_queue->queue.try_receive(_queue_record_buffer.data(), _queue_record_buffer.size(), received,
                                   priority))
        return std::nullopt;
    return split_relay_record({_queue_record_buffer.data(), static_cast<std::size_t>(received)});
}

void websocket_client_t::read_packet_ipc(self_t self) {
    TRACE2("");
    if (closing())
        return;
    std::size_t taken = 0;
    guarded("read packet", [&] {
        // Drains all that is waiting before the timer is set again, so a burst doesn't wait one
        // interval for each record.
        while (auto packet = dequeue_packet_from_ipc()) {
            consume_packet(*packet);
            ++taken;
        }
    });
    TRACE2(boost::format("got %s packets") % taken);
    if (_failed)
        return;
    TRACE2("reschedule");
    // While the queue is empty it is looked at about every 50 ms, so a record can wait that long.
    // The handler's shared pointer keeps the client alive between polls.
    _queue_poll_timer->execute_after(boost::posix_time::milliseconds(50), [self]() mutable {
        auto* client = self.get();
        client->read_packet_ipc(std::move(self));
    });
}

void websocket_client_t::consume_packet(const raw_packet_t& packet) {
    // With no receiver the intake still gets the packet, just with no function to deliver through.
    const bool delivering = !_failed && _sink && _sink->on_packets;
    _intake->consume_packet(packet, delivering ? &_deliver : nullptr);
}

// The reason, when given, takes the place of the error code's message. A bad port reads
// "websocket_client_t resolve: system/invalid port '80a'", where "system" is the category of an
// empty error code.
void websocket_client_t::fail(error_code ec, const std::string& what, const std::string& reason) {
    const auto text = (boost::format("websocket_client_t %s: %s/%s") % what % ec.category().name() %
                       (reason.empty() ? ec.message() : reason))
                          .str();
    korvane::log_message(text);
    // Later failures are logged above but not passed on, so the owner hears of one at most.
    if (_failed)
        return;
    // Set before the callback, so a failure raised while it runs is not reported a second time.
    _failed = true;
    if (_queue_poll_timer)
        _queue_poll_timer->cancel();
    try {
        if (auto lock = _breaker.try_acquire()) {
            // The sink exists only after the announcement. Earlier failures, and those for a sink
            // without a handler, go to the callback from the constructor.
            if (_sink && _sink->on_failure)
                _sink->on_failure(text);
            else if (_on_failure)
                _on_failure(text);
        }
    } catch (...) {
        korvane::log_message("websocket_client_t failure callback: " + exception_text());
    }
}

void websocket_client_t::close() {
    TRACE2("");
    // The flag and the breaker come before the post, so handlers already waiting on the strand see
    // them even if they run ahead of do_close.
    _closing.store(true, std::memory_order_release);
    _breaker.stop();
    // The stream and timers belong to the strand, so they are taken down there; the shared pointer
    // keeps the client alive until that has run.
    net::post(_strand, [self = shared_from_this()]() mutable {
        auto* client = self.get();
        client->do_close(std::move(self));
    });
}

void websocket_client_t::do_close(self_t self) {
    if (_queue_poll_timer)
        _queue_poll_timer->cancel();
    _resolver.reset();
    // Without an open websocket there is no close frame to exchange.
    if (!_stream->ws->is_open()) {
        // Before the handshake: ends a pending connect or TLS handshake.
        _stream->socket().cancel();
        error_code ignored;
        _stream->socket().socket().close(ignored);
        return;
    }
    // Sends a normal close and waits for the peer's answer; the handler keeps the client alive
    // until then.
    _stream->ws->async_close(websocket::close_code::normal, [self](error_code ec) mutable {
        auto* client = self.get();
        client->on_close(std::move(self), ec);
    });
}

void websocket_client_t::on_close(self_t, error_code ec) {
    TRACE2(boost::format("error: %s") % ec.message());
    // An error here is logged like any other by fail.
    if (ec)
        fail(ec, "close");
}

} // namespace my_rtsp
