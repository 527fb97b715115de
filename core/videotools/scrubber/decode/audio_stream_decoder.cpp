/*
 * Turns compressed bytes into timed float blocks with a parser, a packet queue and a converter. On
 * the pushing thread, push runs the parser, whose callbacks make the converter once the format is
 * known and queue the packets. On the reading thread, decode waits for that format, then lets the
 * converter pull queued packets until the block is full or the queue runs empty. One mutex and
 * condition variable cover the format, the first frame time and the stopping of waiters, while
 * packets cross through the queue.
 */
#include "videotools/scrubber/decode/audio_stream_decoder.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "platform/audio_toolbox/audio_converter.hpp"
#include "platform/audio_toolbox/audio_file_stream.hpp"
#include "utils/containers/FIFO_buffer.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"
#include "videotools/audio_error.hpp"

namespace korvane {

namespace {

struct packet_t {
    std::uint64_t num_packets = 1;
    // The bytes, then the zero padding the decoder reads ahead into.
    std::vector<std::uint8_t> data;
};

class core_audio_stream_decoder_t final : public audio_stream_decoder_t {
public:
    core_audio_stream_decoder_t() {
        log_message("new core audio decoder");
        _parser = std::make_unique<platform::audio_file_stream_t>(
            [this](const platform::audio_stream_format_t& format) { on_format(format); },
            [this](const std::uint8_t* data, std::size_t size) { on_packet(data, size); });
    }

    // With the format known, waiters have already been released and the queued packets can still
    // be decoded, so the decoder is not marked stopped. Without it, no further input can bring the
    // format, so _stopped is set to free the threads waiting for it.
    void shutdown() override {
        TRACE2("");
        _packets.done();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_output_format)
                return;
            _stopped = true;
        }
        _changed.notify_all();
    }

    // The description is not needed, because on_format takes the format from what the parser finds
    // in the bytes.
    void push(const my_rtsp::sdp_t::medium_t&) override {}

    bool push(const my_rtsp::raw_media_frame_t& frame, bool) override {
        if (!_parser || _stopped.load())
            return false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // The first frame that carries a time fixes the origin for decode(until), and later
            // frames do not move it. The lock ends with this block because on_format takes the
            // same non-recursive mutex during parsing.
            if (!_first_frame_time && frame.timing.ntp_time) {
                _first_frame_time = frame.timing.ntp_time;
                _changed.notify_all();
            }
        }
        for (const auto& block : frame.nal_units) {
            TRACE2(boost::format("pushing packet with %s bytes") % block.size());
            try {
                _parser->parse(block.data(), block.size());
            } catch (const std::exception& e) {
                throw_audio_error("AudioFileStreamParseBytes", e);
            }
        }
        return true;
    }

    void start(std::optional<absolute_time_t>) override {}

    void stop() override {
        TRACE2("");
        _packets.shutdown();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopped = true;
        }
        _changed.notify_all();
        TRACE2("stopped");
    }

    // A stop wins over a known format, so a caller woken by stop gets nothing.
    std::optional<decoded_audio_t::format_t> get_format() override {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _output_format || _stopped; });
        return _stopped ? std::nullopt : _output_format;
    }

    std::optional<decoded_audio_t::format_t> try_get_format() override {
        std::lock_guard<std::mutex> lock(_mutex);
        return _output_format;
    }

    std::optional<decoded_audio_t> decode(absolute_duration_t duration) override {
        TRACE2("");
        std::unique_lock<std::mutex> lock(_mutex);
        return decode_locked(lock, duration);
    }

    std::optional<decoded_audio_t> decode(absolute_time_t until) override {
        std::unique_lock<std::mutex> lock(_mutex);
        if (_stopped)
            return std::nullopt;
        _changed.wait(lock, [this] { return _output_format || _first_frame_time || _stopped; });
        // Without a first frame time there is nothing to measure from.
        if (_stopped || !_first_frame_time)
            return std::nullopt;
        // Taking the earlier of the two keeps the duration from going negative. A time point
        // before the first frame gives zero, which asks for no frames and returns nothing.
        const auto first = std::min(*_first_frame_time, until);
        return decode_locked(lock, until - first);
    }

