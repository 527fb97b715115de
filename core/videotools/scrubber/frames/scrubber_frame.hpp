#pragma once

// A decoded frame as the players and the renderer see it: its interval in the segment's own
// timescale and in 90 kHz ticks, the timing of its access unit, and its textures.

#include <cstdint>
#include <memory>
#include <optional>

#include "utils/fixed_point.hpp"
#include "utils/frame_interval.hpp"
#include "utils/pts_interval.hpp"
#include "videotools/my_rtsp/timing.hpp"
#include "videotools/scrubber/frames/color_texture_info.hpp"

namespace korvane {

struct frame_size_t {
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const frame_size_t&, const frame_size_t&) = default;
};

// The interval in 90 kHz ticks, rescaled exactly (toward zero) from the segment's timescale.
inline frame_interval_t map_to_ticks(const pts_interval_t& interval) {
    const auto scale = static_cast<std::uint32_t>(interval.timescale);
    return {time_point_t(change_timebase(interval.pts, 1, scale, 1, time_point_t::denominator)),
            time_point_t(change_timebase(interval.duration, 1, scale, 1, time_point_t::denominator))};
}

template <class texture_reference_t> class generic_scrubber_frame_t {
public:
    generic_scrubber_frame_t(const pts_interval_t& interval, my_rtsp::timing_t timing)
        : _segment_interval(interval), _mapped_interval(map_to_ticks(interval)), _timing(std::move(timing)) {}
    generic_scrubber_frame_t(const generic_scrubber_frame_t&) = delete;
    generic_scrubber_frame_t& operator=(const generic_scrubber_frame_t&) = delete;
    virtual ~generic_scrubber_frame_t() = default;

    const pts_interval_t& segment_interval() const { return _segment_interval; }
    // The scrubber moves it onto playlist time and heals gaps.
    frame_interval_t& mapped_interval() { return _mapped_interval; }
    const frame_interval_t& mapped_interval() const { return _mapped_interval; }
    const my_rtsp::timing_t& timing() const { return _timing; }
    virtual generic_color_texture_info_t<texture_reference_t> texture() = 0;

    // The coded size of the stream; set by the decoder.
    std::optional<frame_size_t> frame_size;

private:
    pts_interval_t _segment_interval;
    frame_interval_t _mapped_interval;
    my_rtsp::timing_t _timing;
};

template <class texture_reference_t>
using frame_ptr_t = std::shared_ptr<generic_scrubber_frame_t<texture_reference_t>>;
template <class texture_reference_t>
using maybe_frame_ptr_t = std::optional<frame_ptr_t<texture_reference_t>>;

} // namespace korvane
