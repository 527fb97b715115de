#pragma once

// The live path's decoder: encoded units pushed from the receiving side are queued, turned into
// length-prefixed samples with a format description from their in-band parameter sets, and
// decoded on the stream's own decoding thread.

#include <cstddef>
#include <memory>
#include <optional>

#include "utils/containers/FIFO_buffer.hpp"
#include "videotools/my_rtsp/raw_media_frame.hpp"
#include "videotools/my_rtsp/sdp.hpp"
#include "videotools/scrubber/container/video_file.hpp"
#include "videotools/scrubber/decode/core_video_decoder.hpp"

namespace korvane {

class video_stream_decoder_t {
public:
    virtual void shutdown() = 0;
    virtual void push(const my_rtsp::sdp_t::medium_t& medium) = 0;
    // False when the unit was dropped.
    virtual bool push(my_rtsp::raw_media_frame_t frame, bool block) = 0;
    virtual maybe_decoded_frame_ptr_t decode() = 0;
    virtual ~video_stream_decoder_t() = default;
};

class core_video_stream_parser_t {
public:
    struct buffer_entry_t {
        my_rtsp::raw_media_frame_t frame;
        bool discontinuity = false;
    };

    explicit core_video_stream_parser_t(std::size_t capacity);

    // From the receiving side only. Without `block` an overflowing queue is emptied and units are
    // dropped until the next key frame.
    bool push(my_rtsp::raw_media_frame_t frame, bool block);
    // The next decodable unit as a sample, waiting for one; none after shutdown.
    std::optional<encoded_frame_t> read_frame();
    // Replaces the description when the unit carries every parameter set of its codec.
    void scan_for_parameters(const my_rtsp::raw_media_frame_t& frame);
    // From any thread: wakes read_frame and makes later pushes fail.
    void shutdown();

    const format_description_guard_t& format_description() const { return _format_description; }
    std::size_t queued() const { return _queue.size(); }

private:
    format_description_guard_t _format_description;
    std::size_t _capacity;
    FIFO_buffer<buffer_entry_t> _queue;
    bool _wait_for_iframe = false;
    bool _discontinuity = false;
};

class core_video_stream_decoder_t : public video_stream_decoder_t {
public:
    core_video_stream_decoder_t(std::shared_ptr<frame_maker_t> frame_maker, decoder_config_t config,
                                std::size_t capacity);

    void shutdown() override;
    void push(const my_rtsp::sdp_t::medium_t& medium) override;
    bool push(my_rtsp::raw_media_frame_t frame, bool block) override;
    maybe_decoded_frame_ptr_t decode() override;

    core_video_stream_parser_t& parser() { return _parser; }
    core_video_decoder_t& decoder() { return _decoder; }

private:
    core_video_stream_parser_t _parser;
    core_video_decoder_t _decoder;
};

std::unique_ptr<video_stream_decoder_t> make_video_stream_decoder(std::shared_ptr<frame_maker_t> frame_maker,
                                                                  decoder_config_t config,
                                                                  std::size_t capacity);

// The bytes of the unit's VCL NAL units, which write_length_prefixed_slices writes: each as a 4-byte
// big-endian length and its bytes after the start code. Zero when the unit has none.
std::size_t length_prefixed_slices_size(const my_rtsp::raw_media_frame_t& frame);
void write_length_prefixed_slices(const my_rtsp::raw_media_frame_t& frame, char* out);

} // namespace korvane
