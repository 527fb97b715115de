#pragma once

#include "utils/raw_data.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace my_rtsp {

// The RTP fixed header, with its CSRC list and the extension header's first word.
struct rtp_header_t {
    struct extension_t {
        std::uint16_t profile = 0;
        // 32-bit words of extension data after this word.
        std::uint16_t length = 0;
    };

    std::uint8_t version = 0;
    bool padding = false;
    bool extension = false;
    std::uint8_t csrc_count = 0;
    bool marker = false;
    std::uint8_t payload_type = 0;
    std::uint16_t sequence_number = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::vector<std::uint32_t> csrcs;
    std::optional<extension_t> extension_header;

    // Parses the header at the start of the bytes, whatever the version. Throws "too short" when
    // they do not hold the fixed header, the CSRC list and (with X) the extension word.
    static rtp_header_t from_binary(korvane::const_raw_data_t bytes);

    // Where the payload begins: past the CSRC list and the whole extension.
    std::size_t payload_offset() const;
};

} // namespace my_rtsp
