#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core_media/media_object.hpp"

namespace platform::media {

enum class video_codec_t { h264, h265 };

// How the frames of a video stream are coded: codec, parameter sets in order, the size of the
// length fields before each NAL unit, and the picture size from the SPS.
class format_description_t : public ref_counted_t {
public:
    video_codec_t codec() const { return _codec; }
    const std::vector<std::vector<std::uint8_t>>& parameter_sets() const { return _parameter_sets; }
    int nal_length_size() const { return _nal_length_size; }
    int width() const { return _width; }
    int height() const { return _height; }

    // The decoder configuration record of the codec (avcC or hvcC layout), for decoders that
    // are opened with one.
    std::vector<std::uint8_t> decoder_configuration() const;

private:
    friend status_t create_video_format_description(video_codec_t, const std::uint8_t* const*,
                                                    const std::size_t*, std::size_t, int,
                                                    format_description_t**);
    format_description_t() = default;

    video_codec_t _codec = video_codec_t::h264;
    std::vector<std::vector<std::uint8_t>> _parameter_sets;
    int _nal_length_size = 4;
    int _width = 0;
    int _height = 0;
    int _chroma_format_idc = 1;
    int _bit_depth_luma = 8;
    int _bit_depth_chroma = 8;
    std::vector<std::uint8_t> _profile_tier_level;
    int _max_sub_layers = 1;
    bool _temporal_id_nesting = false;
};

// Makes a description with one count from `count` parameter sets: H.264 needs SPS and PPS
// units only, at least one of each; H.265 VPS, SPS and PPS. Length fields are 1, 2 or 4 bytes.
status_t create_video_format_description(video_codec_t codec, const std::uint8_t* const* sets,
                                         const std::size_t* sizes, std::size_t count, int nal_length_size,
                                         format_description_t** out);

} // namespace platform::media
