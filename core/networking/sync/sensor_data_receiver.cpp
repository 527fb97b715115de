/*
 * Turns the messages of a websocket into typed values for a callback. The constructor creates the
 * socket object; run installs the handler and then sends one request naming the session and
 * stream. From then on each result of the socket leads to one callback call, carrying either a
 * value or an error text.
 */
#include "networking/sync/sensor_data_receiver.hpp"

#include "networking/sync/sensor_data_relay.hpp"
#include "networking/transport/easy_websocket.hpp"
#include "schemas/color_calibration.hpp"
#include "schemas/sensor_frame.hpp"

namespace korvane {

namespace relay = sensor_data_relay;

template <typename T>
sensor_data_receiver_t<T>::sensor_data_receiver_t(boost::asio::io_context& io_context, server_config_t server,
                                                  schemas::uuid_t session_id, std::string stream_name)
    : _websocket(easy_websocket_t::create(io_context, std::move(server), false, std::nullopt)),
      _session_id(std::move(session_id)), _stream_name(std::move(stream_name)) {}

template <typename T> sensor_data_receiver_t<T>::~sensor_data_receiver_t() {
    // The socket is shared, so dropping this pointer alone need not end the connection.
    _websocket->close(false);
    _websocket.reset();
}

template <typename T> void sensor_data_receiver_t<T>::run(callback_t callback) {
    // The handler captures the callback but not this, so it does not depend on the receiver's
    // members.
    _websocket->run(
        [callback = std::move(callback)](easy_websocket_t::result_t result) {
            if (!result) {
                const auto& error = result.error();
                std::string text = error.step;
                // The step stands alone when there is no system error; otherwise the text reads
                // like "connect: Connection refused".
                if (error.ec)
                    text += ": " + error.ec.message();
                callback(result_t(std::move(text)));
                return;
            }
            auto* message = std::get_if<easy_websocket_t::text_message_t>(&result.value());
            if (!message) {
                callback(result_t(std::string("sensor data receiver: binary message")));
                return;
            }
            // Converted outside the callback, so that a throwing callback stays its own failure.
            std::optional<T> value;
            // Filled only when read_value throws, and then value stays empty, so exactly one of
            // the two is delivered.
            std::string failure;
            try {
                value = relay::read_value<T>(*message);
            } catch (const std::exception& e) {
                failure = std::string("sensor data receiver failed parsing message: ") + e.what();
            }
            if (value)
                callback(result_t(std::move(*value)));
            else
                callback(result_t(std::move(failure)));
        },
        nullptr);
    // Sent after run has been given the handler, so that the first reply finds it in place.
    _websocket->send(relay::request_text(relay::consumer_request(_session_id, _stream_name)), std::nullopt,
                     false);
}

// read_value is instantiated for these same two types; a further T needs a line in both places.
template class sensor_data_receiver_t<schemas::sensor_frame_t>;
template class sensor_data_receiver_t<schemas::color_calibration_t>;

} // namespace korvane
