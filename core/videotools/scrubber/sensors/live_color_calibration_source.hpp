#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "networking/transport/server_config.hpp"
#include "schemas/color_calibration.hpp"
#include "schemas/uuid.hpp"
#include "utils/fixed_point.hpp"
#include "videotools/scrubber/sensors/sensor_relay_link.hpp"

namespace boost::asio {
class io_context;
}

namespace korvane {

// The colour calibration of a live view at a media time, from the calibrations the site publishes
// on the relay: the calibration in use eases toward the one of the frame's time with a half-life
// of 0.5 s. The first get connects; after a failure a later get reconnects, at most every 10 s.
// Held by shared ownership: the relay callbacks hold a weak reference and drop messages that
// arrive after the source is gone.
class live_color_calibration_source_t : public std::enable_shared_from_this<live_color_calibration_source_t> {
public:
    using frame_t = schemas::color_calibration_t;
    using link_t = sensor_relay_link_t<frame_t>;

    struct config_t {
        // Empty: the relay's consumer and the system clock.
        link_t::factory_t receiver_factory;
        link_t::clock_t clock;
        // Received calibrations kept at most; the oldest go first.
        std::size_t max_frames = 3600;
    };

    static std::shared_ptr<live_color_calibration_source_t> create(boost::asio::io_context& io_context,
                                                                   schemas::uuid_t session_id,
                                                                   const schemas::uuid_t& view_id,
                                                                   server_config_t server);
    static std::shared_ptr<live_color_calibration_source_t> create(boost::asio::io_context& io_context,
                                                                   schemas::uuid_t session_id,
                                                                   const schemas::uuid_t& view_id,
                                                                   server_config_t server, config_t config);
    live_color_calibration_source_t(const live_color_calibration_source_t&) = delete;
    live_color_calibration_source_t& operator=(const live_color_calibration_source_t&) = delete;

    // t in 90 kHz ticks; nothing while no calibration was ever received.
    std::optional<frame_t> get(time_point_t t);
    // The same into `into`, whose storage a caller that asks on every frame keeps: no allocation
    // once it has held a calibration of the same shape.
    void get(time_point_t t, std::optional<frame_t>& into);
    // The same for a caller that keeps the calibration between frames: copies into `into` only
    // when the calibration's version is not `known`, and answers its version. Versions are
    // unique in the process, so that a caller may move to another source; 0 is none received.
    std::uint64_t get(time_point_t t, std::optional<frame_t>& into, std::uint64_t known);
    void consume_frame(frame_t frame);

    const std::string& stream_name() const { return _stream_name; }
    // A consumer was started and has not failed.
    bool receiving() const { return _link.receiving(); }
    std::size_t queued() const;

    // The share of the way toward a new calibration after d seconds.
    static float weight(float d);

private:
    live_color_calibration_source_t(boost::asio::io_context& io_context, schemas::uuid_t session_id,
                                    const schemas::uuid_t& view_id, server_config_t server, config_t config);
    [[nodiscard]] std::shared_ptr<void> check_receiver();
    // With `_mutex` held: eases `_last_frame` toward the calibration of t.
    void advance(time_point_t t);

    mutable std::mutex _mutex;
    boost::asio::io_context& _io_context;
    schemas::uuid_t _session_id;
    std::string _stream_name;
    server_config_t _server;
    std::size_t _max_frames;
    link_t _link;
    std::deque<frame_t> _frames;
    std::optional<frame_t> _last_frame;
    std::optional<time_point_t> _last_time;
    // Of `_last_frame`: a new one with every change.
    std::uint64_t _version = 0;
};

} // namespace korvane
