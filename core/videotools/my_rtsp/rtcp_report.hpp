#pragma once

#include "utils/raw_data.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace my_rtsp {

// An RTCP sender (200) or receiver (201) report.
struct rtcp_report_t {
    struct sender_info_t {
        std::uint64_t ntp_timestamp = 0;
        std::uint32_t rtp_timestamp = 0;
        std::uint32_t packet_count = 0;
        std::uint32_t octet_count = 0;
    };

    struct report_t {
        std::uint32_t ssrc = 0;
        std::uint8_t fraction_lost = 0;
        // The 24-bit field.
        std::uint32_t cumulative_lost = 0;
        std::uint32_t highest_sequence = 0;
        std::uint32_t jitter = 0;
        std::uint32_t last_sr = 0;
        std::uint32_t delay_since_last_sr = 0;
    };

    std::uint8_t report_count = 0;
    std::uint8_t packet_type = 0;
    std::uint32_t ssrc = 0;
    // Present exactly for a sender report.
    std::optional<sender_info_t> sender_info;
    std::vector<report_t> reports;

    // Parses the first packet of the bytes; later packets of a compound packet are not read.
    static rtcp_report_t from_binary(korvane::const_raw_data_t bytes);
};

} // namespace my_rtsp
