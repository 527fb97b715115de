#pragma once

// Audio converters to interleaved 32-bit float: one decoding a compressed stream packet by
// packet, one converting PCM of any sample type and layout.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/audio_toolbox/audio_buffer_list.hpp"
#include "platform/audio_toolbox/audio_file_stream.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace platform {

// Readable bytes that must follow every packet handed to the decoder, which reads ahead.
constexpr std::size_t packet_padding = 64;

// A compressed packet as the input callback hands it over, followed by `packet_padding` zero
// bytes; valid until the next call.
struct packet_view_t {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

class decoding_converter_t {
public:
    // Throws std::runtime_error when the stream cannot be decoded here.
    explicit decoding_converter_t(const audio_stream_format_t& format);
    ~decoding_converter_t();
    decoding_converter_t(const decoding_converter_t&) = delete;
    decoding_converter_t& operator=(const decoding_converter_t&) = delete;

    // Fills up to `frames` frames of `out` (format's channels, interleaved), asking `next` for
    // packets until done or it has none; returns the frames written. A packet the decoder finds
    // corrupt is skipped; other decoder failures throw.
    std::size_t fill(float* out, std::size_t frames,
                     const std::function<std::optional<packet_view_t>()>& next);

private:
    void drain_frame();
    void release();

    audio_stream_format_t _format;
    AVCodecContext* _codec = nullptr;
    AVFrame* _frame = nullptr;
    AVPacket* _packet = nullptr;
    SwrContext* _resampler = nullptr;
    int _in_format = -1;
    int _in_rate = 0;
    int _in_channels = 0;
    // Converted frames not handed out yet, from `_held_offset` on.
    std::vector<float> _held;
    std::size_t _held_offset = 0;
};

// PCM sample types the converter reads, by their size and kind.
enum class pcm_type_t { uint8, int16, int24, int32, int64, float32, float64 };

struct pcm_format_t {
    pcm_type_t type = pcm_type_t::float32;
    bool interleaved = true;
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
};

class pcm_converter_t {
public:
    // Throws std::runtime_error for a layout it cannot read.
    explicit pcm_converter_t(const pcm_format_t& input);
    ~pcm_converter_t();
    pcm_converter_t(const pcm_converter_t&) = delete;
    pcm_converter_t& operator=(const pcm_converter_t&) = delete;

    // Converts `frames` frames of the input list into interleaved float at `out`. Allocates only
    // for 24-bit input, which is widened first.
    void convert(const AudioBufferList& input, std::size_t frames, float* out);

private:
    pcm_format_t _input;
    SwrContext* _resampler = nullptr;
    std::vector<std::int32_t> _widened;
};

} // namespace platform
