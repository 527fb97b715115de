#pragma once

// Captured RTP datagrams (support/rtp_capture.hpp) as the packet intake hands them to a consumer.

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "support/rtp_capture.hpp"
#include "videotools/my_rtsp/rtp_header.hpp"
#include "videotools/my_rtsp/rtp_packet.hpp"

namespace korvane::test {

// The captured RTP packets, arrived now, in groups of consecutive packets with one timestamp.
inline std::vector<std::shared_ptr<const std::vector<my_rtsp::rtp_packet_t>>>
rtp_packet_groups(const rtp_capture_t& capture) {
    std::vector<std::shared_ptr<const std::vector<my_rtsp::rtp_packet_t>>> groups;
    std::vector<my_rtsp::rtp_packet_t> group;
    const auto now =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    for (const auto& datagram : capture.rtp) {
        my_rtsp::rtp_packet_t packet;
        packet.data = datagram;
        packet.header = my_rtsp::rtp_header_t::from_binary({packet.data.data(), packet.data.size()});
        packet.wall_time = now;
        if (!group.empty() && group.front().header.timestamp != packet.header.timestamp)
            groups.push_back(
                std::make_shared<const std::vector<my_rtsp::rtp_packet_t>>(std::exchange(group, {})));
        group.push_back(std::move(packet));
    }
    if (!group.empty())
        groups.push_back(std::make_shared<const std::vector<my_rtsp::rtp_packet_t>>(std::move(group)));
    return groups;
}

} // namespace korvane::test
