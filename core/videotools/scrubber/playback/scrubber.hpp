#pragma once

// One recorded camera stream as decoded frames on playlist time: which segment is current,
// whether reaching a time needs a jump back or only decoding forward, the move to the next
// segment, and healing of the holes between consecutive frames. Files and the decoder are the
// backend's business.

#include <cstddef>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "schemas/segment_provider.hpp"
#include "utils/fixed_point.hpp"
#include "utils/frame_interval.hpp"
#include "videotools/scrubber/decode/core_video_decoder.hpp"
#include "videotools/scrubber/frames/color_texture_info.hpp"
#include "videotools/scrubber/frames/scrubber_frame.hpp"
#include "videotools/scrubber/playback/seek_error.hpp"
#include "videotools/scrubber/playback/seek_info.hpp"

namespace korvane {

// Empty means success.
using fetch_outcome_t = std::optional<seek_error_t>;

// Segment-local times (0 at the segment's start) except for `local_seek_info`.
template <class texture_reference_t> class scrubber_impl_t {
public:
    // The next frame of the current segment; nothing when it has no more.
    virtual maybe_frame_ptr_t<texture_reference_t> decode() = 0;
    // Makes the segment current, positioned at its start.
    virtual fetch_outcome_t fetch_segment(std::size_t index) = 0;
    virtual bool has_segment() const = 0;
    virtual bool segment_has_keyframe_between(time_point_t from, time_point_t to) = 0;
    virtual void goto_keyframe_before(time_point_t t) = 0;
    virtual std::vector<time_point_t> frame_durations() const = 0;
    // Playlist times: the frames around t, at least n to each side where the neighbours allow.
    virtual std::optional<seek_info_t> local_seek_info(time_point_t t, std::size_t n) const = 0;
    virtual ~scrubber_impl_t() = default;
};

// Throws std::runtime_error for a selector other than the platform decoder. The backend keeps
// the reference to the provider.
template <class texture_reference_t>
std::unique_ptr<scrubber_impl_t<texture_reference_t>>
make_scrubber_impl(segment_provider_t& provider, decoder_config_t config,
                   const frame_context_t<texture_reference_t>& context);

// Called from one thread at a time; neither copied nor moved (the backend refers to the provider
// member).
template <class texture_reference_t> class Scrubber {
public:
    using frame_ptr = frame_ptr_t<texture_reference_t>;
    using next_outcome_t = std::variant<frame_ptr, seek_error_t>;

    Scrubber(segment_provider_t provider, decoder_config_t config,
             const frame_context_t<texture_reference_t>& context);
    Scrubber(const Scrubber&) = delete;
    Scrubber& operator=(const Scrubber&) = delete;
    ~Scrubber();

    // Readies decoding so that it reaches t.
    fetch_outcome_t prepare_segment_for_time(time_point_t t);
    // The next frame in presentation order on playlist time, healed, across segment ends.
    next_outcome_t next();
    // The next frame of the current segment on playlist time, not healed; empty at its end.
    // Throws std::runtime_error without a current segment.
    frame_ptr decode_frame();
    std::optional<seek_info_t> local_seek_info(time_point_t t, std::size_t n) const;

    fetch_outcome_t prepare_segment(std::size_t index);
    bool need_rewind_for_time(time_point_t t);
    // Where the current segment ends on playlist time; nothing without one.
    std::optional<time_point_t> current_segment_end() const {
        if (!_current_segment)
            return std::nullopt;
        return _current_segment->end_time;
    }

private:
    void handle_output_frame(const frame_interval_t& interval);
    void repositioned();

    std::optional<frame_interval_t> _last_frame_interval;
    std::optional<segment_provider_t::metadata_t> _current_segment;
    segment_provider_t _segment_provider;
    // Where the last frame of this run ended; nothing before the first frame after a reposition,
    // so that a jump is not healed over.
    std::optional<time_point_t> _last_output_end;
    std::unique_ptr<scrubber_impl_t<texture_reference_t>> _impl;
};

extern template class Scrubber<VkDescriptorImageInfo>;

} // namespace korvane
