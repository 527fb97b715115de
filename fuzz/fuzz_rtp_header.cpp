// Arbitrary bytes as a received RTP packet: the header parses or throws, and a parsed header's
// payload view lies inside the packet or throws.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "videotools/my_rtsp/rtp_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    my_rtsp::rtp_packet_t packet;
    packet.data.assign(data, data + size);
    try {
        packet.header = my_rtsp::rtp_header_t::from_binary({packet.data.data(), packet.data.size()});
    } catch (const std::exception&) {
        return 0;
    }
    try {
        const auto payload = packet.payload();
        if (payload.data + payload.size != packet.data.data() + packet.data.size())
            __builtin_trap();
        (void)packet.timing(90000);
    } catch (const std::exception&) {
    }
    return 0;
}
