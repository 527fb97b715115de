#pragma once

// What the live decoder's benchmarks feed it: one camera's stream sent by ffmpeg's RTP muxer to
// loopback, captured, and turned into the relay frames a relay client's intake hands its sink.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/rtp_capture.hpp"
#include "support/rtp_packets.hpp"
#include "videotools/my_rtsp/rtp_packet_intake.hpp"
#include "videotools/my_rtsp/sdp.hpp"
#include "videotools/my_rtsp/stream_relay_protocol.hpp"

namespace bench {

inline const char* const quiet_ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

// One captured camera: its description and its relay frames as a client's intake hands them to
// the sink, shared by every endpoint fed.
struct capture_t {
    my_rtsp::sdp_t description;
    std::vector<my_rtsp::rtp_packet_intake_t::frame_t> frames;
};

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream sent once by ffmpeg's RTP muxer, at ten times real time so that the capture keeps
// up, then taken through a packet intake as the relay's records of medium 0.
inline capture_t capture_camera(const std::filesystem::path& folder, const std::string& stream) {
    const auto sdp_file = folder / "capture.sdp";
    const auto capture = korvane::test::capture_rtp(folder / "capture.cap",
                                                    std::string(quiet_ffmpeg) + "-readrate 10 -i '" + stream +
                                                        "' -c copy -f rtp -sdp_file '" + sdp_file.string() +
                                                        "' 'rtp://127.0.0.1:{rtp_port}' >/dev/null");
    const auto text = read_text(sdp_file);
    const auto section = text.find("m=");
    if (section == std::string::npos)
        throw std::runtime_error("no medium in " + sdp_file.string());
    capture_t result{korvane::test::make_description({my_rtsp::sdp_t::medium_t(0, text.substr(section))}),
                     {}};
    // Every sender report of the muxer maps RTP to sender time alike; the first one must come
    // before the packets it times, which the capture's two sockets do not keep in order.
    std::vector<std::vector<std::uint8_t>> records;
    for (const auto& report : capture.rtcp)
        if (report.size() > 1 && report[1] == 200)
            records.push_back(report);
    records.insert(records.end(), capture.rtp.begin(), capture.rtp.end());
    std::atomic<std::uint64_t> lost{0};
    my_rtsp::rtp_packet_intake_t intake(result.description, lost);
    const my_rtsp::rtp_packet_intake_t::deliver_t deliver = [&](my_rtsp::rtp_packet_intake_t::frame_t frame) {
        result.frames.push_back(std::move(frame));
    };
    std::vector<std::uint8_t> record;
    for (const auto& datagram : records) {
        record.assign(1, 0);
        record.insert(record.end(), datagram.begin(), datagram.end());
        intake.consume_packet(my_rtsp::split_relay_record({record.data(), record.size()}), &deliver);
    }
    if (lost.load() != 0)
        throw std::runtime_error("the capture lost " + std::to_string(lost.load()) + " packets");
    if (result.frames.empty() || !result.frames.front()->front().ntp_timestamp)
        throw std::runtime_error("the capture's frames have no sender time");
    return result;
}

} // namespace bench
