/*
 * Decodes one RTCP report from raw bytes into a plain struct. The fields come off a single bit
 * stream in wire order, so each read depends on the ones before it: the common header, then the
 * sender's section if the type has one, then the report blocks. A wrong version or a buffer
 * shorter than the header's length throws before any of the report's body is read.
 */
#include "videotools/my_rtsp/rtcp_report.hpp"

#include "utils/char_array_stream.hpp"
#include "videotools/my_rtsp/ibitstream.hpp"

#include <boost/format.hpp>

#include <stdexcept>

namespace my_rtsp {

rtcp_report_t rtcp_report_t::from_binary(korvane::const_raw_data_t bytes) {
    korvane::char_array_stream_t stream(reinterpret_cast<const char*>(bytes.data), bytes.size);
    korvane::ibitstream_t bits(stream);

    const auto version = bits.read<std::uint8_t>(2);
    if (version != 2)
        throw std::runtime_error(
            (boost::format("unsupported rtcp packet version %s") % unsigned{version}).str());
    bits.read<std::uint8_t>(1); // padding: ignored
    rtcp_report_t report;
    report.report_count = bits.read<std::uint8_t>(5);
    report.packet_type = bits.read<std::uint8_t>(8);
    const auto length = bits.read<std::uint16_t>(16);
    // The length field counts 32-bit words less one, so 6 means 4 * 7 = 28 bytes, a sender report
    // without blocks. More bytes than that are accepted, as another packet may follow.
    const std::size_t expected = 4 * (std::size_t{length} + 1);
    if (bytes.size < expected)
        throw std::runtime_error(
            (boost::format("rtcp binary size mismatch got %s expected %s") % bytes.size % expected).str());
    report.ssrc = bits.read<std::uint32_t>(32);

    // Only type 200 carries these 20 bytes; for other types the blocks follow the ssrc directly.
    if (report.packet_type == 200) {
        sender_info_t info;
        info.ntp_timestamp = bits.read<std::uint64_t>(64);
        info.rtp_timestamp = bits.read<std::uint32_t>(32);
        info.packet_count = bits.read<std::uint32_t>(32);
        info.octet_count = bits.read<std::uint32_t>(32);
        report.sender_info = info;
    }

    report.reports.reserve(report.report_count);
    // The count has five bits, so at most 31 blocks of 24 bytes are read.
    for (unsigned i = 0; i < report.report_count; ++i) {
        report_t block;
        block.ssrc = bits.read<std::uint32_t>(32);
        block.fraction_lost = bits.read<std::uint8_t>(8);
        block.cumulative_lost = bits.read<std::uint32_t>(24);
        block.highest_sequence = bits.read<std::uint32_t>(32);
        block.jitter = bits.read<std::uint32_t>(32);
        block.last_sr = bits.read<std::uint32_t>(32);
        block.delay_since_last_sr = bits.read<std::uint32_t>(32);
        report.reports.push_back(block);
    }
    return report;
}

} // namespace my_rtsp
