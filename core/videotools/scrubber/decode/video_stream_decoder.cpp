/*
 * Queues encoded frames from the receiving side and turns them into samples that the decoder
 * pulls. push decides what enters the queue and marks the first frame after an overflow;
 * read_frame takes frames out, refreshes the format description from their parameter sets and
 * repacks their slices with length prefixes. The description lives on between frames, so slices
 * that arrive without parameter sets use the latest one. Shutting down the queue is what ends a
 * waiting read.
 */
#include "videotools/scrubber/decode/video_stream_decoder.hpp"

#include <chrono>
#include <cstring>
#include <vector>

#include "utils/osx/check_err.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace media = platform::media;

namespace {

constexpr std::size_t start_code_size = 4;

// The denominator is narrowed to 32 bits, so it must fit a signed 32-bit integer.
media::media_time_t media_time(const pts_t& time) {
    return {static_cast<std::int64_t>(time.value), static_cast<std::int32_t>(time.denominator)};
}

} // namespace

// The start code and the length that replaces it are both four bytes, so a unit's size carries
// over unchanged. The filter must stay the same as in write_length_prefixed_slices, which writes
// into a buffer of this size without a bounds check.
std::size_t length_prefixed_slices_size(const my_rtsp::raw_media_frame_t& frame) {
    std::size_t size = 0;
    for (const auto& unit : frame.nal_units)
        if (unit.size() > start_code_size && frame.nalu_is_vcl(unit))
            size += unit.size();
    return size;
}

void write_length_prefixed_slices(const my_rtsp::raw_media_frame_t& frame, char* out) {
    for (const auto& unit : frame.nal_units) {
        if (unit.size() <= start_code_size || !frame.nalu_is_vcl(unit))
            continue;
        const auto length = static_cast<std::uint32_t>(unit.size() - start_code_size);
        // The length leaves out the start code and goes out highest byte first: a unit of 265
        // bytes has length 261 and the prefix 0, 0, 1, 5.
        const unsigned char prefix[] = {
            static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
        std::memcpy(out, prefix, start_code_size);
        std::memcpy(out + start_code_size, unit.data() + start_code_size, length);
        out += unit.size();
    }
}

core_video_stream_parser_t::core_video_stream_parser_t(std::size_t capacity)
    : _capacity(capacity), _queue(capacity) {}

// The two flags carry state from one push to the next. They are cleared only once a frame is
// queued, so a failed push leaves the discontinuity mark for a later frame.
bool core_video_stream_parser_t::push(my_rtsp::raw_media_frame_t frame, bool block) {
    bool queued = false;
    if (block) {
        queued = _queue.push({std::move(frame), _discontinuity}, std::nullopt, false);
    } else {
        const bool key_frame = frame.is_iframe(false);
        if (_wait_for_iframe && !key_frame)
            return false;
        // With a capacity of 3 and three frames waiting, a further non-key frame empties the queue
        // and is itself dropped, since the frames it may depend on are gone. Later ones return at
        // the check above until a key frame comes, which is queued with the discontinuity mark. A
        // key frame that meets the full queue is queued at once.
        if (_queue.size() >= _capacity) {
            TRACE2("decoder queue overflow");
            _queue.clear();
            _discontinuity = true;
            _wait_for_iframe = !key_frame;
            if (!key_frame)
                return false;
        }
        queued = _queue.push({std::move(frame), _discontinuity}, std::chrono::microseconds(0), false);
    }
    if (!queued)
        return false;
    _wait_for_iframe = false;
    _discontinuity = false;
    return true;
}

std::optional<encoded_frame_t> core_video_stream_parser_t::read_frame() {
    for (;;) {
        auto entry = _queue.pop(std::nullopt);
        // An empty result means the end of the stream, which is why unusable frames are skipped by
        // looping and not by returning nothing.
        if (!entry)
            return std::nullopt;
        auto& frame = entry->frame;
        // The scan comes before the description is tested, so that a frame bringing the first
        // parameter sets can be decoded itself.
        scan_for_parameters(frame);
        if (!_format_description)
            continue;
        // Units without a picture slice or a presentation time give the decoder nothing to show.
        const std::size_t size = length_prefixed_slices_size(frame);
        if (size == 0 || !frame.timing.pts)
            continue;
        media::sample_timing_t timing;
        timing.duration = media_time(frame.duration);
        timing.presentation_time = media_time(*frame.timing.pts);
        timing.decode_time = timing.presentation_time;
        // The writer reads the frame by reference, so the frame's timing is moved out only after
        // the sample is made.
        auto sample = load_sample(
            size, [&frame](char* out) { write_length_prefixed_slices(frame, out); }, _format_description,
            timing);
        return encoded_frame_t{std::move(frame.timing), std::move(sample), entry->discontinuity};
    }
}

void core_video_stream_parser_t::scan_for_parameters(const my_rtsp::raw_media_frame_t& frame) {
    using codec_t = my_rtsp::raw_media_frame_t::codec_t;
    if (frame.codec != codec_t::h264 && frame.codec != codec_t::h265)
        return;
    // A frame with an incomplete group of sets leaves the earlier description in place.
    if (!frame.has_all_parameter_sets())
        return;
    std::vector<const std::uint8_t*> sets;
    std::vector<std::size_t> sizes;
    const std::size_t prefix = frame.nalu_prefix().size();
    for (const auto& unit : frame.nal_units)
        if (unit.size() > prefix && frame.nalu_is_parameter_set(unit)) {
            // The pointers refer into the frame's own units past their prefix, so the frame must
            // stay unchanged until the description is created.
            sets.push_back(unit.data() + prefix);
            sizes.push_back(unit.size() - prefix);
        }
    const bool h264 = frame.codec == codec_t::h264;
    media::format_description_t* created = nullptr;
    checkErr(
        media::create_video_format_description(h264 ? media::video_codec_t::h264 : media::video_codec_t::h265,
                                               sets.data(), sizes.data(), sets.size(), 4, &created),
        h264 ? "creating h264 format description" : "creating h265 format description");
    _format_description = format_description_guard_t(created, false);
}

void core_video_stream_parser_t::shutdown() {
    _queue.shutdown();
}

// The decoder's callback reads from _parser through this. _parser is declared first, so it is
// built before the decoder and destroyed after it; swapping the two members would break that.
core_video_stream_decoder_t::core_video_stream_decoder_t(std::shared_ptr<frame_maker_t> frame_maker,
                                                         decoder_config_t config, std::size_t capacity)
    : _parser(capacity), _decoder([this] { return _parser.read_frame(); }, config, std::move(frame_maker)) {}

void core_video_stream_decoder_t::shutdown() {
    _parser.shutdown();
}

// The medium is ignored, because the format description is built from parameter sets inside the
// frames.
void core_video_stream_decoder_t::push(const my_rtsp::sdp_t::medium_t&) {}

bool core_video_stream_decoder_t::push(my_rtsp::raw_media_frame_t frame, bool block) {
    return _parser.push(std::move(frame), block);
}

maybe_decoded_frame_ptr_t core_video_stream_decoder_t::decode() {
    return _decoder.decode();
}

std::unique_ptr<video_stream_decoder_t> make_video_stream_decoder(std::shared_ptr<frame_maker_t> frame_maker,
                                                                  decoder_config_t config,
                                                                  std::size_t capacity) {
    return std::make_unique<core_video_stream_decoder_t>(std::move(frame_maker), config, capacity);
}

} // namespace korvane
