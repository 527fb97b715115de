#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "networking/recording/recording_data_source.hpp"
#include "schemas/recording.hpp"
#include "schemas/sensor_item.hpp"
#include "schemas/sensor_item_with_history.hpp"
#include "utils/fixed_point.hpp"
#include "videotools/scrubber/sensors/live_sensor_source.hpp"
#include "videotools/scrubber/sensors/sensor_lag_strategy.hpp"
#include "videotools/scrubber/sensors/sensor_reader.hpp"

namespace korvane {

// The tracked items of every tracking stream of a session at one time, stream by stream: the live
// sources first, then the recorded streams in the order added. Streams are not merged; entry i of
// the recorded part belongs to tracking_streams()[i]. Streams may be added while other threads
// read: a read sees the streams added before it began.
class multi_sensor_stream_reader_t {
public:
    struct stream_frame_t {
        std::vector<schemas::sensor_item_t> items;
    };
    // Per stream, nothing where it has no data at the time.
    using frame_with_history_t = std::vector<std::optional<std::vector<schemas::sensor_item_with_history_t>>>;

    explicit multi_sensor_stream_reader_t(lag_strategy_t lag_strategy);
    multi_sensor_stream_reader_t(const multi_sensor_stream_reader_t&) = delete;
    multi_sensor_stream_reader_t& operator=(const multi_sensor_stream_reader_t&) = delete;

    void add_hls_stream(recording_data_source_t::sensor_source_t source);

    // Recorded trails cover delta before t_src; live items carry their current data alone.
    frame_with_history_t get(time_point_t t_src, time_point_t delta);
    bool is_buffering(time_point_t t) const;

    std::vector<std::optional<stream_frame_t>> get_from_live(time_point_t t);
    frame_with_history_t get_from_live(time_point_t t, time_point_t delta);
    frame_with_history_t get_from_readers(time_point_t t_src, time_point_t delta);

    // The margin recorded readers get under a strategy.
    static std::optional<time_point_t> margin(const lag_strategy_t& lag_strategy);

    std::vector<std::optional<schemas::recording_t::tracking_stream_t>> tracking_streams() const;

private:
    // The readers at hand: a read works on them outside the lock, so an add never waits for it.
    std::vector<std::shared_ptr<sensor_reader_t>> readers() const;

    lag_strategy_t _lag_strategy;
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<sensor_reader_t>> _readers;
    std::vector<std::optional<schemas::recording_t::tracking_stream_t>> _tracking_streams;
    std::vector<std::shared_ptr<live_sensor_source_t>> _live_sources;
};

} // namespace korvane
