/*
 * Finds the first believable AAC or MPEG audio frame in a pushed byte stream, then lets an FFmpeg
 * parser cut the stream into packets. Until a format is known, parse() collects bytes in _pending
 * and detect() scans them with read_frame_header(), keeping its place in _skip between calls. Once
 * a frame is accepted, detect() sets up the parser, reports the format and passes the remaining
 * bytes to feed(). Later chunks go straight to feed(), so the format callback comes before the
 * first packet.
 */
#include "platform/audio_toolbox/audio_file_stream.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace platform {

namespace {

// Indexed by the header's four-bit rate field; 13 to 15 have no entry and must be rejected before
// the lookup.
constexpr std::uint32_t aac_rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                         22050, 16000, 12000, 11025, 8000,  7350};

// Kilobits per second by version (1, 2 and 2.5 share the second table) and layer.
constexpr std::uint16_t mpeg_bitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
// Version 1 rates; version 2 halves them and 2.5 quarters them, so 44100 becomes 22050 or 11025.
constexpr std::uint32_t mpeg_rates[3] = {44100, 48000, 32000};

// Enough bytes before a frame to hold any tag or junk we wait through.
constexpr std::size_t max_pending = 1 << 20;

} // namespace

std::optional<audio_stream_format_t> read_frame_header(const std::uint8_t* p, std::size_t available,
                                                       std::size_t* frame_length) {
    if (available < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const unsigned layer_bits = (p[1] >> 1) & 3;
    // Layer bits of 0 are reserved in MPEG audio, which is what tells ADTS apart under the same
    // sync bits.
    if ((p[1] & 0xF0) == 0xF0 && layer_bits == 0) {
        // ADTS: needs 7 bytes; the profile is the object type minus one.
        if (available < 7)
            return std::nullopt;
        const unsigned rate_index = (p[2] >> 2) & 0xF;
        const unsigned channels = ((p[2] & 1u) << 2) | (p[3] >> 6);
        // Thirteen bits spread over three bytes, counting the header itself: with the low bits of
        // p[3] at 0, p[4] = 0x2E and p[5] = 0x7F, the length is 46 * 8 + 3 = 371.
        const std::size_t length = ((p[3] & 3u) << 11) | (std::size_t{p[4]} << 3) | (p[5] >> 5);
        if (rate_index >= 13 || channels == 0 || length < 7)
            return std::nullopt;
        if (frame_length)
            *frame_length = length;
        return audio_stream_format_t{audio_codec_t::aac, aac_rates[rate_index], channels};
    }
    const unsigned version_bits = (p[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const unsigned bitrate_index = p[2] >> 4;
    const unsigned rate_index = (p[2] >> 2) & 3;
    // Reserved values are refused, and so is bitrate index 0 (free format), whose frame length
    // cannot be computed from the header.
    if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return std::nullopt;
    const unsigned layer = 4 - layer_bits; // 1, 2 or 3
    std::uint32_t rate = mpeg_rates[rate_index];
    if (version_bits == 2)
        rate /= 2;
    else if (version_bits == 0)
        rate /= 4;
    const std::uint32_t bitrate = mpeg_bitrates[version_bits == 3 ? 0 : 1][layer - 1][bitrate_index] * 1000u;
    const unsigned padding = (p[2] >> 1) & 1;
    std::size_t length = 0;
    // Layer 1 counts in slots of four bytes, padding included. Division truncates: layer 3,
    // version 1 at 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418 with
    // padding.
    if (layer == 1)
        length = (12 * bitrate / rate + padding) * 4;
    else if (layer == 3 && version_bits != 3)
        length = 72 * bitrate / rate + padding;
    else
        length = 144 * bitrate / rate + padding;
    if (frame_length)
        *frame_length = length;
    // Mode 3 is mono; the other three modes carry two channels.
    const std::uint32_t channels = (p[3] >> 6) == 3 ? 1 : 2;
    return audio_stream_format_t{audio_codec_t::mpeg_audio, rate, channels};
}

audio_file_stream_t::audio_file_stream_t(format_callback_t on_format, packet_callback_t on_packet)
    : _on_format(std::move(on_format)), _on_packet(std::move(on_packet)) {}

audio_file_stream_t::~audio_file_stream_t() {
    if (_parser)
        av_parser_close(_parser);
    // Still null if no frame was ever accepted, which this call allows.
    avcodec_free_context(&_context);
}

void audio_file_stream_t::parse(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return;
    if (_format) {
        feed(data, size);
        return;
    }
    _pending.insert(_pending.end(), data, data + size);
    detect();
}

void audio_file_stream_t::detect() {
    std::size_t i = _skip;
    // An ID3v2 tag: ten header bytes, then a size of four 7-bit bytes.
    if (i == 0 && _pending.size() >= 10 && _pending[0] == 'I' && _pending[1] == 'D' && _pending[2] == '3') {
        // Only seven bits of each byte count: 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the scan
        // starts at 267, or at 277 when the flag announces a ten-byte footer. This may lie beyond
        // the bytes held so far; the loop then does not run and _skip waits for the data to catch
        // up.
        const std::size_t tag = (std::size_t{_pending[6] & 0x7Fu} << 21) |
                                (std::size_t{_pending[7] & 0x7Fu} << 14) |
                                (std::size_t{_pending[8] & 0x7Fu} << 7) | (_pending[9] & 0x7Fu);
        i = _skip = 10 + tag + ((_pending[5] & 0x10) ? 10 : 0);
    } else if (i == 0 && _pending.size() < 10 && _pending[0] == 'I') {
        return;
    }
    for (; i + 4 <= _pending.size(); ++i) {
        std::size_t length = 0;
        const auto format = read_frame_header(&_pending[i], _pending.size() - i, &length);
        if (!format) {
            if (_pending[i] == 0xFF && _pending.size() - i < 7)
                break; // a header cut short: wait for its rest
            continue;
        }
        if (length < 4)
            continue;
        // A frame whose successor is in view must be followed by a header of the same kind; one
        // cut short waits for its rest; a whole frame alone (one MP4 sample) is taken as it is.
        if (i + length + 4 <= _pending.size()) {
            // Sync bits also turn up by chance inside other data, so codec and rate must match in
            // the next header. Channels are not compared.
            const auto next = read_frame_header(&_pending[i + length], _pending.size() - i - length);
            if (!next || next->codec != format->codec || next->sample_rate != format->sample_rate)
                continue;
        } else if (i + length > _pending.size() && _pending.size() < max_pending) {
            break;
        }
        const AVCodecID id = format->codec == audio_codec_t::aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3;
        _parser = av_parser_init(id);
        _context = avcodec_alloc_context3(nullptr);
        if (!_parser || !_context)
            throw std::runtime_error("no audio parser");
        _context->codec_id = id;
        _context->codec_type = AVMEDIA_TYPE_AUDIO;
        // Set before the callback, so format() already answers inside it, and later parse() calls
        // bypass detection.
        _format = format;
        std::vector<std::uint8_t> rest(_pending.begin() + static_cast<std::ptrdiff_t>(i), _pending.end());
        _pending = {};
        _on_format(*format);
        feed(rest.data(), rest.size());
        return;
    }
    // The next call resumes here instead of rescanning; up to three trailing bytes stay unexamined
    // because a header needs four.
    _skip = i;
    if (_pending.size() > max_pending) {
        // Junk without a frame: keep only what could start one.
        const std::size_t dropped = std::min(_skip, _pending.size());
        // Inside a long tag _skip can exceed the bytes held: with 1100000 held and _skip at
        // 3000000, all are dropped and 1900000 remain to be skipped.
        _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(dropped));
        _skip -= dropped;
    }
}

void audio_file_stream_t::feed(const std::uint8_t* bytes, std::size_t size) {
    // The parser reads ahead past its input.
    _padded.assign(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(_padded.data(), bytes, size);
    const std::uint8_t* data = _padded.data();
    while (size > 0) {
        std::uint8_t* out = nullptr;
        int out_size = 0;
        // The parser keeps an unfinished frame between calls, so a frame may span chunks. Its
        // output is valid only for the duration of the packet callback, since the parser or
        // _padded may reuse the memory.
        const int used = av_parser_parse2(_parser, _context, &out, &out_size, data, static_cast<int>(size),
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0)
            throw std::runtime_error("audio parser failed with error " + std::to_string(used));
        data += used;
        size -= static_cast<std::size_t>(used);
        // Consuming nothing is fine while a packet comes out; with neither, the loop would never
        // end, hence the break.
        if (out_size > 0)
            _on_packet(out, static_cast<std::size_t>(out_size));
        else if (used == 0)
            break;
    }
}

} // namespace platform
