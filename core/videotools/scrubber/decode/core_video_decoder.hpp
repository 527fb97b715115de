#pragma once

// Decodes encoded H.264 or H.265 access units, pulled one at a time from a source, into frames in
// presentation order, made by the frame maker as each picture is decoded.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/video_toolbox/decompression_session.hpp"
#include "utils/coded_error.hpp"
#include "videotools/my_rtsp/timing.hpp"
#include "videotools/scrubber/container/media_guards.hpp"
#include "videotools/scrubber/decode/decode_error.hpp"
#include "videotools/scrubber/decode/decoded_frame.hpp"
#include "videotools/scrubber/decode/reorder_buffer.hpp"

namespace korvane {

// Per-stream settings passed from the players down to the decoders; the decoders read none.
struct decoder_config_t {
    std::uint64_t selector = 0; // zero: the platform decoder
    std::uint64_t prefetch_size = 0;
    std::uint64_t frames_after = 0;
    std::uint64_t frames_before = 0;
};

// One access unit in a sample buffer, with the timing that its decoded frame carries.
template <class sample_owner_t> struct timed_encoded_video_frame_t {
    my_rtsp::timing_t timing;
    sample_owner_t sample;
    // Drop the frames waiting for reordering before this one.
    bool discontinuity = false;
};

using encoded_frame_t = timed_encoded_video_frame_t<sample_buffer_guard_t>;

// decode_error_t::session_uninitialized as an exception of its own, for catch sites by type.
class session_uninitialized_t : public coded_error_t {
public:
    session_uninitialized_t() : coded_error_t(decode_error_t::session_uninitialized) {}
};

using decompression_session_guard_t =
    CFGuard<platform::media::ref_traits_t<platform::video::decompression_session_t>>;

// Neither copied nor moved; called from one thread at a time.
class core_video_decoder_t {
public:
    using source_t = std::function<std::optional<encoded_frame_t>()>;
    using reorder_t = reorder_buffer_t<decoded_frame_t>;

    core_video_decoder_t(source_t source, decoder_config_t config,
                         std::shared_ptr<frame_maker_t> frame_maker);
    core_video_decoder_t(const core_video_decoder_t&) = delete;
    core_video_decoder_t& operator=(const core_video_decoder_t&) = delete;
    ~core_video_decoder_t();

    // The next frame in presentation order; none when the source is dry and nothing is buffered.
    maybe_decoded_frame_ptr_t decode();
    // Drops buffered frames and the pictures the session still holds.
    void flush();
    // Drops the session; the next sample needs its format description.
    void reset();
    // Keeps the session when it accepts the format, otherwise makes one.
    void prepare(platform::media::format_description_t* description);

    const std::optional<frame_size_t>& frame_size() const { return _frame_size; }
    const platform::video::session_statistics_t* statistics() const;
    const std::shared_ptr<frame_maker_t>& frame_maker() const { return _frame_maker; }

private:
    friend struct decoder_callback_t;
    bool decode_internal();
    void drain();

    source_t _source;
    reorder_t _reorder_buffer;
    // Timing by presentation time of units whose pictures are still inside the session.
    // By presentation time; equal times (a muxer's fault) stay apart, the earliest submitted first.
    std::multimap<std::int64_t, my_rtsp::timing_t> _timings;
    decompression_session_guard_t _session;
    std::shared_ptr<frame_maker_t> _frame_maker;
    std::optional<frame_size_t> _frame_size;
};

} // namespace korvane
