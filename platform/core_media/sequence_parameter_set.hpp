#pragma once

// What a format description needs of an H.264 or H.265 sequence parameter set.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::media {

struct sequence_parameter_set_t {
    int width = 0; // after the cropping window
    int height = 0;
    int chroma_format_idc = 1;
    int bit_depth_luma = 8;
    int bit_depth_chroma = 8;
    // H.265: general profile, tier and level (12 bytes) and the temporal layers.
    std::vector<std::uint8_t> profile_tier_level;
    int max_sub_layers = 1;
    bool temporal_id_nesting = false;
};

// The payload without emulation-prevention bytes (00 00 03 → 00 00).
std::vector<std::uint8_t> unescape_rbsp(const std::uint8_t* data, std::size_t size);

// Nothing when the unit is not an SPS of that codec or ends too early.
std::optional<sequence_parameter_set_t> parse_h264_sps(const std::uint8_t* nal, std::size_t size);
std::optional<sequence_parameter_set_t> parse_h265_sps(const std::uint8_t* nal, std::size_t size);

} // namespace platform::media
