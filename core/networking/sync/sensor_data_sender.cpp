/*
 * Pushes JSON objects for one stream into a websocket and keeps what the relay's text replies said
 * about the producer. The constructor creates the websocket, run starts it with two callbacks, one
 * for results and one that supplies the opening request, and send and close hand it further texts.
 * Replies pass through handle_reply, which sets flags and a producer id that the query methods may
 * read from other threads.
 */
#include "networking/sync/sensor_data_sender.hpp"

#include "networking/sync/sensor_data_relay.hpp"
#include "networking/transport/easy_websocket.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include <chrono>

namespace korvane {

namespace relay = sensor_data_relay;

sensor_data_sender_t::sensor_data_sender_t(boost::asio::any_io_executor executor, schemas::uuid_t session_id,
                                           std::string stream_name, std::string schema_name, bool append_only,
                                           server_config_t server, std::optional<std::string> producer_id,
                                           bool steal_producer, bool reconnect)
    : _session_id(std::move(session_id)), _producer_id(std::move(producer_id)),
      _steal_producer(steal_producer), _stream_name(std::move(stream_name)),
      _schema_name(std::move(schema_name)), _append_only(append_only),
      _websocket(easy_websocket_t::create(std::move(executor), server.with_path("tracking_data_relay"),
                                          reconnect, std::nullopt)) {
    TRACE2(description());
}

sensor_data_sender_t::~sensor_data_sender_t() {
    TRACE2(description());
    close(true);
    _websocket.reset();
}

std::string sensor_data_sender_t::description() const {
    return (boost::format("%s/%s/%s/%s") % _session_id % _producer_id.value_or("-") % _stream_name %
            _schema_name)
        .str();
}

void sensor_data_sender_t::run() {
    TRACE2(description());
    // Built once and copied into the callback below, so a reconnection repeats the same request,
    // steal_producer included.
    std::string request = relay::request_text(relay::producer_request(
        _session_id, _stream_name, _schema_name, _append_only, _producer_id, _steal_producer));
    // The result callback holds a bare this and must not run once the sender is gone. The other
    // callback owns its copy of the request and needs nothing of the sender.
    _websocket->run(
        [this](easy_websocket_t::result_t result) {
            if (!result)
                return;
            if (auto* text = std::get_if<easy_websocket_t::text_message_t>(&result.value()))
                handle_reply(*text);
        },
        [request](bool) { return std::vector<easy_websocket_t::message_t>{request}; });
}

void sensor_data_sender_t::handle_reply(std::string_view text) {
    try {
        auto reply = relay::read_reply(text);
        std::lock_guard lock(_mutex);
        // The id and its flag are set under one lock, so a reader that sees the flag and then
        // locks finds an id. A later reply without an id leaves an earlier rejection in place.
        if (reply.rejecting_producer_id) {
            _rejecting_producer_id = reply.rejecting_producer_id;
            _rejected = true;
        }
        if (reply.answered)
            _answered = true;
    } catch (const std::exception& e) {
        log_message(boost::format("sensor data sender failed parsing message: %s") % printable(e.what()));
    }
}

void sensor_data_sender_t::send(nlohmann::json object) {
    send(std::move(object), relay::utc_milliseconds_now());
}

void sensor_data_sender_t::send(nlohmann::json object, std::int64_t utc_milliseconds) {
    TRACE2(description());
    std::string text;
    try {
        text = relay::data_text(std::move(object), utc_milliseconds);
    } catch (const std::exception& e) {
        log_message(boost::format("sensor data sender refused a message: %s") % printable(e.what()));
        return;
    }
    _websocket->send(std::move(text), std::chrono::microseconds(0), true);
}

void sensor_data_sender_t::close(bool announce) {
    if (announce && !_websocket->failed())
        _websocket->send(relay::shutdown_text(), std::chrono::microseconds(0), true);
    _websocket->close(true);
}

bool sensor_data_sender_t::failed() const {
    return _websocket->failed();
}

bool sensor_data_sender_t::succeeded() const {
    // Once set, _answered stays set, so after a reconnection this can rest on a reply to an
    // earlier connection.
    return _answered && !failed();
}

std::optional<std::string> sensor_data_sender_t::rejecting_producer_id() const {
    // Until a rejection arrives this returns without touching the mutex, which guards the string
    // only.
    if (!_rejected)
        return std::nullopt;
    std::lock_guard lock(_mutex);
    return _rejecting_producer_id;
}

} // namespace korvane
