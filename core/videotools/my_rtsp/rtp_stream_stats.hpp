#pragma once

#include <cstdint>
#include <optional>

namespace my_rtsp {

// The sequence state of one received RTP stream.
struct rtp_stream_stats_t {
    // Absent before the stream's first packet.
    std::optional<std::uint16_t> last_sequence_number;
    // Packets missing from forward sequence gaps.
    std::uint64_t lost_packets = 0;
};

} // namespace my_rtsp
