#pragma once

#include "utils/raw_data.hpp"
#include "videotools/my_rtsp/rtp_packet.hpp"
#include "videotools/my_rtsp/rtsp_packet.hpp"
#include "videotools/my_rtsp/sdp.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace my_rtsp {

// The RTP packets of one stream that share one RTP timestamp, in arrival order.
using rtp_frame_t = std::vector<rtp_packet_t>;

// Turns the packet groups of one stream into reassembled units: the NAL units of an H.264 or H.265
// access unit, or the audio frames of MPEG audio or MPEG-4 generic audio, copied once into a
// pooled buffer that copies of the unit share.
class rtp_payload_defragmenter_t {
public:
    enum class payload_format_t { mpeg4_generic = 0, h264 = 1, h265 = 2, mpa = 3 };

    struct au_header_layout_t {
        std::size_t sizelength = 0;
        std::size_t indexlength = 0;
        std::size_t indexdeltalength = 0;
    };

    using sink_t = std::function<void(rtsp_packet_t)>;

    // Throws "unsupported codec <name>" for a codec it cannot reassemble, and for a malformed
    // AU-header layout or DONL parameter.
    rtp_payload_defragmenter_t(sdp_t::medium_t medium, sink_t sink);

    // Reassembles the group and hands one unit to the sink. A group that throws publishes nothing
    // and leaves nothing of itself for the next one.
    void push(const rtp_frame_t& frame);

    payload_format_t payload_format() const { return _payload_format; }
    bool uses_donl() const { return _donl.value_or(false); }
    std::uint64_t total_packets_lost() const { return _total_packets_lost; }
    std::size_t pool_size() const { return _pool.size(); }

private:
    using buffer_t = std::shared_ptr<std::vector<std::uint8_t>>;

    void process_packet(const rtp_packet_t& packet);
    void count_losses(std::uint16_t sequence_number);
    void handle_h264(korvane::const_raw_data_t payload);
    void handle_h265(korvane::const_raw_data_t payload);
    void handle_mpa(korvane::const_raw_data_t payload);
    void handle_mpeg4_generic(korvane::const_raw_data_t payload, bool marker);
    // The aggregation units after `offset`, each a 16-bit size and a NAL unit; with DONL a DOND
    // byte precedes every unit after the first.
    void split_aggregate(korvane::const_raw_data_t payload, std::size_t offset, bool dond);

    void append(korvane::const_raw_data_t bytes);
    void append_byte(std::uint8_t byte);
    void emit(korvane::const_raw_data_t bytes);
    void emit_buffer();
    // Forgets the bytes of a NAL unit that will not be finished.
    void drop_pending();
    void publish(const timing_t& timing, bool marker_bit);
    void next_storage();
    void init_output();
    void reset_unit();

    payload_format_t _payload_format;
    std::optional<au_header_layout_t> _au_header_layout;
    std::optional<bool> _donl;
    sdp_t::medium_t _medium;
    sink_t _sink;
    std::vector<buffer_t> _pool;
    std::size_t _current = 0;
    std::size_t _start_offset = 0;
    std::size_t _num_buffered = 0;
    // Whether the pending bytes belong to a fragmented NAL unit whose start was seen.
    bool _in_fragment = false;
    rtsp_packet_t _unit;
    // (offset, size) of each finished part: appending may move the buffer, so views wait until
    // publishing.
    std::vector<std::pair<std::size_t, std::size_t>> _parts;
    std::optional<std::uint16_t> _last_sequence_number;
    std::uint64_t _total_packets_lost = 0;
};

} // namespace my_rtsp
