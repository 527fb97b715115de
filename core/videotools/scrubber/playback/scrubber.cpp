/*
 * Turns a time on the playlist into decoded frames by joining a segment provider, which knows
 * where segments lie, with a backend that fetches and decodes them. A caller positions with
 * prepare_segment_for_time and then pulls frames with next or decode_frame; both need
 * _current_segment, which a successful fetch sets. The backend decodes in times counted from the
 * segment's start, so that start is subtracted on the way in and added on the way out.
 * _last_frame_interval decides whether to rewind, and _last_output_end how far next stretches a
 * frame back.
 */
#include "videotools/scrubber/playback/scrubber.hpp"

#include <stdexcept>

#include <boost/format.hpp>

#include "utils/log.hpp"
#include "utils/trace.hpp"
#include "videotools/scrubber/playback/core_video_scrubber_impl.hpp"

namespace korvane {

namespace {

// A number, or "-" for none.
std::string describe(const std::optional<std::size_t>& index) {
    return index ? std::to_string(*index) : "-";
}

} // namespace

template <class texture_reference_t>
std::unique_ptr<scrubber_impl_t<texture_reference_t>>
make_scrubber_impl(segment_provider_t& provider, decoder_config_t config,
                   const frame_context_t<texture_reference_t>& context) {
    if (config.selector != 0)
        throw std::runtime_error("no scrubber implementation available");
    return std::make_unique<core_video_scrubber_impl_t<texture_reference_t>>(provider, config, context);
}

// The backend gets a reference to the member _segment_provider, not to the parameter, which has
// been moved from by then. That works because the member is declared, and so initialized, before
// _impl.
template <class texture_reference_t>
Scrubber<texture_reference_t>::Scrubber(segment_provider_t provider, decoder_config_t config,
                                        const frame_context_t<texture_reference_t>& context)
    : _segment_provider(std::move(provider)),
      _impl(make_scrubber_impl<texture_reference_t>(_segment_provider, config, context)) {
    TRACE2(boost::format("construct _impl(%x)") % static_cast<const void*>(_impl.get()));
}

// The backend goes first: its loader thread uses the provider.
template <class texture_reference_t> Scrubber<texture_reference_t>::~Scrubber() {
    _impl.reset();
}

// Forgets both memories after a jump. Without an interval need_rewind_for_time answers true, so
// preparing twice without decoding in between repeats the jump; without an output end next leaves
// its first frame unstretched.
template <class texture_reference_t> void Scrubber<texture_reference_t>::repositioned() {
    _last_frame_interval.reset();
    _last_output_end.reset();
}

template <class texture_reference_t>
fetch_outcome_t Scrubber<texture_reference_t>::prepare_segment_for_time(time_point_t t) {
    if (_current_segment && _current_segment->start_time <= t && t < _current_segment->end_time) {
        TRACE2(boost::format("time %f current file: %s-%s") % t.seconds() % _current_segment->start_time %
               _current_segment->end_time);
        if (need_rewind_for_time(t)) {
            TRACE2("rewinding");
            _impl->goto_keyframe_before(t - _current_segment->start_time);
            repositioned();
        } else {
            TRACE2("not rewinding");
        }
        return std::nullopt;
    }
    if (const auto index = _segment_provider.index_for_time(t)) {
        TRACE2(boost::format("time %f load") % t.seconds());
        if (const auto error = prepare_segment(*index))
            return error;
        _impl->goto_keyframe_before(t - _current_segment->start_time);
        repositioned();
        return std::nullopt;
    }
    const auto offset = _segment_provider.offset();
    const auto duration = _segment_provider.duration();
    if (offset <= t && t < offset + duration) {
        log_message(
            boost::format(
                "unknown error in Scrubber::prepare_segment_for_time time %s/%s segment %s lookup %s") %
            t % duration % _current_segment % describe(_segment_provider.index_for_time(t)));
        return seek_error_t::unknown;
    }
    // A live stream may still get the segment, hence a different answer than for a finished one.
    // Times before the offset end up here too.
    if (_segment_provider.is_live()) {
        TRACE2(boost::format("time %f out of range offset %s duration %s") % t.seconds() % offset % duration);
        return seek_error_t::segment_missing;
    }
    TRACE2(boost::format("time %f out of stream offset %s duration %s") % t.seconds() % offset % duration);
    return seek_error_t::end_of_stream;
}

template <class texture_reference_t>
bool Scrubber<texture_reference_t>::need_rewind_for_time(time_point_t t) {
    if (!_current_segment) {
        TRACE2("no segment");
        return false;
    }
    if (!_last_frame_interval) {
        TRACE2("no interval");
        return true;
    }
    TRACE2(boost::format("last interval %s") % *_last_frame_interval);
    const auto end = _last_frame_interval->end_time();
    // Frames come out in order, so a time before the last frame's end is reached by going back,
    // even when that very frame holds it.
    if (end > t)
        return true;
    // Jumping ahead pays when a keyframe lies between the last frame's end and t: for a segment
    // starting at 10 s, a last end of 12 s and t = 15 s, the backend is asked about 2 s to 5 s.
    // Without one, decoding simply continues.
    const auto start = _current_segment->start_time;
    return _impl->segment_has_keyframe_between(end - start, t - start);
}

template <class texture_reference_t>
fetch_outcome_t Scrubber<texture_reference_t>::prepare_segment(std::size_t index) {
    TRACE2(boost::format("index %i") % index);
    if (index >= _segment_provider.count()) {
        TRACE2("out of range");
        return _segment_provider.is_live() ? seek_error_t::segment_missing : seek_error_t::end_of_stream;
    }
    const auto metadata = _segment_provider.metadata(index);
    if (metadata.is_broken) {
        TRACE2("broken");
        return seek_error_t::segment_broken;
    }
    TRACE2(boost::format("fetching %s") % metadata);
    if (const auto error = _impl->fetch_segment(metadata.index)) {
        TRACE2(boost::format("fetch error %s") % enum_name(*error));
        return error;
    }
    // Set after the fetch has succeeded, so a failure leaves the previous segment's metadata, and
    // next will ask for the same index again.
    _current_segment = metadata;
    return std::nullopt;
}

// Both the frame itself and _last_frame_interval get playlist time: a frame 2 s into a segment
// starting at 10 s is given the start 12 s. An empty result leaves _last_frame_interval as it was.
template <class texture_reference_t>
typename Scrubber<texture_reference_t>::frame_ptr Scrubber<texture_reference_t>::decode_frame() {
    TRACE2_SCOPE_EXCEPTIONS({
        if (!_current_segment || !_impl->has_segment()) {
            TRACE2("no segment");
            throw std::runtime_error("no segment to decode");
        }
        auto decoded = _impl->decode();
        if (!decoded || !*decoded) {
            TRACE2("got no frame from impl");
            return frame_ptr();
        }
        frame_ptr frame = std::move(*decoded);
        auto& interval = frame->mapped_interval();
        interval.start += _current_segment->start_time;
        _last_frame_interval = interval;
        TRACE2(boost::format("decoded %s") % interval);
        return frame;
    });
}

template <class texture_reference_t>
typename Scrubber<texture_reference_t>::next_outcome_t Scrubber<texture_reference_t>::next() {
    TRACE2("");
    if (!_current_segment || !_impl->has_segment())
        return seek_error_t::session_uninitialized;
    frame_ptr frame = decode_frame();
    // An empty frame means the segment is used up. The loop also passes over segments that yield
    // no frame, until one does or prepare_segment reports an error.
    while (!frame) {
        if (const auto error = prepare_segment(_current_segment->index + 1))
            return *error;
        // The old interval belongs to the segment just left. _last_output_end stays, so a hole
        // across the segment boundary is healed as well.
        _last_frame_interval.reset();
        frame = decode_frame();
    }
    auto& interval = frame->mapped_interval();
    const auto& raw = frame->segment_interval();
    TRACE2(boost::format("raw pts: %d + %d, interval: %f to %f") % raw.pts % raw.duration %
           interval.start.seconds() % interval.end_time().seconds());
    // A hole after the previous frame of this run is covered by stretching this frame back.
    if (_last_output_end && interval.start > *_last_output_end) {
        // The end stays put: after an output end of 10.04 s, a frame at 10.08 s lasting 0.04 s
        // becomes one at 10.04 s lasting 0.08 s, still ending at 10.12 s. The duration has to grow
        // before start is overwritten.
        interval.duration += interval.start - *_last_output_end;
        interval.start = *_last_output_end;
    }
    TRACE2(boost::format("healed pts: %d + %d, interval: %f to %f") % raw.pts % raw.duration %
           interval.start.seconds() % interval.end_time().seconds());
    handle_output_frame(interval);
    TRACE2("done!");
    return frame;
}

template <class texture_reference_t>
void Scrubber<texture_reference_t>::handle_output_frame(const frame_interval_t& interval) {
    TRACE2(boost::format("frame %f-%f") % interval.start.seconds() % interval.end_time().seconds());
    _last_output_end = interval.end_time();
}

template <class texture_reference_t>
std::optional<seek_info_t> Scrubber<texture_reference_t>::local_seek_info(time_point_t t,
                                                                          std::size_t n) const {
    return _impl->local_seek_info(t, n);
}

template std::unique_ptr<scrubber_impl_t<VkDescriptorImageInfo>>
make_scrubber_impl<VkDescriptorImageInfo>(segment_provider_t&, decoder_config_t,
                                          const frame_context_t<VkDescriptorImageInfo>&);
template class Scrubber<VkDescriptorImageInfo>;

} // namespace korvane