private:
    // The caller passes its held lock. The wait releases it so that on_format can store the
    // format, and it is held again while the converter runs.
    std::optional<decoded_audio_t> decode_locked(std::unique_lock<std::mutex>& lock,
                                                 absolute_duration_t duration) {
        _changed.wait(lock, [this] { return _output_format || _stopped; });
        if (_stopped || !_output_format)
            return std::nullopt;
        const auto& format = *_output_format;
        // Microseconds become frames, with any fraction cut off: 20000 us at 48000 Hz gives 960.
        const auto wanted =
            static_cast<std::int64_t>(static_cast<float>(duration.count()) * format.sample_rate / 1000000.0f);
        const auto rate = static_cast<std::int32_t>(format.sample_rate);
        // The block's start is the count of frames already produced, in units of the sample rate.
        // After a first block of 960 frames, the next one starts at 960.
        decoded_audio_t block(format, pts_interval_t{static_cast<std::int64_t>(_frames_decoded),
                                                     std::max<std::int64_t>(wanted, 0), rate});
        std::size_t produced = 0;
        if (wanted > 0) {
            auto* out = reinterpret_cast<float*>(block.data()[0].data());
            try {
                produced = _converter->fill(
                    out, static_cast<std::size_t>(wanted),
                    [this]() -> std::optional<platform::packet_view_t> { return next_packet(); });
            } catch (const std::exception& e) {
                throw_audio_error("AudioConverterFillComplexBuffer", e);
            }
        }
        // Counting what was produced, not what was wanted, keeps the next block contiguous after a
        // short one. If 960 frames were wanted and 700 came, the block is cut to 700 and the next
        // starts at 700.
        _frames_decoded += produced;
        if (produced == 0) {
            TRACE2("audio ran out");
            return std::nullopt;
        }
        if (static_cast<std::int64_t>(produced) < wanted)
            return block.head(static_cast<std::int64_t>(produced));
        return block;
    }

    // Supplies the converter during fill, while decode holds _mutex. The zero timeout means an
    // empty queue ends the fill with a short block instead of stalling under the lock.
    std::optional<platform::packet_view_t> next_packet() {
        TRACE2(boost::format("need packets %s buffers %s") % 1 % 1);
        _current = _packets.pop(FIFO_buffer<packet_t>::timeout_t(std::chrono::microseconds(0)));
        if (!_current) {
            TRACE2("audio ran out");
            return std::nullopt;
        }
        // on_packet made the vector longer than the packet by the padding, so only the real byte
        // count is reported.
        const std::size_t size = _current->data.size() - platform::packet_padding;
        TRACE2(boost::format("consume packet with %s bytes") % size);
        return platform::packet_view_t{_current->data.data(), size};
    }

    void on_format(const platform::audio_stream_format_t& input) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Later format changes of the stream are ignored.
            if (_output_format)
                return;
            _input_format = input;
            try {
                _converter = std::make_unique<platform::decoding_converter_t>(input);
            } catch (const std::exception& e) {
                throw_audio_error("creating decoding audio converter", e);
            }
            // Set after the converter exists, so a reader that sees a format under the lock can
            // use _converter. If making the converter throws, the format stays empty.
            _output_format = decoded_audio_t::format_t{decoded_audio_t::value_type_t::float32, true,
                                                       input.channels, static_cast<float>(input.sample_rate)};
            TRACE2(boost::format("got format %s") % *_output_format);
        }
        _changed.notify_all();
    }

    // The bytes are copied because they must outlive this callback, until the reading thread
    // decodes them.
    void on_packet(const std::uint8_t* data, std::size_t size) {
        TRACE2(boost::format("got data with %s bytes %s packets") % size % 1);
        // Blocks while the queue is full, holding no decoder lock.
        packet_t packet{1, std::vector<std::uint8_t>(size + platform::packet_padding, 0)};
        std::memcpy(packet.data.data(), data, size);
        _packets.push(std::move(packet), std::nullopt, false);
    }

    std::unique_ptr<platform::audio_file_stream_t> _parser;
    // Atomic because push reads it without the mutex. Writes still happen under the mutex, so a
    // thread about to wait on _changed cannot miss the change.
    std::atomic<bool> _stopped{false};
    std::optional<platform::audio_stream_format_t> _input_format;
    std::unique_ptr<platform::decoding_converter_t> _converter;
    std::uint64_t _frames_decoded = 0;
    std::optional<decoded_audio_t::format_t> _output_format;
    std::optional<absolute_time_t> _first_frame_time;
    std::mutex _mutex;
    // Signalled when the format, the first frame time or _stopped is set, the three things the
    // waits test.
    std::condition_variable _changed;
    FIFO_buffer<packet_t> _packets{1000};
    // Owns the bytes that the view from next_packet points into, so it must stay untouched until
    // the converter asks for the next packet.
    std::optional<packet_t> _current;
};

} // namespace

std::unique_ptr<audio_stream_decoder_t> make_audio_stream_decoder() {
    return std::make_unique<core_audio_stream_decoder_t>();
}

} // namespace korvane
