/*
 * Parses the RTP header from network byte order and works out where the payload starts. Parsing
 * checks the size twice, first for the fixed 12 bytes and then for the parts those bytes announce,
 * so no read passes the end.
 */
#include "videotools/my_rtsp/rtp_header.hpp"

#include <stdexcept>

namespace my_rtsp {

namespace {

std::uint16_t read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t read32(const std::uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not
    // fit after shifting by 24.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

} // namespace

rtp_header_t rtp_header_t::from_binary(korvane::const_raw_data_t bytes) {
    if (bytes.size < 12)
        throw std::runtime_error("too short");
    const std::uint8_t* p = bytes.data;
    rtp_header_t header;
    header.version = p[0] >> 6;
    header.padding = (p[0] & 0x20) != 0;
    header.extension = (p[0] & 0x10) != 0;
    header.csrc_count = p[0] & 0x0F;
    header.marker = (p[1] & 0x80) != 0;
    header.payload_type = p[1] & 0x7F;
    header.sequence_number = read16(p + 2);
    header.timestamp = read32(p + 4);
    header.ssrc = read32(p + 8);
    // Two CSRCs and an extension need 12 + 8 + 4 = 24 bytes. The extension's data is not counted
    // here.
    const std::size_t needed = 12 + 4 * std::size_t{header.csrc_count} + (header.extension ? 4 : 0);
    if (bytes.size < needed)
        throw std::runtime_error("too short");
    header.csrcs.reserve(header.csrc_count);
    for (std::size_t i = 0; i < header.csrc_count; ++i)
        header.csrcs.push_back(read32(p + 12 + 4 * i));
    if (header.extension) {
        const std::uint8_t* e = p + 12 + 4 * std::size_t{header.csrc_count};
        header.extension_header = extension_t{read16(e), read16(e + 2)};
    }
    return header;
}

std::size_t rtp_header_t::payload_offset() const {
    // With two CSRCs and an extension length of 3 this gives 12 + 8 + 4 + 12 = 36. The result is
    // not checked against the packet's size.
    return 12 + 4 * csrcs.size() + (extension_header ? 4 + 4 * std::size_t{extension_header->length} : 0);
}

} // namespace my_rtsp
