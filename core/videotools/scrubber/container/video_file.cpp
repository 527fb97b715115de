/*
 * Turns the bytes of an MP4 segment into sample buffers a decoder can take, and steps through
 * them. Everything is prepared in the constructor: load() finds the video track, settles the codec
 * and format description, lists one timing per sample in decode order, then cuts the mdat payloads
 * into frames and pairs them with those timings by index. Timings, frames and key-frame indices
 * therefore share one decode-order numbering, and the read position is an index into it as well.
 * Seeking only moves that position, and next_frame() hands out the stored buffers.
 */
#include "videotools/scrubber/container/video_file.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>

#include <boost/format.hpp>

#include "utils/coded_error.hpp"
#include "utils/osx/check_err.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"
#include "videotools/scrubber/container/container_error.hpp"
#include "videotools/scrubber/container/mp4_file_info.hpp"

namespace korvane {

namespace media = platform::media;

bool video_file_t::has_keyframe_between(time_point_t, time_point_t) const {
    return false;
}

// Converts a frame's presentation time from the track's timescale to units of 1/90000 second: 512
// at timescale 12800 is 0.04 s, so 3600. The index is in decode order, as in _keyframe_indices.
time_point_t MP4File::presentation_ticks(std::size_t index) const {
    const auto& pts = _timings.at(index).presentation_time;
    return time_point_t(
        change_timebase<long long>(pts.value, 1, static_cast<std::uint32_t>(pts.timescale), 1, 90000));
}

bool MP4File::has_keyframe_between(time_point_t from, time_point_t to) const {
    return std::any_of(_keyframe_indices.begin(), _keyframe_indices.end(), [&](std::size_t index) {
        const auto at = presentation_ticks(index);
        // The interval is open at the start and closed at the end, so a key frame exactly at
        // `from` does not count while one exactly at `to` does.
        return from < at && at <= to;
    });
}

// MP4File keeps this default, so the list is empty for it too; its durations travel in the timing
// of the sample buffers.
std::vector<time_point_t> video_file_t::frame_durations() const {
    return {};
}

// Parsing runs inside the constructor, so a segment that cannot be played throws here and no
// half-loaded object is ever returned.
std::unique_ptr<video_file_t> video_file_t::load(schemas::segment_data_t bytes) {
    return std::make_unique<MP4File>(std::move(bytes));
}

sample_buffer_guard_t load_sample(std::size_t size, const std::function<void(char*)>& fill,
                                  const format_description_guard_t& description,
                                  const media::sample_timing_t& timing) {
    media::block_buffer_t* created = nullptr;
    checkErr(media::block_buffer_create_empty(&created), "block buffer creation");
    // The guard takes over before the next call that can throw, so a failure further down still
    // releases the block.
    const block_buffer_guard_t block(created, false);
    checkErr(media::block_buffer_append_memory_block(block.get(), size), "allocaing buffer data");
    char* destination = nullptr;
    checkErr(media::block_buffer_get_data_pointer(block.get(), 0, &destination), "getting buffer ptr");
    // The memory must exist before `fill` runs, and it is filled before the sample buffer is made
    // around it. `fill` has to write all `size` bytes, because nothing here initialises them.
    fill(destination);
    media::sample_buffer_t* sample = nullptr;
    checkErr(media::sample_buffer_create(block.get(), description.get(), timing, size, &sample),
             "sample buffer creation");
    return sample_buffer_guard_t(sample, false);
}

namespace {

// `sets` and `sizes` run in parallel: entry i of one belongs to entry i of the other. The pointers
// are borrowed, so the parameter sets must stay alive for the duration of the call.
format_description_guard_t make_description(media::video_codec_t codec,
                                            const std::vector<const std::uint8_t*>& sets,
                                            const std::vector<std::size_t>& sizes, int nal_length_size) {
    media::format_description_t* created = nullptr;
    const bool h264 = codec == media::video_codec_t::h264;
    checkErr(media::create_video_format_description(codec, sets.data(), sizes.data(), sets.size(),
                                                    nal_length_size, &created),
             h264 ? "creating h264 format description" : "creating h265 format description");
    TRACE2_FREE(h264 ? "sucessfully made h264 format description"
                     : "sucessfully made h265 format description");
    return format_description_guard_t(created, false);
}

format_description_guard_t make_description(media::video_codec_t codec,
                                            const std::vector<std::vector<char>>& parameter_sets,
                                            int nal_length_size) {
    // Pointers into the caller's vectors, cast because the platform call wants unsigned bytes; the
    // sets themselves are not copied.
    std::vector<const std::uint8_t*> sets;
    std::vector<std::size_t> sizes;
    for (const auto& set : parameter_sets) {
        sets.push_back(reinterpret_cast<const std::uint8_t*>(set.data()));
        sizes.push_back(set.size());
    }
    return make_description(codec, sets, sizes, nal_length_size);
}

bool is_parameter_set(const_raw_data_t unit, bool h265) {
    // Reads the first byte unconditionally, so the caller must have ruled out an empty unit.
    const std::uint8_t header = unit.data[0];
    if (h265) {
        // In H.265 the type is the six bits above the lowest one: 0x40, 0x42 and 0x44 give 32, 33
        // and 34, the VPS, SPS and PPS.
        const int type = (header >> 1) & 0x3F;
        return type >= 32 && type <= 34;
    }
    // In H.264 the type is the low five bits: 0x67 gives 7, an SPS, and 0x68 gives 8, a PPS.
    const int type = header & 0x1F;
    return type == 7 || type == 8;
}

// A picture decoding can start from: IDR in H.264, an intra random-access point in H.265.
bool is_random_access(const_raw_data_t unit, bool h265) {
    const std::uint8_t header = unit.data[0];
    if (h265) {
        // For example 0x26 shifts to 19, which lies in the range; in H.264 a first byte of 0x65
        // gives type 5. As above, the unit must not be empty.
        const int type = (header >> 1) & 0x3F;
        return type >= 16 && type <= 23;
    }
    return (header & 0x1F) == 5;
}

// All three times are plain 64-bit integers in the same timescale, so the compiler will not notice
// swapped arguments: duration comes first, then presentation, then decode time.
media::sample_timing_t timing_at(std::int64_t duration, std::int64_t pts, std::int64_t dts,
                                 std::int32_t timescale) {
    return {{duration, timescale}, {pts, timescale}, {dts, timescale}};
}

} // namespace

// Members are initialised in the order they are declared, so _bytes already holds the segment when
// _stream is set up over it; the declarations must keep that order. A null segment becomes an
// empty stream.
MP4File::MP4File(schemas::segment_data_t bytes)
    : _bytes(std::move(bytes)), _stream(_bytes ? _bytes->data() : nullptr, _bytes ? _bytes->size() : 0) {
    load();
}

// Used when the sets come from the avcC box. The SPS goes before the PPS, and pointers and lengths
// are listed in the same order.
format_description_guard_t MP4File::makeH264FormatDescription(const my_remux::mp4::NALUnit& sps,
                                                              const my_remux::mp4::NALUnit& pps,
                                                              int nal_length_size) const {
    return make_description(media::video_codec_t::h264, {sps.data(), pps.data()},
                            {sps.length(), pps.length()}, nal_length_size);
}

format_description_guard_t
MP4File::makeH264FormatDescription(const std::vector<std::vector<char>>& parameter_sets,
                                   int nal_length_size) const {
    return make_description(media::video_codec_t::h264, parameter_sets, nal_length_size);
}

format_description_guard_t
MP4File::makeH265FormatDescription(const std::vector<std::vector<char>>& parameter_sets,
                                   int nal_length_size) const {
    return make_description(media::video_codec_t::h265, parameter_sets, nal_length_size);
}

// Used for parameter sets gathered from the frames themselves; relies on _is_h265 and
// _nal_length_size having been settled from the track first.
format_description_guard_t
MP4File::makeFormatDescription(const std::vector<std::vector<char>>& parameter_sets) const {
    return _is_h265 ? makeH265FormatDescription(parameter_sets, _nal_length_size)
                    : makeH264FormatDescription(parameter_sets, _nal_length_size);
}

void MP4File::load() {
    mp4_file_info_t info = parse_mp4_file(_stream);
    if (info.tracks.empty())
        throw coded_error_t(container_error_t::no_media);
    // An audio track may come first.
    const mp4_file_info_t::media_info_t* video = info.track_with_handler("vide");
    if (!video)
        throw coded_error_t(container_error_t::no_media, "no media found: no video track among " +
                                                             std::to_string(info.tracks.size()) + " tracks");
    const mp4_file_info_t::media_info_t& track = *video;

    // A description made here comes from the track's header. When the header lacks the parameter
    // sets, _format_description stays empty and read_frames builds it from sets found in the
    // frames.
    if (track.avcC_header && track.avcC_header->sps && track.avcC_header->pps) {
        _nal_length_size = static_cast<int>(track.avcC_header->nal_length_size);
        _format_description =
            makeH264FormatDescription(*track.avcC_header->sps, *track.avcC_header->pps, _nal_length_size);
    } else if (track.has_hev1 || track.has_hvc1) {
        _is_h265 = true;
        if (track.hvcC_header) {
            _nal_length_size = static_cast<int>(track.hvcC_header->nal_length_size);
            if (!track.hvcC_header->parameter_sets.empty()) {
                std::vector<const std::uint8_t*> sets;
                std::vector<std::size_t> sizes;
                for (const auto& set : track.hvcC_header->parameter_sets) {
                    sets.push_back(set.data());
                    sizes.push_back(set.length());
                }
                _format_description =
                    make_description(media::video_codec_t::h265, sets, sizes, _nal_length_size);
            }
        }
    }

    // Timing, in the track's timescale, with decode times from 0.
    const std::uint32_t timescale = track.mdhd.timescale;
    // Media times carry a signed 32-bit timescale, so a larger value would turn negative in the
    // cast below, and zero would leave the times without a unit.
    if (timescale == 0 || timescale > 0x7FFFFFFFu)
        throw coded_error_t(container_error_t::malformed_segment,
                            "malformed segment: mdhd timescale " + std::to_string(timescale));
    const auto scale = static_cast<std::int32_t>(timescale);
    // The decode time of the next sample, carried on from the sample table into the fragments.
    std::int64_t running = 0;
    for (std::size_t i = 0; i < track.decode_deltas.size(); ++i) {
        const std::int64_t delta = track.decode_deltas[i];
        // Samples beyond the end of the composition offsets are presented at their decode time.
        const std::int64_t offset = i < track.composition_offsets.size() ? track.composition_offsets[i] : 0;
        _timings.push_back(timing_at(delta, running + offset, running, scale));
        TRACE2(boost::format("frame duration %s/%s offset %s/%s") % delta % timescale % running % timescale);
        running += delta;
    }
    // A fragment's decode time says where it starts, whatever its predecessors' durations add up
    // to; times stay relative to the first fragment's.
    std::optional<std::int64_t> decode_time_base;
    for (const auto& fragment : info.fragments) {
        for (const auto& traf : fragment.moof.trafs) {
            const auto& tfhd = traf.tfhd;
            // Skips other tracks, such as audio, whose samples would otherwise shift the
            // numbering. Without a known track id all of them are taken.
            if (track.track_id && tfhd.track_id != *track.track_id)
                continue;
            // The first decode time seen fixes the base so that `running` does not change. With
            // 3000 ticks already counted and a decode time of 900000, the base is 897000 and
            // `running` stays 3000; a later 990000 then sets it to 93000, even if the samples
            // between add up to less. A traf without a decode time simply continues from its
            // predecessor.
            if (traf.base_media_decode_time) {
                // The cap at half the signed range leaves room to add offsets and durations
                // without overflow.
                const auto decode_time = static_cast<std::int64_t>(std::min<std::uint64_t>(
                    *traf.base_media_decode_time, std::numeric_limits<std::int64_t>::max() / 2));
                if (!decode_time_base)
                    decode_time_base = decode_time - running;
                running = decode_time - *decode_time_base;
            }
            TRACE2(boost::format("traf default size %s duration %s") %
                   optional_text(tfhd.default_sample_size) % optional_text(tfhd.default_sample_duration));
            for (const auto& trun : traf.truns) {
                for (const auto& sample : trun.samples) {
                    // The sample's own duration wins over the fragment's default. With neither,
                    // the decode times of all later samples would be unknown, hence the throw.
                    const auto duration = sample.duration ? sample.duration : tfhd.default_sample_duration;
                    if (!duration)
                        throw coded_error_t(container_error_t::malformed_segment,
                                            "no duration for fragment sample");
                    // The cast makes the offset signed: the bits 0xFFFFFF9C mean -100, a frame
                    // presented before its decode time.
                    const std::int64_t offset =
                        sample.composition_time_offset
                            ? static_cast<std::int32_t>(*sample.composition_time_offset)
                            : 0;
                    _timings.push_back(timing_at(*duration, running + offset, running, scale));
                    TRACE2(boost::format(
                               "sample size %s duration %s frame pts %s dts %s duration %s/%s offset %s/%s") %
                           optional_text(sample.size) % optional_text(sample.duration) % (running + offset) %
                           running % *duration % timescale % running % timescale);
                    running += *duration;
                }
            }
        }
    }

    // The first frame in decode order presents at 0; each frame lasts until the next one in
    // presentation order, the last keeps its own duration.
    if (!_timings.empty()) {
        // Taken by value before the loop, which sets the front element itself to 0. Frames
        // presented before the first decoded one end up with negative times.
        const std::int64_t first = _timings.front().presentation_time.value;
        for (auto& timing : _timings)
            timing.presentation_time.value -= first;
        // Sorts indices rather than _timings, which must stay in decode order because frames are
        // matched to them by index. The stable sort keeps frames with equal times in decode order,
        // and the earlier of them gets duration 0.
        std::vector<std::size_t> order(_timings.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return _timings[a].presentation_time.value < _timings[b].presentation_time.value;
        });
        // With presentation times 0, 300, 100 and durations of 100, the order is 0, 2, 1: frame 0
        // lasts 100, frame 2 lasts 200 and frame 1, the last shown, keeps its 100.
        for (std::size_t k = 0; k + 1 < order.size(); ++k)
            _timings[order[k]].duration.value =
                _timings[order[k + 1]].presentation_time.value - _timings[order[k]].presentation_time.value;
    }

