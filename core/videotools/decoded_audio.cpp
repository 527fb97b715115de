/*
 * Holds blocks of decoded PCM and cuts, joins, silences and describes them for converters that
 * take an AudioBufferList. One rule ties the three fields together: the buffer count follows from
 * the format, and each buffer's size is the interval's duration times the bytes per frame. The
 * constructors and append end in assert_valid, which checks that rule. head and tail are thin
 * wrappers over subrange, which copies bytes into a new block, while audio_buffer_list and
 * describe_buffers only point into the existing buffers.
 */
#include "videotools/decoded_audio.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include <boost/format.hpp>

#include "utils/contracts.hpp"
#include "utils/fixed_point.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace {

// Least common multiple by Euclid's algorithm, the smallest scale in which both inputs tick on
// whole numbers. For 48000 and 44100 the remainders run 3900, 1200, 300, 0, so the divisor is 300
// and the result 44100 * 160 = 7056000.
std::uint32_t common_timescale(std::uint32_t a, std::uint32_t b) {
    // A zero scale would end in a division by zero below.
    require_hard(a != 0 && b != 0, "audio timescales must be positive");
    if (a == b)
        return a;
    std::uint32_t x = a, y = b;
    while (y != 0) {
        const std::uint32_t r = x % y;
        x = y;
        y = r;
    }
    // x divides a without remainder, so dividing first loses nothing and keeps the intermediate
    // value small.
    return b * (a / x);
}

// Converts a tick count between two scales; equal scales return the value untouched, with no
// rounding involved.
std::int64_t rescale(std::int64_t value, std::uint32_t from, std::uint32_t to) {
    return from == to ? value : change_timebase<std::int64_t>(value, 1, from, 1, to);
}

} // namespace

std::size_t decoded_audio_t::sample_size(value_type_t type) {
    switch (type) {
    case value_type_t::uint8:
        return 1;
    case value_type_t::int16:
        return 2;
    // 24-bit samples are packed, with no padding byte to fill up to four.
    case value_type_t::int24:
        return 3;
    case value_type_t::int32:
    case value_type_t::float32:
        return 4;
    case value_type_t::int64:
    case value_type_t::float64:
        return 8;
    }
    // Reached only by a value outside the enumerators. make_silent_data relies on this 0 to refuse
    // such a type.
    return 0;
}

// Counts the bytes of one frame within one buffer, not across all of them. Stereo int16 gives 4
// when interleaved, but 2 when each channel has its own buffer, so the same offset arithmetic
// works for both layouts.
std::size_t decoded_audio_t::format_t::bytes_per_frame() const {
    const std::size_t size = sample_size(value_type);
    return interleaved ? size * static_cast<std::size_t>(num_channels) : size;
}

std::size_t decoded_audio_t::format_t::num_buffers() const {
    return interleaved ? 1 : static_cast<std::size_t>(num_channels);
}

// The buffers are created empty but in the full number for the format, so append can add to them
// by index. The sample rate becomes the timescale with its fraction cut off.
decoded_audio_t::decoded_audio_t(const format_t& format, std::int64_t start, std::int32_t)
    : _format(format), _interval{start, 0, static_cast<std::int32_t>(format.sample_rate)},
      _data(format.num_buffers()) {
    assert_valid();
}

decoded_audio_t::decoded_audio_t(const format_t& format) : decoded_audio_t(format, 0, 0) {}

decoded_audio_t::decoded_audio_t(const format_t& format, const pts_interval_t& interval)
    : _format(format), _interval(interval) {
    // A negative duration counts as no samples here, which keeps the cast from producing a huge
    // allocation. The interval itself stays negative, and is_valid then rejects it for a block
    // that has a buffer.
    const auto length = static_cast<std::size_t>(std::max<std::int64_t>(interval.duration, 0));
    // make_silent_data counts samples, not frames: 480 stereo frames need 960 samples in one
    // interleaved buffer, or 480 in each of two separate ones.
    if (format.interleaved)
        _data.push_back(
            make_silent_data(format.value_type, static_cast<std::size_t>(format.num_channels) * length));
    else
        _data.assign(format.num_buffers(), make_silent_data(format.value_type, length));
    assert_valid();
}

// The buffers have to match the format and interval already; nothing is padded or trimmed to fit.
decoded_audio_t::decoded_audio_t(const format_t& format, const pts_interval_t& interval,
                                 std::vector<buffer_t> data)
    : _format(format), _interval(interval), _data(std::move(data)) {
    assert_valid();
}

