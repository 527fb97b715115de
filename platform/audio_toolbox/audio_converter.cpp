/*
 * Turns AAC or MP3 packets, or raw PCM buffers, into interleaved 32-bit float samples with FFmpeg.
 * The decoding converter pulls packets on demand, decodes and resamples them into a held buffer,
 * and serves callers from it; what one call leaves over is served first by the next. The PCM
 * converter works in a single call and keeps the rate and channel count. Both get their resampler
 * from one helper, and FFmpeg errors that are not tolerated surface as std::runtime_error.
 */
#include "platform/audio_toolbox/audio_converter.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace platform {

// FFmpeg wants this many readable bytes after the packet data, since its bit readers may run past
// the end; the build stops if packet_padding promises fewer.
static_assert(packet_padding >= AV_INPUT_BUFFER_PADDING_SIZE);

namespace {

// Never returns, so whatever the caller owns without a destructor has to be freed before the call.
[[noreturn]] void fail(const char* what, int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
}

// The caller owns the returned context and frees it with swr_free(). Output is packed float in the
// default layout for `channels`.
SwrContext* make_resampler(const AVChannelLayout& in_layout, AVSampleFormat in_format, int in_rate,
                           std::uint32_t channels, int out_rate) {
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, static_cast<int>(channels));
    SwrContext* resampler = nullptr;
    int status =
        swr_alloc_set_opts2(&resampler, &out_layout, AV_SAMPLE_FMT_FLT, out_rate,
                            const_cast<AVChannelLayout*>(&in_layout), in_format, in_rate, 0, nullptr);
    av_channel_layout_uninit(&out_layout);
    if (status >= 0)
        status = swr_init(resampler);
    // Covers a failure of either step, as swr_init() runs only when the options were accepted;
    // swr_free() also takes a null context.
    if (status < 0) {
        swr_free(&resampler);
        fail("creating audio resampler", status);
    }
    return resampler;
}

} // namespace

decoding_converter_t::decoding_converter_t(const audio_stream_format_t& format) : _format(format) {
    // Rejected before anything is allocated; fill() later divides by the channel count.
    if (format.channels == 0 || format.sample_rate == 0)
        throw std::runtime_error("audio stream without channels or rate");
    const AVCodec* codec =
        avcodec_find_decoder(format.codec == audio_codec_t::aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3);
    if (!codec)
        throw std::runtime_error("no audio decoder");
    _codec = avcodec_alloc_context3(codec);
    _frame = av_frame_alloc();
    _packet = av_packet_alloc();
    // A constructor that throws gets no destructor call, so here and below the allocations are
    // released by hand.
    if (!_codec || !_frame || !_packet) {
        release();
        throw std::bad_alloc();
    }
    _codec->sample_rate = static_cast<int>(format.sample_rate);
    av_channel_layout_default(&_codec->ch_layout, static_cast<int>(format.channels));
    if (const int status = avcodec_open2(_codec, codec, nullptr); status < 0) {
        release();
        fail("opening audio decoder", status);
    }
}

decoding_converter_t::~decoding_converter_t() {
    release();
}

// The free functions accept null and reset the pointer to null, which lets the constructor call
// this when only some allocations worked.
void decoding_converter_t::release() {
    swr_free(&_resampler);
    av_packet_free(&_packet);
    av_frame_free(&_frame);
    avcodec_free_context(&_codec);
}

// Converts the frame in _frame and appends the samples to _held, behind those that fill() has not
// yet copied out.
void decoding_converter_t::drain_frame() {
    // The stream's own rate and channels hold for the output, whatever a frame says.
    // A frame of another layout or rate (a mid-stream change) gets a resampler of its own.
    if (_resampler && (_frame->format != _in_format || _frame->sample_rate != _in_rate ||
                       _frame->ch_layout.nb_channels != _in_channels))
        swr_free(&_resampler);
    // Created only now because the sample format is known once a frame has been decoded.
    if (!_resampler) {
        _in_format = _frame->format;
        _in_rate = _frame->sample_rate;
        _in_channels = _frame->ch_layout.nb_channels;
        _resampler =
            make_resampler(_frame->ch_layout, static_cast<AVSampleFormat>(_frame->format),
                           _frame->sample_rate, _format.channels, static_cast<int>(_format.sample_rate));
    }
    // An upper bound that includes samples the resampler still buffers, so it can exceed the
    // frame's own count.
    const int capacity = swr_get_out_samples(_resampler, _frame->nb_samples);
    if (capacity < 0)
        fail("converting decoded audio", capacity);
    // Starts over once everything held was consumed; otherwise the buffer would keep its used-up
    // front and grow with each frame.
    if (_held_offset == _held.size()) {
        _held.clear();
        _held_offset = 0;
    }
    const std::size_t before = _held.size();
    _held.resize(before + static_cast<std::size_t>(capacity) * _format.channels);
    auto* out = reinterpret_cast<std::uint8_t*>(_held.data() + before);
    const int converted =
        swr_convert(_resampler, &out, capacity, const_cast<const std::uint8_t**>(_frame->extended_data),
                    _frame->nb_samples);
    if (converted < 0) {
        _held.resize(before);
        fail("converting decoded audio", converted);
    }
    // Cuts the buffer back from the bound to what was written: with 2 channels, a bound of 1056
    // and 1024 converted, 2112 floats shrink to 2048.
    _held.resize(before + static_cast<std::size_t>(converted) * _format.channels);
}

