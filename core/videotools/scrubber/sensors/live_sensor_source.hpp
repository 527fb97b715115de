#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "networking/transport/server_config.hpp"
#include "schemas/sensor_frame.hpp"
#include "schemas/uuid.hpp"
#include "utils/fixed_point.hpp"
#include "videotools/scrubber/sensors/sensor_lag_strategy.hpp"
#include "videotools/scrubber/sensors/sensor_reader.hpp"
#include "videotools/scrubber/sensors/sensor_relay_link.hpp"

namespace boost::asio {
class io_context;
}

namespace korvane {

// The tracking frames of one live relay stream by media time: the frame at a time, interpolated
// between the frames around it, after waiting a bounded time for late data as the lag strategy
// allows. Frames no longer needed are dropped. The first get connects; after a failure a later
// get reconnects, at most every 10 s. Held by shared ownership: the relay callbacks hold a weak
// reference and drop messages that arrive after the source is gone.
class live_sensor_source_t : public std::enable_shared_from_this<live_sensor_source_t> {
public:
    using frame_t = sensor_reader_t::frame_t;
    using frames_t = std::deque<frame_t>;
    using item_metadata_t = sensor_reader_t::item_metadata_t;
    using link_t = sensor_relay_link_t<schemas::sensor_frame_t>;

    struct config_t {
        // How far behind the requested time the source answers, in seconds.
        float delay = 0.0f;
        // The system-clock time of stream time 0, in microseconds; for statistics and traces.
        std::optional<std::int64_t> time_origin;
        // One line per received frame: timestamp, wall-clock time, latency, sender's time and
        // receipt time, in milliseconds.
        std::optional<std::filesystem::path> statistics_file;
        // The longest a get waits for late data, whatever the strategy.
        std::chrono::milliseconds max_wait{100};
        // Received frames kept at most; the oldest go first.
        std::size_t max_frames = 3600;
        // Empty: the relay's consumer and the system clock.
        link_t::factory_t receiver_factory;
        link_t::clock_t clock;
    };

    // Throws when the statistics file cannot be opened.
    static std::shared_ptr<live_sensor_source_t> create(boost::asio::io_context& io_context,
                                                        schemas::uuid_t session_id, std::string stream_name,
                                                        server_config_t server, lag_strategy_t lag_strategy);
    static std::shared_ptr<live_sensor_source_t> create(boost::asio::io_context& io_context,
                                                        schemas::uuid_t session_id, std::string stream_name,
                                                        server_config_t server, lag_strategy_t lag_strategy,
                                                        config_t config);
    live_sensor_source_t(const live_sensor_source_t&) = delete;
    live_sensor_source_t& operator=(const live_sensor_source_t&) = delete;

    // The frame for t; may wait for late data. Called from one thread at a time.
    std::optional<frame_t> get(time_point_t t);
    // Every item ever seen.
    item_metadata_t metadata() const;
    void consume_frame(schemas::sensor_frame_t frame);

    lag_strategy_t lag_strategy() const;
    // A consumer was started and has not failed.
    bool receiving() const { return _link.receiving(); }
    std::size_t queued() const;

private:
    live_sensor_source_t(boost::asio::io_context& io_context, schemas::uuid_t session_id,
                         std::string stream_name, server_config_t server, lag_strategy_t lag_strategy,
                         config_t config);

    [[nodiscard]] std::shared_ptr<void> check_receiver();
    // The steps of get, with _mutex held.
    long long wait_time(time_point_t q) const;
    time_point_t wait_for_time(std::unique_lock<std::mutex>& lock, time_point_t q);
    frames_t::const_iterator find_nonempty_left(time_point_t q) const;
    std::optional<frame_t> result_from(frames_t::const_iterator left, time_point_t q) const;
    void drop_history(frames_t::const_iterator left);
    std::string time_text(time_point_t t) const;

    mutable std::mutex _mutex;
    std::condition_variable _frame_arrived;
    boost::asio::io_context& _io_context;
    schemas::uuid_t _session_id;
    std::string _stream_name;
    server_config_t _server;
    link_t _link;
    frames_t _frames;
    item_metadata_t _item_metadata;
    lag_strategy_t _lag_strategy;
    std::optional<std::int64_t> _time_origin;
    float _delay;
    std::size_t _frame_count = 0;
    std::unique_ptr<std::ostream> _stats_stream;
    std::chrono::milliseconds _max_wait;
    std::size_t _max_frames;
    link_t::clock_t _clock;
};

} // namespace korvane
