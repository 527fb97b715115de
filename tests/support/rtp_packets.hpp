#pragma once

// Hand-made media descriptions and RTP packets for what no real sender produces on request: lost fragments,
// bad padding, restarted clocks; and captured datagrams grouped as the intake groups them.

#include "videotools/my_rtsp/rtp_header.hpp"
#include "videotools/my_rtsp/rtp_packet.hpp"
#include "videotools/my_rtsp/sdp.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvane::test {

// Version 2, payload type 96, SSRC 0x01020304, then the payload; with `padding` the P bit is set
// and the payload's own last bytes are the padding.
inline my_rtsp::rtp_packet_t make_rtp_packet(std::uint16_t sequence_number, std::uint32_t timestamp,
                                             const std::vector<std::uint8_t>& payload, bool padding = false,
                                             bool marker = false) {
    my_rtsp::rtp_packet_t packet;
    packet.data = {static_cast<std::uint8_t>(0x80 | (padding ? 0x20 : 0)),
                   static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96),
                   static_cast<std::uint8_t>(sequence_number >> 8),
                   static_cast<std::uint8_t>(sequence_number),
                   static_cast<std::uint8_t>(timestamp >> 24),
                   static_cast<std::uint8_t>(timestamp >> 16),
                   static_cast<std::uint8_t>(timestamp >> 8),
                   static_cast<std::uint8_t>(timestamp),
                   1,
                   2,
                   3,
                   4};
    packet.data.reserve(packet.data.size() + payload.size());
    for (const auto byte : payload)
        packet.data.push_back(byte);
    packet.header = my_rtsp::rtp_header_t::from_binary({packet.data.data(), packet.data.size()});
    return packet;
}

// A medium of the codec at the clock rate, with the format parameters.
inline my_rtsp::sdp_t::medium_t
make_medium(const std::string& codec, const std::vector<std::pair<std::string, std::string>>& parameters = {},
            std::uint32_t timebase = 90000) {
    my_rtsp::sdp_t::medium_t medium;
    medium.codec_name = codec;
    medium.timebase = timebase;
    for (const auto& [key, value] : parameters)
        medium.format_parameters[key] = value;
    return medium;
}

// Consecutive datagrams with one RTP timestamp make one group, as the intake groups them; every
// packet arrived at `wall_time`.
inline std::vector<std::shared_ptr<const std::vector<my_rtsp::rtp_packet_t>>>
group_by_timestamp(const std::vector<std::vector<std::uint8_t>>& datagrams,
                   my_rtsp::system_time_t wall_time) {
    std::vector<std::shared_ptr<const std::vector<my_rtsp::rtp_packet_t>>> groups;
    std::vector<my_rtsp::rtp_packet_t> group;
    for (const auto& datagram : datagrams) {
        my_rtsp::rtp_packet_t packet;
        packet.data = datagram;
        packet.header = my_rtsp::rtp_header_t::from_binary({packet.data.data(), packet.data.size()});
        packet.wall_time = wall_time;
        if (!group.empty() && group.front().header.timestamp != packet.header.timestamp)
            groups.push_back(
                std::make_shared<const std::vector<my_rtsp::rtp_packet_t>>(std::exchange(group, {})));
        group.push_back(std::move(packet));
    }
    if (!group.empty())
        groups.push_back(std::make_shared<const std::vector<my_rtsp::rtp_packet_t>>(std::move(group)));
    return groups;
}

// A session of the media in order, each medium's index set to its position.
inline my_rtsp::sdp_t make_description(std::vector<my_rtsp::sdp_t::medium_t> media) {
    nlohmann::json j{{"control_str", "*"}, {"media", nlohmann::json::array()}};
    for (std::size_t i = 0; i < media.size(); ++i) {
        media[i].index = i;
        j["media"].push_back(media[i]);
    }
    return j.get<my_rtsp::sdp_t>();
}

// An RTCP sender report without report blocks.
inline std::vector<std::uint8_t> make_sender_report(std::uint64_t ntp_timestamp,
                                                    std::uint32_t rtp_timestamp) {
    std::vector<std::uint8_t> bytes{0x80, 200, 0, 6, 1, 2, 3, 4};
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(ntp_timestamp >> shift));
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(rtp_timestamp >> shift));
    bytes.insert(bytes.end(), 8, 0); // packet and octet counts
    return bytes;
}

} // namespace korvane::test
