#pragma once

// Plays decoded audio blocks pulled from the caller, converted to interleaved float, at a
// playback rate that changes the tempo and keeps the pitch.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "videotools/decoded_audio.hpp"

namespace platform {
class pcm_converter_t;
}

namespace korvane {

class audio_output_t {
public:
    // Nothing, or a block of length 0: no audio at this moment.
    using callback_t = std::function<std::optional<decoded_audio_t>()>;

    virtual void start(const decoded_audio_t::format_t& format, callback_t pull, float rate) = 0;
    virtual bool started() const = 0;
    virtual void stop() = 0;
    virtual ~audio_output_t() = default;
};

std::unique_ptr<audio_output_t> make_audio_output();

// Fills interleaved float buffers from pulled blocks of one format, keeping what a buffer leaves
// of the last block for the next.
class audio_buffer_filler_t {
public:
    audio_buffer_filler_t();
    ~audio_buffer_filler_t();
    audio_buffer_filler_t(const audio_buffer_filler_t&) = delete;
    audio_buffer_filler_t& operator=(const audio_buffer_filler_t&) = delete;

    // Makes a new converter for the format. Throws std::runtime_error for one it cannot read.
    void prepare(const decoded_audio_t::format_t& format);
    // Up to `frames` frames at `out`, pulling while blocks run out; returns the frames written.
    // A failing pull or conversion is logged and ends the fill with the frames written so far.
    std::size_t fill(float* out, std::size_t frames, const audio_output_t::callback_t& pull);

    // The frames of the last pulled block not played yet.
    std::int64_t pending_frames() const { return _current ? _current->interval().duration - _played : 0; }
    std::int64_t pending_start() const { return _current ? _current->interval().pts + _played : 0; }

private:
    std::optional<decoded_audio_t::format_t> _format;
    std::unique_ptr<platform::pcm_converter_t> _converter;
    std::optional<decoded_audio_t> _current;
    // Frames of the current block already played: it is read in place, not cut.
    std::int64_t _played = 0;
    // Room for the input list of the current block, made once per format.
    decoded_audio_t::buffer_list_t _input_list;
};

} // namespace korvane
