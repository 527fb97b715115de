#pragma once

// Annex-B streams split into the access units the live path receives: each NAL unit with a
// 4-byte start code, a unit ending before the next picture's first slice or its parameter sets.

#include <cstdint>
#include <vector>

#include "videotools/my_rtsp/raw_media_frame.hpp"

namespace decode_test {

using codec_t = my_rtsp::raw_media_frame_t::codec_t;

inline std::vector<korvane::memory_block_t> split_nal_units(const std::vector<std::uint8_t>& stream) {
    std::vector<std::pair<std::size_t, std::size_t>> starts; // payload start, start code length
    for (std::size_t i = 0; i + 3 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            const bool four = i > 0 && stream[i - 1] == 0;
            starts.push_back({i + 3, four ? 4 : 3});
            i += 2;
        }
    std::vector<korvane::memory_block_t> units;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        const std::size_t begin = starts[n].first;
        const std::size_t end =
            n + 1 < starts.size() ? starts[n + 1].first - starts[n + 1].second : stream.size();
        korvane::memory_block_t unit = {0, 0, 0, 1};
        unit.insert(unit.end(), stream.begin() + std::ptrdiff_t(begin), stream.begin() + std::ptrdiff_t(end));
        units.push_back(std::move(unit));
    }
    return units;
}

// Units timed 3000 ticks apart at 90 kHz, the first at `first_pts`.
inline std::vector<my_rtsp::raw_media_frame_t> access_units(const std::vector<std::uint8_t>& stream,
                                                            codec_t codec, long long first_pts = 0) {
    std::vector<my_rtsp::raw_media_frame_t> frames;
    my_rtsp::raw_media_frame_t current;
    current.codec = codec;
    bool has_slice = false;
    const auto finish = [&] {
        if (current.nal_units.empty())
            return;
        current.timing.pts = pts_t(first_pts + 3000 * static_cast<long long>(frames.size()), 90000);
        current.duration = pts_t(3000, 90000);
        frames.push_back(std::move(current));
        current = {};
        current.codec = codec;
        has_slice = false;
    };
    for (auto& unit : split_nal_units(stream)) {
        if (unit.size() < 6)
            continue;
        const bool vcl = current.nalu_is_vcl(unit);
        // The first slice of a picture has its first-slice flag (H.265) or first_mb_in_slice 0
        // (H.264) as the top bit after the NAL header.
        const bool first_slice = vcl && (unit[codec == codec_t::h264 ? 5 : 6] & 0x80) != 0;
        if (has_slice && (!vcl || first_slice))
            finish();
        has_slice = has_slice || vcl;
        current.nal_units.push_back(std::move(unit));
    }
    finish();
    return frames;
}

} // namespace decode_test