decoded_audio_t::buffer_t decoded_audio_t::make_silent_data(value_type_t type, std::size_t n) {
    const std::size_t size = sample_size(type);
    require_hard(size != 0, "make_silent_data: unknown sample type");
    // Unsigned bytes are silent at their midpoint.
    return buffer_t(n * size, type == value_type_t::uint8 ? std::uint8_t{0x80} : std::uint8_t{0});
}

// The buffer count is checked before the sizes, and the first mismatch found is logged and ends
// the check. A block of 1024 interleaved stereo float32 frames must hold one buffer of 1024 * 8 =
// 8192 bytes.
bool decoded_audio_t::is_valid() const {
    if (_data.size() != _format.num_buffers()) {
        log_message(boost::format("num buffers mismatch format: %s expected: %s data: %s") % _format %
                    _format.num_buffers() % _data.size());
        return false;
    }
    // A negative duration wraps to a huge number in this cast, which is why the loop tests the
    // sign as well as the size.
    const std::size_t expected = static_cast<std::size_t>(_interval.duration) * _format.bytes_per_frame();
    for (const auto& buffer : _data) {
        if (_interval.duration < 0 || buffer.size() != expected) {
            log_message(boost::format(
                            "buffer size mismatch format: %s expected: %s (duration: %s bpf: %s) data: %s") %
                        _format % expected % _interval.duration % _format.bytes_per_frame() % buffer.size());
            return false;
        }
    }
    return true;
}

void decoded_audio_t::assert_valid() const {
    require_hard(is_valid(), "decoded audio does not match its format");
}

// Intersects the request with this block and copies the bytes of the overlap. A 48000 Hz block
// from 0 to 48000, asked for pts 1 and duration 1 in timescale 2, compares 24000 to 48000 with its
// own bounds and yields its second half.
decoded_audio_t decoded_audio_t::subrange(const pts_interval_t& requested) const {
    const std::uint32_t own_scale = static_cast<std::uint32_t>(_interval.timescale);
    const std::uint32_t scale = common_timescale(static_cast<std::uint32_t>(requested.timescale), own_scale);
    const std::int64_t own_start = rescale(_interval.pts, own_scale, scale);
    const std::int64_t own_end = rescale(_interval.pts + _interval.duration, own_scale, scale);
    const std::uint32_t requested_scale = static_cast<std::uint32_t>(requested.timescale);
    const std::int64_t requested_start = rescale(requested.pts, requested_scale, scale);
    const std::int64_t requested_end = rescale(requested.pts + requested.duration, requested_scale, scale);

    const std::int64_t start = std::max(own_start, requested_start);
    const std::int64_t end = std::min(own_end, requested_end);
    // Intervals that don't meet give an end before the start, which counts as empty.
    const std::int64_t length = std::max<std::int64_t>(end - start, 0);
    const pts_interval_t result{start, length, static_cast<std::int32_t>(scale)};
    // An empty result keeps the requested start, not the one clamped to this block, and still has
    // the number of buffers its format asks for.
    if (length == 0)
        return decoded_audio_t(_format, pts_interval_t{requested_start, 0, static_cast<std::int32_t>(scale)});

    // Bytes count own frames: the result's bounds in the own timescale.
    const std::int64_t first = rescale(start, scale, own_scale) - _interval.pts;
    const std::int64_t frames = rescale(end, scale, own_scale) - _interval.pts - first;
    // One offset serves all buffers, because bytes_per_frame counts within a single buffer. Frame
    // 100 of interleaved stereo int16 starts at byte 400.
    const std::size_t offset = static_cast<std::size_t>(first) * _format.bytes_per_frame();
    const std::size_t bytes = static_cast<std::size_t>(frames) * _format.bytes_per_frame();
    std::vector<buffer_t> data;
    data.reserve(_data.size());
    for (const auto& buffer : _data) {
        // Has to come before the iterator arithmetic, since forming an iterator past the buffer's
        // end is already undefined.
        require_hard(offset + bytes <= buffer.size(), "offset + length <= buffer.size()");
        const auto begin = buffer.begin() + static_cast<std::ptrdiff_t>(offset);
        data.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(bytes));
    }
    TRACE2(boost::format("subrange %s of %s -> %s offset %s length %s buffers: %s") % requested % _interval %
           result % offset % bytes % _format.num_buffers());
    return decoded_audio_t(_format, result, std::move(data));
}

