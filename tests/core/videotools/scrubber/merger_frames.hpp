#pragma once

// Decoded frames for the video stream merger's tests: a picture-less frame that carries only the
// times the merger reads, and the merger over it.

#include <chrono>
#include <memory>
#include <optional>

#include "videotools/my_rtsp/timing.hpp"
#include "videotools/scrubber/frames/video_stream_merger.hpp"

namespace merger_test {

struct test_texture_t {};

using merger_t = korvane::video_stream_merger_t<test_texture_t>;
using frame_t = merger_t::video_frame_t;
using system_time_t = my_rtsp::system_time_t;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// A fixed instant for the streams' times to start from.
inline const system_time_t epoch{std::chrono::seconds(1'700'000'000)};

inline system_time_t at(milliseconds offset) {
    return epoch + offset;
}

class test_frame_t : public korvane::generic_scrubber_frame_t<test_texture_t> {
public:
    explicit test_frame_t(my_rtsp::timing_t timing)
        : generic_scrubber_frame_t({0, 0, 90000}, std::move(timing)) {}
    korvane::generic_color_texture_info_t<test_texture_t> texture() override { return {}; }
};

// A frame of the absolute time, with an RTP time of the same instant at 90 kHz.
inline frame_t frame_at(std::optional<system_time_t> time) {
    my_rtsp::timing_t timing;
    timing.ntp_time = time;
    if (time) {
        const auto ticks = std::chrono::duration_cast<microseconds>(*time - epoch).count() * 9 / 100;
        timing.rtp_timestamp = my_rtsp::rtp_time_t(static_cast<unsigned>(ticks), 90000);
    }
    return std::make_shared<test_frame_t>(std::move(timing));
}

inline frame_t frame_at(milliseconds offset) {
    return frame_at(at(offset));
}

// The absolute time of a set's frame, in milliseconds from the epoch.
inline long long ms_of(const frame_t& frame) {
    return std::chrono::duration_cast<milliseconds>(*frame->absolute_time() - epoch).count();
}

inline long long us_of(system_time_t time) {
    return (time - epoch).count();
}

} // namespace merger_test
