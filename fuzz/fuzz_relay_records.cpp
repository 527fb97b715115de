// Arbitrary relay records through the packet intake of a session with two H.264 media: the input
// is a run of records, each a 16-bit big-endian length followed by that many bytes. Every frame
// delivered must hold packets of one stream and one RTP timestamp, each owning its whole bytes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "videotools/my_rtsp/rtp_packet_intake.hpp"
#include "videotools/my_rtsp/sdp.hpp"
#include "videotools/my_rtsp/stream_relay_protocol.hpp"

namespace {

my_rtsp::sdp_t description() {
    nlohmann::json media = nlohmann::json::array();
    for (int i = 0; i < 2; ++i)
        media.push_back({{"kind", "video"},
                         {"codec_id", 96},
                         {"codec_name", "H264"},
                         {"timebase", 90000},
                         {"num_channels", 1},
                         {"control_str", "trackID=" + std::to_string(i)},
                         {"index", i},
                         {"format_parameters", nlohmann::json::object()}});
    return nlohmann::json{{"control_str", "*"}, {"media", media}}.get<my_rtsp::sdp_t>();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const my_rtsp::sdp_t session = description();
    std::atomic<std::uint64_t> lost{0};
    my_rtsp::rtp_packet_intake_t intake(session, lost);
    const my_rtsp::rtp_packet_intake_t::deliver_t deliver = [](my_rtsp::rtp_packet_intake_t::frame_t frame) {
        if (!frame || frame->empty())
            __builtin_trap();
        for (const auto& packet : *frame) {
            if (packet.stream_index != frame->front().stream_index ||
                packet.header.timestamp != frame->front().header.timestamp || packet.data.size() < 12)
                __builtin_trap();
        }
    };
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        if (length > size - at)
            break;
        try {
            const auto record = my_rtsp::split_relay_record({data + at, length});
            intake.consume_packet(record, &deliver);
        } catch (const std::exception&) {
        }
        at += length;
    }
    return 0;
}