// Because subrange clamps, an n above the duration gives the whole block and an n of zero or less
// an empty one.
decoded_audio_t decoded_audio_t::head(std::int64_t n) const {
    return subrange({_interval.pts, n, _interval.timescale});
}

// Drops the first n frames and keeps the rest, so n is not the length of the result: 1000 frames
// with n = 300 leave 700, starting at pts + 300. An n past the end gives an empty block.
decoded_audio_t decoded_audio_t::tail(std::int64_t n) const {
    return subrange({_interval.pts + n, _interval.duration - n, _interval.timescale});
}

void decoded_audio_t::append(const decoded_audio_t& other) {
    if (_data.size() != other._data.size() || _format.value_type != other._format.value_type ||
        _format.interleaved != other._format.interleaved ||
        _format.num_channels != other._format.num_channels)
        throw std::runtime_error(
            str(boost::format("appending audio of another format: %s to %s") % other._format % _format));
    const std::int64_t end = _interval.pts + _interval.duration;
    if (end != other._interval.pts)
        throw std::runtime_error(
            str(boost::format("appending audio not aligned end: %s start: %s") % end % other._interval.pts));
    // Channel i is added to channel i; interleaved audio has just the one buffer.
    for (std::size_t i = 0; i < _data.size(); ++i)
        _data[i].insert(_data[i].end(), other._data[i].begin(), other._data[i].end());
    // The duration has to grow together with the bytes, or the check below fails.
    _interval.duration += other._interval.duration;
    assert_valid();
}

decoded_audio_t::buffer_list_t decoded_audio_t::audio_buffer_list(std::int64_t offset,
                                                                  std::optional<std::int64_t> count) const {
    const std::size_t buffers = _format.num_buffers();
    // AudioBufferList declares its trailing array with a single entry, so the size is worked out
    // from the array's offset plus the entries really needed, with at least one.
    const std::size_t size =
        offsetof(AudioBufferList, mBuffers) + std::max<std::size_t>(buffers, 1) * sizeof(AudioBuffer);
    // Must come from the malloc family, because the deleter releases it with std::free.
    buffer_list_t list(static_cast<AudioBufferList*>(std::calloc(1, size)));
    if (!list)
        throw std::bad_alloc();
    describe_buffers(*list, offset, count);
    return list;
}

void decoded_audio_t::describe_buffers(AudioBufferList& list, std::int64_t offset,
                                       std::optional<std::int64_t> count) const {
    const std::int64_t length = _interval.duration;
    // Without a count the range runs to the end. For 1000 frames, offset 900 and count 300 stop at
    // 1000, leaving 100 frames.
    const std::int64_t end = count ? std::min(offset + *count, length) : length;
    // An offset past the end is pulled back to it, so the entries describe zero bytes instead of a
    // negative length.
    const std::int64_t first = std::min(offset, end);
    const std::size_t buffers = _format.num_buffers();
    list.mNumberBuffers = static_cast<std::uint32_t>(buffers);
    const std::size_t bpf = _format.bytes_per_frame();
    for (std::size_t i = 0; i < buffers; ++i) {
        AudioBuffer& entry = list.mBuffers[i];
        // An interleaved entry carries all channels; otherwise there is one entry for each
        // channel.
        entry.mNumberChannels = _format.interleaved ? static_cast<std::uint32_t>(_format.num_channels) : 1u;
        entry.mDataByteSize = static_cast<std::uint32_t>(static_cast<std::size_t>(end - first) * bpf);
        // Read-only use: the converter reads the input lists it is given.
        entry.mData = const_cast<std::uint8_t*>(_data[i].data()) + static_cast<std::size_t>(first) * bpf;
    }
}

std::ostream& operator<<(std::ostream& out, decoded_audio_t::value_type_t type) {
    using v = decoded_audio_t::value_type_t;
    switch (type) {
    case v::uint8:
        return out << "uint8";
    case v::int16:
        return out << "int16";
    case v::int24:
        return out << "int24";
    case v::int32:
        return out << "int32";
    case v::int64:
        return out << "int64";
    case v::float32:
        return out << "float32";
    case v::float64:
        return out << "float64";
    }
    // A value without a name is printed as its number, so log lines about a bad format stay
    // readable.
    return out << static_cast<std::uint32_t>(type);
}

std::ostream& operator<<(std::ostream& out, const decoded_audio_t::format_t& format) {
    return out << format.value_type << (format.interleaved ? " interleaved " : " non-interleaved ")
               << format.num_channels << " channels " << format.sample_rate << " Hz ";
}

} // namespace korvane
