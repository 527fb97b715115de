#pragma once

#include "utils/raw_data.hpp"
#include "videotools/my_rtsp/rtp_header.hpp"
#include "videotools/my_rtsp/timing.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace my_rtsp {

// One received RTP packet of one medium, with its timing as known on arrival.
struct rtp_packet_t {
    // The medium's index within the session's description.
    std::size_t stream_index = 0;
    rtp_header_t header;
    // The whole packet: header, payload and padding.
    std::vector<std::uint8_t> data;
    // The sender's NTP time of the RTP timestamp; absent before the stream's first sender report.
    std::optional<std::uint64_t> ntp_timestamp;
    std::optional<system_time_t> wall_time;

    // From the payload offset to the end, padding included; throws std::out_of_range "invalid
    // subdata" when the header claims more bytes than the packet has.
    korvane::const_raw_data_t payload() const;

    timing_t timing(std::uint32_t timebase) const;
};

} // namespace my_rtsp