    // Frames, read in place from the segment's bytes.
    const auto read_frames = [&](const std::vector<const_raw_data_t>& views, std::size_t i) {
        TRACE2(boost::format("n_vlc: %s") % i);
        for (const const_raw_data_t& view : views) {
            bool key = false;
            for (const const_raw_data_t& unit :
                 split_length_prefixed_nalus(view, static_cast<std::size_t>(_nal_length_size))) {
                if (unit.size > 0 && is_parameter_set(unit, _is_h265))
                    _parameter_sets.emplace_back(unit.data, unit.data + unit.size);
                key = key || (unit.size > 0 && is_random_access(unit, _is_h265));
            }
            // Kept so that a seek decodes from the key frame before it, not from the segment's start.
            if (key)
                _keyframe_indices.push_back(i);
            // Waits until the whole frame is scanned, so that all the parameter sets it carries
            // are included, and comes before load_sample, which needs the description. Once one
            // exists, later sets do not replace it.
            if (!_format_description && !_parameter_sets.empty())
                _format_description = makeFormatDescription(_parameter_sets);
            // The frame's bytes are copied into the sample buffer, which therefore does not point
            // into the segment.
            _frames.push_back(load_sample(
                view.size, [&](char* destination) { std::memcpy(destination, view.data, view.size); },
                _format_description, _timings.at(i)));
            ++i;
        }
        return i;
    };
    const auto payload = [&](const my_remux::mp4::MP4Atom& mdat) {
        return const_raw_data_t{reinterpret_cast<const std::uint8_t*>(_bytes->data()) + mdat.offset,
                                static_cast<std::size_t>(mdat.size)};
    };
    std::size_t index = 0;
    std::vector<const_raw_data_t> views;
    if (info.mdat) {
        get_mp4_sample_ranges(payload(*info.mdat), info.mdat->offset, track, views);
        index = read_frames(views, index);
    }
    for (auto& fragment : info.fragments) {
        if (!fragment.mdat)
            continue;
        // get_mp4_sample_ranges appends, so views left from the previous mdat would be loaded as
        // frames a second time.
        views.clear();
        get_mp4_sample_ranges(payload(*fragment.mdat), fragment.mdat->offset, fragment, track.track_id,
                              views);
        index = read_frames(views, index);
    }
    TRACE2(boost::format("num frames: %s\n") % _frames.size());
}

