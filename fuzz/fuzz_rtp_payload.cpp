// Arbitrary bytes as the RTP payloads of one stream, reassembled and framed as the consumer does.
// Byte 0 picks the payload format (H.264, H.265, H.265 with DONL, MPEG audio, MPEG-4 generic
// audio); then records of a flags byte (bit 0: a new packet group begins, bit 1: the padding bit,
// bits 2-7: the sequence step) and a length byte, each followed by that many payload bytes. Every
// unit's views must lie inside its storage.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "videotools/my_rtsp/rtp_payload_defragmenter.hpp"
#include "videotools/my_rtsp/rtsp_packetizer.hpp"

namespace {

// Builds RTP packets from the input's records, collects them into groups that share a timestamp
// and pushes each group through the defragmenter. Its callback checks every unit's views against
// the unit's storage, then hands the unit to the packetizer. Both are set up from the same medium,
// which the packetizer receives before any unit. The input's first byte selects that medium modulo
// five, so 7 gives the second H265 case.
my_rtsp::sdp_t::medium_t medium_for(std::uint8_t selector) {
    my_rtsp::sdp_t::medium_t medium;
    medium.timebase = 90000;
    switch (selector % 5) {
    case 0:
        medium.codec_name = "H264";
        break;
    case 1:
        medium.codec_name = "H265";
        break;
    case 2:
        medium.codec_name = "H265";
        medium.format_parameters["sprop-max-don-diff"] = "1";
        break;
    case 3:
        medium.codec_name = "MPA";
        break;
    default:
        medium.codec_name = "MPEG4-GENERIC";
        medium.format_parameters["sizelength"] = "13";
        medium.format_parameters["indexlength"] = "3";
        medium.format_parameters["indexdeltalength"] = "3";
        break;
    }
    return medium;
}

// Writes the fixed 12-byte RTP header by hand: version 2, no marker, payload type 96, big-endian
// sequence and timestamp, and source 1. With the padding bit set, RTP takes the last byte as the
// padding count, so the input controls that count.
my_rtsp::rtp_packet_t packet_of(std::uint16_t sequence, std::uint32_t timestamp, bool padding,
                                const uint8_t* payload, std::size_t size) {
    my_rtsp::rtp_packet_t packet;
    packet.data = {static_cast<std::uint8_t>(0x80 | (padding ? 0x20 : 0)),
                   96,
                   static_cast<std::uint8_t>(sequence >> 8),
                   static_cast<std::uint8_t>(sequence),
                   static_cast<std::uint8_t>(timestamp >> 24),
                   static_cast<std::uint8_t>(timestamp >> 16),
                   static_cast<std::uint8_t>(timestamp >> 8),
                   static_cast<std::uint8_t>(timestamp),
                   0,
                   0,
                   0,
                   1};
    packet.data.insert(packet.data.end(), payload, payload + size);
    // Parsing the bytes just written keeps the header fields in step with the packet's data.
    packet.header = my_rtsp::rtp_header_t::from_binary({packet.data.data(), packet.data.size()});
    return packet;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    my_rtsp::rtsp_packetizer_config_t config;
    config.max_step = pts_t(20, 1);
    std::size_t frames = 0;
    my_rtsp::rtsp_packetizer_t packetizer(
        my_rtsp::rtsp_packetizer_t::sink_t{{}, [&](std::optional<my_rtsp::raw_media_frame_t>) { ++frames; }},
        config);
    const auto medium = medium_for(data[0]);
    packetizer.push(0, medium);
    my_rtsp::rtp_payload_defragmenter_t defragmenter(medium, [&](my_rtsp::rtsp_packet_t unit) {
        const auto* begin = unit.storage->data();
        for (const auto& view : unit.nal_units) {
            // Empty views are exempt, since their pointer need not point into the storage.
            if (view.size > 0 && (view.data < begin || view.data + view.size > begin + unit.storage->size()))
                __builtin_trap();
        }
        packetizer.push(0, unit);
    });

    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    my_rtsp::rtp_frame_t group;
    // The group is cleared and the time advances even when the push throws, so one bad group does
    // not leak into the next. A step of 3000 at 90000 ticks a second is 1/30 s. An empty group
    // changes nothing.
    const auto flush = [&] {
        if (group.empty())
            return;
        try {
            defragmenter.push(group);
        } catch (const std::exception&) {
        }
        group.clear();
        timestamp += 3000;
    };
    for (std::size_t i = 1; i + 2 <= size;) {
        const std::uint8_t flags = data[i];
        const std::size_t length = data[i + 1];
        i += 2;
        // A length beyond the input is cut to what is left: 200 with 50 bytes remaining takes 50.
        const std::size_t taken = length < size - i ? length : size - i;
        // Flushing before the append makes this record the first of the new group.
        if (flags & 1)
            flush();
        // Flags 0x0D begin a group and step by 3, leaving a gap of two packets; step 0 repeats the
        // number. The cast wraps past 65535.
        sequence = static_cast<std::uint16_t>(sequence + (flags >> 2));
        group.push_back(packet_of(sequence, timestamp, flags & 2, data + i, taken));
        i += taken;
    }
    // No later record closes the last group, so it is flushed here, before the packetizer shuts
    // down.
    flush();
    packetizer.shutdown();
    return 0;
}
