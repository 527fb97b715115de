/*
 * Gives decoded video frames from a recording's segments. A loader working in the background
 * fetches and parses segments around the one asked for; `fetch_segment` makes one of them the
 * current file, and the decoder then pulls that file's samples through `next_sample`. A fetch must
 * succeed before decoding yields anything, and moving within the file or to another one flushes
 * the decoder. The seek index is built from segments already loaded, without asking for new ones.
 */
#include "videotools/scrubber/playback/core_video_scrubber_impl.hpp"

#include <algorithm>

#include <boost/format.hpp>

#include "utils/trace.hpp"
#include "videotools/scrubber/frames/core_video_texture_cache.hpp"

namespace korvane {

// A request matches a stored entry when the indices are equal. The loader and the decoder call
// back into this object, so it must stay at its address while they live.
template <class texture_reference_t>
core_video_scrubber_impl_t<texture_reference_t>::core_video_scrubber_impl_t(segment_provider_t& provider,
                                                                            decoder_config_t config,
                                                                            const my_frame_context_t& context)
    : _segment_provider(provider),
      _segment_loader([](std::size_t argument, std::size_t key) { return argument == key; },
                      [this](const std::size_t& index, typename loader_t::producer_context_t producer) {
                          load_around(index, producer);
                      },
                      cached_segments),
      _decoder([this] { return next_sample(); }, config, core_video_texture_cache_t::make(context, true)) {}

// The loader's worker may still be loading: stop it before the file and the provider go.
template <class texture_reference_t>
core_video_scrubber_impl_t<texture_reference_t>::~core_video_scrubber_impl_t() {
    _segment_loader.send_quit();
}

// Tries the requested segment, then the next, then the previous, and stops at the first
// `load_entry` that returns true. For index 4 that is 4, 5, 3; the bounds tests skip a neighbour
// past either end and keep the unsigned index from wrapping below 0.
template <class texture_reference_t>
void core_video_scrubber_impl_t<texture_reference_t>::load_around(
    std::size_t index, typename loader_t::producer_context_t context) {
    if (load_entry(index, context))
        return;
    if (index + 1 < _segment_provider.count() && load_entry(index + 1, context))
        return;
    if (index > 0)
        load_entry(index - 1, context);
}

// False when the file is already held, which sends `load_around` on to a neighbour; otherwise the
// answer of `consume` after a load, whether that gave a file or a failure.
template <class texture_reference_t>
bool core_video_scrubber_impl_t<texture_reference_t>::load_entry(
    std::size_t index, const typename loader_t::producer_context_t& context) {
    // A failure is no answer to keep: the segment may have arrived since.
    if (context.has_arg(index, [](const loaded_t& value) {
            const auto* file = std::get_if<std::shared_ptr<video_file_t>>(&value);
            return file != nullptr && *file != nullptr;
        }))
        return false;
    auto value = wrap_exception([&]() -> loaded_t {
        auto result = _segment_provider.load(index);
        if (const auto* failure = std::get_if<schemas::segment_failure_mode_t>(&result)) {
            TRACE2(boost::format("failed %s: %s") % index % enum_name(*failure));
            return *failure;
        }
        auto bytes = std::get<schemas::segment_data_t>(std::move(result));
        // A gap, or a file gone from its store: nothing that could be parsed will come.
        if (!bytes) {
            TRACE2(boost::format("failed %s: %s") % index % "no bytes");
            return schemas::segment_failure_mode_t::broken;
        }
        TRACE2(boost::format("loading %s") % index);
        std::shared_ptr<video_file_t> file = video_file_t::load(std::move(bytes));
        TRACE2(boost::format("loaded %s") % index);
        return file;
    });
    return context.consume({index, std::move(value)});
}

// The decoder's source of samples. Answers nothing without a file and at the file's end; it
// doesn't go on to the next segment, which takes a new `fetch_segment`.
template <class texture_reference_t>
std::optional<encoded_frame_t> core_video_scrubber_impl_t<texture_reference_t>::next_sample() {
    if (!_current_file)
        return std::nullopt;
    auto sample = _current_file->next_frame();
    if (!sample)
        return std::nullopt;
    // The frame keeps only the presentation time; the decoder reads the rest from the sample.
    const auto& presentation = sample.get()->timing().presentation_time;
    my_rtsp::timing_t timing;
    // Copied out before the sample is moved into the frame.
    timing.pts = pts_t(presentation.value, presentation.timescale);
    return encoded_frame_t{timing, std::move(sample), false};
}

// Goes on from where the last fetch, keyframe jump or decode left the current file.
template <class texture_reference_t>
maybe_frame_ptr_t<texture_reference_t> core_video_scrubber_impl_t<texture_reference_t>::decode() {
    return textured_frame<texture_reference_t>(_decoder.decode());
}

// A request that another thread's overtook is asked again: each run stores its own segment first,
// so the next one answers it.
template <class texture_reference_t>
auto core_video_scrubber_impl_t<texture_reference_t>::load_segment(std::size_t index) -> loaded_t {
    while (true) {
        try {
            return _segment_loader(index);
        } catch (const request_superseded_error&) {
            // During shutdown the exception is passed on; asking again would keep this thread in
            // the loop.
            if (_segment_loader.quitting())
                throw;
            TRACE2(boost::format("segment %s superseded, asking again") % index);
        }
    }
}

// An empty result means success. On failure `_current_file` still holds the file of an earlier
// fetch, if there was one, so `has_segment` alone doesn't tell whether the last fetch worked.
template <class texture_reference_t>
fetch_outcome_t core_video_scrubber_impl_t<texture_reference_t>::fetch_segment(std::size_t index) {
    _decoder.flush();
    const loaded_t loaded = load_segment(index);
    if (const auto* file = std::get_if<std::shared_ptr<video_file_t>>(&loaded)) {
        _current_file = *file;
        // The loader may hand back a file that was read partway before, so it is rewound.
        _current_file->goto_start();
        TRACE2(boost::format("segment %i -> %x") % index % static_cast<const void*>(_current_file.get()));
        return std::nullopt;
    }
    switch (std::get<schemas::segment_failure_mode_t>(loaded)) {
    case schemas::segment_failure_mode_t::broken:
        return seek_error_t::segment_broken;
    case schemas::segment_failure_mode_t::not_loaded_yet:
        break;
    }
    return seek_error_t::segment_missing;
}

template <class texture_reference_t>
bool core_video_scrubber_impl_t<texture_reference_t>::has_segment() const {
    return _current_file != nullptr;
}

template <class texture_reference_t>
bool core_video_scrubber_impl_t<texture_reference_t>::segment_has_keyframe_between(time_point_t from,
                                                                                   time_point_t to) {
    return _current_file && _current_file->has_keyframe_between(from, to);
}

// The file moves first, then the decoder is flushed, so the next decode starts with the keyframe's
// sample. The flush happens without a file too.
template <class texture_reference_t>
void core_video_scrubber_impl_t<texture_reference_t>::goto_keyframe_before(time_point_t t) {
    if (_current_file)
        _current_file->goto_keyframe_before(t);
    _decoder.flush();
}

template <class texture_reference_t>
std::vector<time_point_t> core_video_scrubber_impl_t<texture_reference_t>::frame_durations() const {
    if (!_current_file)
        return {};
    return _current_file->frame_durations();
}

// Looks at what the loader holds. Null stands for an entry not held as well as for a stored
// failure.
template <class texture_reference_t>
std::shared_ptr<video_file_t>
core_video_scrubber_impl_t<texture_reference_t>::loaded_file(std::size_t index) const {
    // None too when a fetch on another thread overtook the request: the index is built later.
    const auto loaded = _segment_loader.try_get(index);
    if (!loaded)
        return nullptr;
    if (const auto* file = std::get_if<std::shared_ptr<video_file_t>>(&*loaded))
        return *file;
    return nullptr;
}

// Collects the frame times around t, aiming at n frames on either side, from the segment holding t
// and, where that is too short, its neighbours. Nothing when no segment covers t or its file isn't
// loaded; a neighbour that isn't loaded is left out.
template <class texture_reference_t>
std::optional<seek_info_t>
core_video_scrubber_impl_t<texture_reference_t>::local_seek_info(time_point_t t, std::size_t n) const {
    const auto index = _segment_provider.index_for_time(t);
    if (!index)
        return std::nullopt;
    const auto metadata = _segment_provider.metadata(*index);
    const auto file = loaded_file(*index);
    if (!file)
        return std::nullopt;
    const auto times = file->frame_times();
    const auto local = t - metadata.start_time;
    // The frame at or before t; -1 when t is before the segment's first frame, which then needs
    // the previous segment's frames.
    const std::ptrdiff_t position = std::upper_bound(times.begin(), times.end(), local) - times.begin() - 1;
    // Signed, so that a position of -1 compares as less than it.
    const auto wanted = std::ptrdiff_t(n);
    seek_info_t info;
    if (position<wanted&& * index> 0)
        if (const auto previous = loaded_file(*index - 1))
            info.add_frames(previous->frame_times(), _segment_provider.metadata(*index - 1).start_time);
    // Segments are added in time order: previous, this one, following. File times are relative to
    // the segment, hence the start time with each.
    info.add_frames(times, metadata.start_time);
    if (std::ptrdiff_t(times.size()) - position < wanted && *index + 1 < _segment_provider.count())
        if (const auto following = loaded_file(*index + 1))
            info.add_frames(following->frame_times(), _segment_provider.metadata(*index + 1).start_time);
    return info;
}

// The member templates are defined in this source file, so a texture type used elsewhere needs its
// instantiation here to link.
template class core_video_scrubber_impl_t<VkDescriptorImageInfo>;

} // namespace korvane
