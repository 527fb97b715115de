#pragma once

// What the live player asks of its live multi-camera decoder, so that tests can script one.
// `wrap` gives the core's decoder this shape.

#include "videotools/scrubber/sensors/live_stream_decoder.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class LiveDecoder {
public:
    using core_t = korvane::live_stream_decoder_t;
    using frame_t = core_t::frame_t;
    using system_time_t = my_rtsp::system_time_t;
    using stream_timing_t = core_t::stream_timing_t;
    using health_t = core_t::health_t;

    virtual ~LiveDecoder() = default;

    virtual std::size_t numVideoStreams() const = 0;
    virtual const korvane::schemas::view_t& view() const = 0;
    // The merger's last target time.
    virtual std::optional<system_time_t> lastTime() const = 0;
    virtual std::optional<system_time_t> streamHead() const = 0;
    // From the refresh's thread only.
    virtual std::optional<frame_t> nextFrame(std::chrono::microseconds step, bool block,
                                             std::chrono::microseconds offset) = 0;
    // The streams' timings and the issue counts together, into the caller's snapshot, reused
    // from one refresh to the next.
    virtual void health(health_t& into) const = 0;
    // Joins the decoder's threads; a second call does nothing.
    virtual void stop() = 0;

    static std::shared_ptr<LiveDecoder> wrap(std::shared_ptr<core_t> decoder);
};
