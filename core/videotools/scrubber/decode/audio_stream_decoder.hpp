#pragma once

// Decodes a compressed audio byte stream, pushed as raw media frames on one thread, into blocks
// of interleaved float of a requested length on another. The stream type is found from the
// bytes; blocks count frames from the first decoded frame, so consecutive blocks are contiguous.

#include <chrono>
#include <memory>
#include <optional>

#include "videotools/decoded_audio.hpp"
#include "videotools/my_rtsp/raw_media_frame.hpp"
#include "videotools/my_rtsp/sdp.hpp"

namespace korvane {

using absolute_time_t = my_rtsp::system_time_t;
using absolute_duration_t = std::chrono::microseconds;

class audio_stream_decoder_t {
public:
    // No more input will come: what is queued still decodes.
    virtual void shutdown() = 0;
    virtual void done() { shutdown(); }
    virtual void push(const my_rtsp::sdp_t::medium_t& medium) = 0;
    // False once stopped. Parse failures throw.
    virtual bool push(const my_rtsp::raw_media_frame_t& frame, bool unused) = 0;
    virtual void start(std::optional<absolute_time_t> start_time) = 0;
    // Discards what is queued; every later call answers nothing.
    virtual void stop() = 0;
    // Waits until the format is known or the decoder stops.
    virtual std::optional<decoded_audio_t::format_t> get_format() = 0;
    virtual std::optional<decoded_audio_t::format_t> try_get_format() = 0;
    // Up to the duration's frames of what is queued; nothing when none.
    virtual std::optional<decoded_audio_t> decode(absolute_duration_t duration) = 0;
    // Everything from the first frame's time up to the time point, at most what is queued.
    virtual std::optional<decoded_audio_t> decode(absolute_time_t until) = 0;
    virtual ~audio_stream_decoder_t() = default;
};

std::unique_ptr<audio_stream_decoder_t> make_audio_stream_decoder();

} // namespace korvane
