#pragma once

#include "utils/raw_data.hpp"
#include "videotools/my_rtsp/timing.hpp"

#include <boost/describe/enum.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// Names of NAL unit types for trace lines: "???" past 31 for H.264; H.265 by the low 6 bits.
const char* h264_nalu_type_str(unsigned type);
const char* h265_nalu_type_str(unsigned type);

} // namespace korvane

namespace my_rtsp {

// One encoded access unit: NAL units in Annex-B form for H.264 and H.265, audio frames otherwise.
struct raw_media_frame_t {
    enum class codec_t { h264 = 0, h265 = 1, other = 2 };
    BOOST_DESCRIBE_NESTED_ENUM(codec_t, h264, h265, other)

    codec_t codec = codec_t::other;
    timing_t timing;
    // H.264 and H.265: the start code and one NAL unit each, so byte 4 is the NAL header.
    std::vector<korvane::memory_block_t> nal_units;
    // To the next frame's presentation time; set when the frame is published.
    pts_t duration{0, 1};

    // The codec of a medium's codec name ("H264", "H265", in any case); other for the rest.
    static codec_t codec_of(const std::string& codec_name);

    // The start code for H.264 and H.265; empty for other codecs.
    korvane::memory_block_t nalu_prefix() const;

    std::uint8_t nalu_type(const std::uint8_t* header) const;
    // Throws for an H.264 or H.265 block too short to hold a start code and a NAL header.
    std::uint8_t nalu_type(const korvane::memory_block_t& block) const;

    bool nalu_is_vcl(const korvane::memory_block_t& block) const;
    bool nalu_is_parameter_set(const korvane::memory_block_t& block) const;
    bool has_nalu_type(std::uint8_t type) const;
    bool has_all_parameter_sets() const;
    // Decided by the last block; with parameter sets required, all of them must be present too.
    bool is_iframe(bool require_parameter_sets) const;
    // Whether the last block is a picture slice.
    bool is_complete() const;
};

} // namespace my_rtsp
