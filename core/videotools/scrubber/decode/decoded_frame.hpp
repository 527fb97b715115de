#pragma once

// A decoded frame as the decoders hand it out: its interval in the segment's own timescale and in
// 90 kHz ticks, the timing of its access unit and the stream's coded size. The stage that shows
// the frames makes them, through a frame maker, and gives them what it shows them with.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/core_media/media_object.hpp"
#include "platform/video_toolbox/pixel_buffer.hpp"
#include "utils/fixed_point.hpp"
#include "utils/frame_interval.hpp"
#include "utils/osx/CFGuard.hpp"
#include "utils/pts_interval.hpp"
#include "videotools/my_rtsp/timing.hpp"

namespace korvane {

using pixel_buffer_guard_t = CFGuard<platform::media::ref_traits_t<platform::video::pixel_buffer_t>>;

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

class decoded_frame_t {
public:
    decoded_frame_t(const pts_interval_t& interval, my_rtsp::timing_t timing)
        : _segment_interval(interval), _mapped_interval(map_to_ticks(interval)), _timing(std::move(timing)) {}
    decoded_frame_t(const decoded_frame_t&) = delete;
    decoded_frame_t& operator=(const decoded_frame_t&) = delete;
    virtual ~decoded_frame_t() = default;

    const pts_interval_t& segment_interval() const { return _segment_interval; }
    // The scrubber moves it onto playlist time and heals gaps.
    frame_interval_t& mapped_interval() { return _mapped_interval; }
    const frame_interval_t& mapped_interval() const { return _mapped_interval; }
    const my_rtsp::timing_t& timing() const { return _timing; }

    // The coded size of the stream; set by the decoder.
    std::optional<frame_size_t> frame_size;

private:
    pts_interval_t _segment_interval;
    frame_interval_t _mapped_interval;
    my_rtsp::timing_t _timing;
};

using decoded_frame_ptr_t = std::shared_ptr<decoded_frame_t>;
using maybe_decoded_frame_ptr_t = std::optional<decoded_frame_ptr_t>;

// Where a decoder takes its pictures' memory from and what makes its frames of them; called on
// the decoder's thread.
class frame_maker_t {
public:
    virtual ~frame_maker_t() = default;

    virtual std::shared_ptr<platform::video::pixel_storage_pool_t> pixel_storage_pool() const = 0;
    // Throws when no frame can be made of the picture.
    virtual std::unique_ptr<decoded_frame_t>
    make_frame(pixel_buffer_guard_t image, const pts_interval_t& interval, my_rtsp::timing_t timing) = 0;
};

} // namespace korvane