format_description_guard_t MP4File::get_format_description() {
    return _format_description;
}

void MP4File::goto_start() {
    _position = 0;
}

// Indices were stored in decode order, so the last match wins. With key frames 0, 30 and 60 at 0,
// 90000 and 180000, a time of 100000 selects 30 and 180000 selects 60. With no key frame at or
// before `t`, reading starts at the first frame.
void MP4File::goto_keyframe_before(time_point_t t) {
    _position = 0;
    for (const std::size_t index : _keyframe_indices)
        if (presentation_ticks(index) <= t)
            _position = index;
}

sample_buffer_guard_t MP4File::next_frame() {
    // The position advances even past the end, so further calls keep returning empty until one of
    // the goto methods resets it.
    const std::size_t position = _position++;
    if (position < _frames.size())
        return _frames[position];
    TRACE2("ran out");
    return {};
}

std::vector<time_point_t> MP4File::frame_times() const {
    std::vector<time_point_t> times;
    times.reserve(_timings.size());
    for (const auto& timing : _timings)
        times.emplace_back(change_timebase<long long>(
            timing.presentation_time.value, 1, static_cast<std::uint32_t>(timing.presentation_time.timescale),
            1, 90000));
    // Timings are in decode order, so sorting is needed, and a place in the result is not a frame
    // index: times 0, 300, 100 come back as 0, 100, 300. Values from keyframe_indices() must not
    // be used to look up entries here.
    std::sort(times.begin(), times.end());
    return times;
}

const std::vector<std::size_t>& MP4File::keyframe_indices() const {
    return _keyframe_indices;
}

} // namespace korvane