// Writes up to `frames` interleaved frames and returns how many; the count is short only when
// `next` has no more packets. `out` needs room for frames * channels floats.
std::size_t decoding_converter_t::fill(float* out, std::size_t frames,
                                       const std::function<std::optional<packet_view_t>()>& next) {
    const std::size_t channels = _format.channels;
    std::size_t done = 0;
    for (;;) {
        // Counted in frames, not floats: 2048 stereo floats are 1024 frames, so a request for 1500
        // takes them all and needs 476 more from later packets.
        const std::size_t held = (_held.size() - _held_offset) / channels;
        const std::size_t n = std::min(held, frames - done);
        if (n > 0) {
            std::memcpy(out + done * channels, _held.data() + _held_offset, n * channels * sizeof(float));
            _held_offset += n * channels;
            done += n;
        }
        // Tested before asking for a packet, so none is pulled when the held samples suffice.
        if (done == frames)
            return done;
        const auto packet = next();
        if (!packet)
            return done;
        // The packet only borrows the bytes: no buffer reference is set, so freeing _packet leaves
        // them alone.
        _packet->data = const_cast<std::uint8_t*>(packet->data);
        _packet->size = static_cast<int>(packet->size);
        int status = avcodec_send_packet(_codec, _packet);
        // A damaged packet is skipped and decoding goes on with the next one.
        if (status == AVERROR_INVALIDDATA)
            continue;
        if (status < 0)
            fail("decoding audio", status);
        // One packet may give no frame, one or several; taking them all makes room in the decoder
        // for the next packet.
        while ((status = avcodec_receive_frame(_codec, _frame)) >= 0) {
            drain_frame();
            av_frame_unref(_frame);
        }
        if (status != AVERROR(EAGAIN) && status != AVERROR_EOF && status != AVERROR_INVALIDDATA)
            fail("decoding audio", status);
    }
}

namespace {

AVSampleFormat sample_format(pcm_type_t type, bool interleaved) {
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
    switch (type) {
    case pcm_type_t::uint8:
        format = AV_SAMPLE_FMT_U8;
        break;
    case pcm_type_t::int16:
        format = AV_SAMPLE_FMT_S16;
        break;
    case pcm_type_t::int24: // widened to 32 bits first
    case pcm_type_t::int32:
        format = AV_SAMPLE_FMT_S32;
        break;
    case pcm_type_t::int64:
        format = AV_SAMPLE_FMT_S64;
        break;
    case pcm_type_t::float32:
        format = AV_SAMPLE_FMT_FLT;
        break;
    case pcm_type_t::float64:
        format = AV_SAMPLE_FMT_DBL;
        break;
    }
    // With one buffer per channel the planar variant is needed, for example S16P instead of S16.
    return interleaved ? format : av_get_planar_sample_fmt(format);
}

} // namespace

pcm_converter_t::pcm_converter_t(const pcm_format_t& input) : _input(input) {
    // The limit of 64 matches the plane array in convert(), where planar input uses one slot per
    // channel.
    if (input.channels == 0 || input.channels > 64 || input.sample_rate == 0)
        throw std::runtime_error("PCM format without channels or rate");
    AVChannelLayout layout;
    av_channel_layout_default(&layout, static_cast<int>(input.channels));
    const int rate = static_cast<int>(input.sample_rate);
    try {
        _resampler =
            make_resampler(layout, sample_format(input.type, input.interleaved), rate, input.channels, rate);
    } catch (...) {
        // The layout is a C struct without a destructor, so it is released on both the failing and
        // the normal path.
        av_channel_layout_uninit(&layout);
        throw;
    }
    av_channel_layout_uninit(&layout);
}

pcm_converter_t::~pcm_converter_t() {
    swr_free(&_resampler);
}

// Each buffer has to hold `frames` frames, and `out` needs room for frames * channels floats.
void pcm_converter_t::convert(const AudioBufferList& input, std::size_t frames, float* out) {
    const std::size_t planes = _input.interleaved ? 1 : _input.channels;
    if (input.mNumberBuffers != planes || planes > 64)
        throw std::runtime_error("audio buffer list does not match the converter's format");
    const std::uint8_t* in[64] = {};
    // Samples in one buffer: 480 stereo frames are 960 in the single interleaved buffer, or 480 in
    // each of two planes.
    const std::size_t per_plane = _input.interleaved ? frames * _input.channels : frames;
    if (_input.type == pcm_type_t::int24) {
        _widened.resize(per_plane * planes);
        for (std::size_t p = 0; p < planes; ++p) {
            const auto* bytes = static_cast<const std::uint8_t*>(input.mBuffers[p].mData);
            std::int32_t* wide = _widened.data() + p * per_plane;
            for (std::size_t i = 0; i < per_plane; ++i) {
                // Puts the little-endian 24 bits into the top three bytes, so the sign lands in
                // bit 31 and the level is kept: FF FF FF, which is -1, becomes -256, the same
                // fraction of full scale.
                const std::uint32_t v = std::uint32_t{bytes[3 * i]} << 8 |
                                        std::uint32_t{bytes[3 * i + 1]} << 16 |
                                        std::uint32_t{bytes[3 * i + 2]} << 24;
                wide[i] = static_cast<std::int32_t>(v);
            }
            in[p] = reinterpret_cast<const std::uint8_t*>(wide);
        }
    } else {
        for (std::size_t p = 0; p < planes; ++p)
            in[p] = static_cast<const std::uint8_t*>(input.mBuffers[p].mData);
    }
    auto* target = reinterpret_cast<std::uint8_t*>(out);
    const int converted =
        swr_convert(_resampler, &target, static_cast<int>(frames), in, static_cast<int>(frames));
    if (converted < 0)
        fail("converting audio", converted);
    // Fills the missing tail with silence, so the caller gets `frames` full frames even when fewer
    // were converted.
    if (static_cast<std::size_t>(converted) < frames)
        std::memset(out + static_cast<std::size_t>(converted) * _input.channels, 0,
                    (frames - static_cast<std::size_t>(converted)) * _input.channels * sizeof(float));
}

} // namespace platform
