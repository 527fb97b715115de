#pragma once

// Readers of the decoder configuration records of H.264 (avcC) and H.265 (hvcC) sample entries.
// The headers are views into bytes the caller keeps.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "videotools/my_remux/nal_unit.hpp"

namespace my_remux::mp4 {

// Copies of the single SPS and PPS of an avcC record.
struct avcC_t {
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
};

// Throws std::runtime_error for a record whose SPS or PPS count is not 1 or that is too short
// to hold them.
avcC_t parse_avcC(const std::uint8_t* data, std::size_t size);

// The first SPS and PPS of an avcC payload, with its NAL length-field size. Tolerates short
// records: what does not fit is left out.
struct avcCHeader {
    std::size_t nal_length_size = 4;
    std::optional<NALUnit> sps;
    std::optional<NALUnit> pps;

    static avcCHeader parse(const std::uint8_t* data, std::size_t size);
};

// The parameter sets of an hvcC payload: its VPS, SPS and PPS arrays in record order.
struct hvcCHeader {
    std::size_t nal_length_size = 4;
    std::vector<NALUnit> parameter_sets;

    // Throws std::runtime_error for a record whose arrays pass its end.
    static hvcCHeader parse(const std::uint8_t* data, std::size_t size);
};

} // namespace my_remux::mp4
