/*
 * Keeps one relay consumer current and decides when a request may start another. A request enters
 * through check, which numbers the start and folds both handlers into one callback; an error comes
 * back with that number, and failed reopens the link only if it is still the latest.
 */
#include "videotools/scrubber/sensors/sensor_relay_link.hpp"

#include <chrono>
#include <utility>

#include <boost/format.hpp>

#include "schemas/color_calibration.hpp"
#include "schemas/sensor_frame.hpp"

namespace korvane {

namespace {
constexpr std::chrono::microseconds reconnect_interval{10'000'000};
}

template <typename T>
typename sensor_relay_link_t<T>::factory_t
sensor_relay_link_t<T>::relay_factory(boost::asio::io_context& io_context, server_config_t server,
                                      schemas::uuid_t session_id, std::string stream_name) {
    // The context is captured by reference and must outlive the factory's use; the rest is kept by
    // value because the factory runs again at each reconnect.
    return [&io_context, server = std::move(server), session_id = std::move(session_id),
            stream_name = std::move(stream_name)](callback_t callback) -> std::shared_ptr<void> {
        auto receiver =
            std::make_shared<sensor_data_receiver_t<T>>(io_context, server, session_id, stream_name);
        receiver->run(std::move(callback));
        return receiver;
    };
}

template <typename T> log_time_point_t sensor_relay_link_t<T>::system_now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

template <typename T>
sensor_relay_link_t<T>::sensor_relay_link_t(factory_t factory, std::string connect_log, clock_t clock)
    : _factory(std::move(factory)), _connect_log(std::move(connect_log)),
      _clock(clock ? std::move(clock) : clock_t(&system_now)) {}

template <typename T>
std::shared_ptr<void>
sensor_relay_link_t<T>::check(std::function<void(T)> on_value,
                              std::function<void(std::uint64_t, std::string)> on_error) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_receiving.load())
        return nullptr;
    const log_time_point_t now = _clock();
    // Measured from start to start: after a start at 0 s that fails at 3 s, a request at 9 s is
    // turned away and one at 10 s connects.
    if (_last_connect && now - *_last_connect < reconnect_interval)
        return nullptr;
    std::shared_ptr<void> replaced = std::move(_receiver);
    const std::uint64_t start = _starts.load() + 1;
    log_message(_connect_log);
    // Flag and number are set before the factory runs, since the consumer may fail before the
    // factory returns; set afterwards, they would overwrite that failure and block later starts.
    _receiving.store(true);
    _starts.store(start);
    _last_connect = now;
    _receiver =
        _factory([start, on_value = std::move(on_value), on_error = std::move(on_error)](result_t result) {
            if (result)
                on_value(std::move(result).value());
            else
                on_error(start, std::move(result).error());
        });
    return replaced;
}

template <typename T> void sensor_relay_link_t<T>::failed(std::uint64_t start, const std::string& error) {
    log_message(boost::format("sensor receiver failed: %s") % error);
    // If consumer 1 reports after consumer 2 started, 1 differs from 2 and the link stays
    // receiving.
    if (start == _starts.load())
        _receiving.store(false);
}

// The member definitions live here, so another message type needs its own instantiation line to
// link.
template class sensor_relay_link_t<schemas::sensor_frame_t>;
template class sensor_relay_link_t<schemas::color_calibration_t>;

} // namespace korvane
