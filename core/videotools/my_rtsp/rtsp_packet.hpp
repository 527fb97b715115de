#pragma once

#include "utils/raw_data.hpp"
#include "videotools/my_rtsp/timing.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace my_rtsp {

// One reassembled unit of one stream: the NAL units of an access unit, or audio frames.
struct rtsp_packet_t {
    // The timing of the unit's first RTP packet.
    timing_t timing;
    // Shared, so that copies of a unit never copy its bytes.
    std::shared_ptr<std::vector<std::uint8_t>> storage;
    // Views into storage: one per NAL unit (header byte first, no start code) or audio frame.
    std::vector<korvane::const_raw_data_t> nal_units;
    bool marker_bit = false;
    std::uint64_t total_packets_lost = 0;

    // The forward distance from a to b over their common clock rate, across the 32-bit wrap.
    static rtp_time_t wrapped_delta(const rtp_time_t& a, const rtp_time_t& b);
};

} // namespace my_rtsp
