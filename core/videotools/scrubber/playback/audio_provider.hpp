#pragma once

// The decoded audio of one recorded audio stream by playback position: seek to a time, then
// advance by steps of 90 kHz ticks; each step gives the audio covering it, trimmed frame-exactly
// at the seek position, in the provider's time axis counted in sample frames, with broken
// segments replaced by silence. A feeder thread reads the segments and feeds a fresh decoder
// after every seek.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "schemas/segment_provider.hpp"
#include "utils/fixed_point.hpp"
#include "videotools/decoded_audio.hpp"
#include "videotools/scrubber/playback/segment_stream.hpp"

namespace korvane {

class audio_provider_impl_t;

class audio_provider_t {
public:
    // With `relative`, block starts count from the seek position.
    audio_provider_t(segment_provider_t provider, bool relative);
    ~audio_provider_t();
    audio_provider_t(const audio_provider_t&) = delete;
    audio_provider_t& operator=(const audio_provider_t&) = delete;

    // Moves to t; a stopped provider stays stopped (its seek only records the position).
    void seek_to(time_point_t t);
    // Ends a stop and seeks to t: for the owner, once no thread of its own reads the provider.
    void start(time_point_t t);
    // Nothing while no audio is at hand (before the stream starts, at its end, or after about
    // 100 ms without decoded audio). Throws std::runtime_error before the first seek.
    std::optional<decoded_audio_t> advance_by(time_point_t delta);
    // True once the stream has ended and its audio is all handed out, or after `stop`.
    bool is_eos() const { return _eos.load(); }
    bool is_buffering(time_point_t t, time_point_t d) const;
    // From any thread; ends a feeder that waits for a missing segment. Holds until `start`.
    void stop();

private:
    struct first_audio_t {
        std::int32_t timescale;
        decoded_audio_t::format_t format;
    };

    // Restarts the feeder and decoder at t unless stopped (false then); the caller holds
    // `_control`.
    bool restart_feeder(time_point_t t);
    void seek_locked(time_point_t t);
    std::optional<decoded_audio_t> decode(std::optional<std::int64_t> expected_start);
    void begin_after_seek();
    std::optional<decoded_audio_t> consume(std::int64_t n);
    void note_first_audio(const decoded_audio_t& audio);

    // Serialises seeks, stops and the restart after a broken segment: a stop landing inside a
    // seek would otherwise be undone by the seek's new feeder.
    std::mutex _control;
    std::atomic<bool> _stopped{false};
    time_point_t _offset;
    segment_stream_t _stream;
    std::optional<time_point_t> _position;
    std::optional<time_point_t> _seek_position;
    std::optional<decoded_audio_t> _current_segment_audio;
    std::optional<first_audio_t> _first_audio;
    bool _relative;
    std::atomic<bool> _eos{false};
    // A broken segment was skipped before any audio was known: the first block after the seek
    // may start after the position, the gap becoming silence.
    bool _skipped_broken = false;
    // The last decode skipped a broken segment and restarted decoding after it.
    bool _restarted = false;
    std::unique_ptr<audio_provider_impl_t> _impl;
};

} // namespace korvane
