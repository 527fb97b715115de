/*
 * Reads a video file once into memory, then times decoding to chosen pictures as often as asked.
 * The constructor fills the packet list in file order and a sorted list of picture times, and
 * opens the decoder. After that, seek() feeds packets from a key frame, while receive() takes out
 * the finished pictures and convert() turns each into BGRA. One decoder, frame, scaler and pixel
 * buffer are shared by successive seeks, so seeks must run one at a time and decoded() speaks of
 * the latest one.
 */
#pragma once

// The seek benchmarks' reference: plain libavcodec on the calling thread, decoding a file's packets
// (read into memory beforehand) from the key frame before a frame up to that frame, each picture
// converted to BGRA into one reused buffer, as the platform decoder converts them.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace bench {

class seek_reference_t {
public:
    explicit seek_reference_t(const std::string& path) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
            throw std::runtime_error("reference: cannot open " + path);
        if (avformat_find_stream_info(format, nullptr) < 0 ||
            (_stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) < 0) {
            avformat_close_input(&format);
            throw std::runtime_error("reference: no video stream in " + path);
        }
        const AVCodecParameters* parameters = format->streams[_stream]->codecpar;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == _stream) {
                // The clone holds its own reference to the data, so it outlives the unref below
                // and the closing of the file.
                _packets.push_back(av_packet_clone(packet));
                _shown.push_back(packet->pts);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        // Packets stay in decoding order, but callers count frames in shown order. Times arriving
        // as 0, 3, 1, 2 become 0, 1, 2, 3 here, so index 3 means the picture at time 3 although
        // its packet came second.
        std::sort(_shown.begin(), _shown.end());
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        _codec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(_codec, parameters);
        // The parameters belong to the format context.
        avformat_close_input(&format);
        // One thread and no frame threading, like the platform decoder.
        _codec->thread_count = 1;
        _codec->thread_type = 0;
        if (avcodec_open2(_codec, codec, nullptr) < 0)
            throw std::runtime_error("reference: cannot open the decoder");
        _frame = av_frame_alloc();
        // Rows are rounded up to a multiple of 64 bytes: a width of 1000 needs 4000 bytes and gets
        // 4032, while 1920 needs 7680 and stays there.
        _row_bytes = (std::size_t(_codec->width) * 4 + 63) / 64 * 64;
        // Writing the whole buffer now touches its memory before a timed seek does.
        _bgra.assign(_row_bytes * std::size_t(_codec->height), 1);
    }
    // The object frees raw packets and contexts in its destructor, so a copy would free them
    // twice.
    seek_reference_t(const seek_reference_t&) = delete;
    seek_reference_t& operator=(const seek_reference_t&) = delete;
    ~seek_reference_t() {
        for (AVPacket*& packet : _packets)
            av_packet_free(&packet);
        av_frame_free(&_frame);
        avcodec_free_context(&_codec);
        sws_freeContext(_scaler);
    }

    std::size_t frame_count() const { return _shown.size(); }

    // Seconds to decode from the key frame before the shown frame up to it; the pictures it took
    // are in `decoded()`.
    double seek(std::size_t shown_index) {
        // An index of frame_count() or more throws here.
        const std::int64_t target = _shown.at(shown_index);
        std::size_t first = 0;
        // The last key frame in file order at or before the target wins: with keys at 0, 50 and
        // 100 and a target of 70, it is the one at 50. If none qualifies, decoding starts at the
        // first packet. The search ends before the clock starts.
        for (std::size_t i = 0; i < _packets.size(); ++i)
            if ((_packets[i]->flags & AV_PKT_FLAG_KEY) != 0 && _packets[i]->pts <= target)
                first = i;
        // Drops the pictures and references left by the previous seek, and ends the drained state
        // that the null packet below may have put the decoder in. Without it the decoder would
        // refuse new packets after a drain.
        avcodec_flush_buffers(_codec);
        _decoded = 0;
        const auto start = std::chrono::steady_clock::now();
        bool found = false;
        for (std::size_t i = first; i < _packets.size() && !found; ++i) {
            // Each packet is followed by taking out all the pictures that are ready, so the
            // decoder has room for the next one.
            if (avcodec_send_packet(_codec, _packets[i]) < 0)
                throw std::runtime_error("reference: decoding failed");
            found = receive(target);
        }
        if (!found) {
            // Near the end of the file the decoder may still hold pictures back for reordering; a
            // null packet makes it give them up.
            avcodec_send_packet(_codec, nullptr);
            found = receive(target);
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!found)
            throw std::runtime_error("reference: the frame never came");
        return took;
    }
    int decoded() const { return _decoded; }

private:
    // Returns true once the target has been converted and counted. False covers a decoder that
    // wants more input, one that is drained and one that failed. Earlier pictures are converted
    // too, so their cost is part of the time.
    bool receive(std::int64_t target) {
        while (avcodec_receive_frame(_codec, _frame) >= 0) {
            convert();
            ++_decoded;
            // Read before the unref, which resets the frame's fields.
            const bool hit = _frame->pts == target;
            av_frame_unref(_frame);
            if (hit)
                return true;
        }
        return false;
    }

    void convert() {
        // Gives back the same context while size and format are unchanged, and otherwise frees it
        // and makes another, so the stored pointer must be replaced. The first seek's time
        // includes making it.
        SwsContext* scaler = sws_getCachedContext(
            _scaler, _frame->width, _frame->height, static_cast<AVPixelFormat>(_frame->format), _frame->width,
            _frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (scaler != _scaler) {
            const bool full = _frame->color_range == AVCOL_RANGE_JPEG;
            // Tells the scaler whether the source uses full or limited range, with full range
            // output. Brightness stays at 0, and 1 << 16 is 1.0 in fixed point for contrast and
            // saturation.
            sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_DEFAULT), full ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            _scaler = scaler;
        }
        std::uint8_t* destination[4] = {_bgra.data(), nullptr, nullptr, nullptr};
        int stride[4] = {static_cast<int>(_row_bytes), 0, 0, 0};
        sws_scale(_scaler, _frame->data, _frame->linesize, 0, _frame->height, destination, stride);
    }

    int _stream = -1;
    std::vector<AVPacket*> _packets;
    std::vector<std::int64_t> _shown;
    AVCodecContext* _codec = nullptr;
    AVFrame* _frame = nullptr;
    SwsContext* _scaler = nullptr;
    std::size_t _row_bytes = 0;
    std::vector<std::uint8_t> _bgra;
    int _decoded = 0;
};

} // namespace bench
