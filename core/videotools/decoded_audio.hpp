#pragma once

// Decoded PCM audio: a format, the frames it covers and the sample bytes, one buffer when
// interleaved, one per channel otherwise.

#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio_toolbox/audio_buffer_list.hpp"
#include "utils/pts_interval.hpp"

namespace korvane {

class decoded_audio_t {
public:
    enum class value_type_t : std::uint32_t {
        uint8 = 0,
        int16 = 1,
        int24 = 2,
        int32 = 3,
        int64 = 4,
        float32 = 5,
        float64 = 6
    };

    struct format_t {
        value_type_t value_type = value_type_t::float32;
        bool interleaved = true;
        std::uint64_t num_channels = 0;
        float sample_rate = 0;

        std::size_t bytes_per_frame() const;
        std::size_t num_buffers() const;
        friend bool operator==(const format_t&, const format_t&) = default;
    };

    using buffer_t = std::vector<std::uint8_t>;

    struct buffer_list_deleter_t {
        void operator()(AudioBufferList* list) const { std::free(list); }
    };
    using buffer_list_t = std::unique_ptr<AudioBufferList, buffer_list_deleter_t>;

    // Empty audio at `start`; the last argument is not used.
    decoded_audio_t(const format_t& format, std::int64_t start, std::int32_t unused);
    explicit decoded_audio_t(const format_t& format);
    // Silence over the interval.
    decoded_audio_t(const format_t& format, const pts_interval_t& interval);
    decoded_audio_t(const format_t& format, const pts_interval_t& interval, std::vector<buffer_t> data);

    const format_t& format() const { return _format; }
    const pts_interval_t& interval() const { return _interval; }
    const std::vector<buffer_t>& data() const { return _data; }
    std::vector<buffer_t>& data() { return _data; }

    // n samples of silence: zero bytes, 0x80 for unsigned bytes.
    static buffer_t make_silent_data(value_type_t type, std::size_t n);
    static std::size_t sample_size(value_type_t type);

    // Logs what is wrong, never throws.
    bool is_valid() const;

    decoded_audio_t subrange(const pts_interval_t& requested) const;
    decoded_audio_t head(std::int64_t n) const;
    decoded_audio_t tail(std::int64_t n) const;
    // Throws std::runtime_error for a block that does not start at this one's end, or of
    // another layout; nothing changes then.
    void append(const decoded_audio_t& other);

    // Frames [offset, offset + count) clamped to the audio, described in place: valid while this
    // audio lives unchanged.
    buffer_list_t audio_buffer_list(std::int64_t offset,
                                    std::optional<std::int64_t> count = std::nullopt) const;
    // The same into a list with room for `num_buffers()` entries, without allocating.
    void describe_buffers(AudioBufferList& list, std::int64_t offset,
                          std::optional<std::int64_t> count) const;

private:
    void assert_valid() const;

    format_t _format;
    pts_interval_t _interval;
    std::vector<buffer_t> _data;
};

std::ostream& operator<<(std::ostream& out, decoded_audio_t::value_type_t type);
std::ostream& operator<<(std::ostream& out, const decoded_audio_t::format_t& format);

} // namespace korvane
