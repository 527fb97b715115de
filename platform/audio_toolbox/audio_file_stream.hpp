#pragma once

// Parses a compressed audio byte stream pushed in arbitrary chunks: finds the stream type by its
// frame headers (ADTS AAC or MPEG audio, an ID3v2 tag before them skipped), reports the format
// once and every whole frame as one packet.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct AVCodecParserContext;
struct AVCodecContext;

namespace platform {

enum class audio_codec_t { aac, mpeg_audio };

struct audio_stream_format_t {
    audio_codec_t codec = audio_codec_t::aac;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
};

class audio_file_stream_t {
public:
    using format_callback_t = std::function<void(const audio_stream_format_t&)>;
    using packet_callback_t = std::function<void(const std::uint8_t* data, std::size_t size)>;

    audio_file_stream_t(format_callback_t on_format, packet_callback_t on_packet);
    ~audio_file_stream_t();
    audio_file_stream_t(const audio_file_stream_t&) = delete;
    audio_file_stream_t& operator=(const audio_file_stream_t&) = delete;

    // The callbacks run inside this call. Throws what they throw.
    void parse(const std::uint8_t* data, std::size_t size);

    const std::optional<audio_stream_format_t>& format() const { return _format; }

private:
    void detect();
    void feed(const std::uint8_t* data, std::size_t size);

    format_callback_t _on_format;
    packet_callback_t _on_packet;
    std::optional<audio_stream_format_t> _format;
    // Bytes held while the stream type is not known yet.
    std::vector<std::uint8_t> _pending;
    std::size_t _skip = 0;
    std::vector<std::uint8_t> _padded;
    AVCodecParserContext* _parser = nullptr;
    AVCodecContext* _context = nullptr;
};

// The format an ADTS or MPEG audio frame header at `p` (at least 4 bytes) gives; with the
// frame's length in bytes when known from the header.
std::optional<audio_stream_format_t> read_frame_header(const std::uint8_t* p, std::size_t available,
                                                       std::size_t* frame_length = nullptr);

} // namespace platform
