// Any set of NAL units as a live H.264 or H.265 unit: the parameter-set scan either makes a
// description or throws, and the length-prefixed sample holds exactly the unit's slices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "videotools/scrubber/decode/video_stream_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    my_rtsp::raw_media_frame_t frame;
    frame.codec =
        data[0] & 1 ? my_rtsp::raw_media_frame_t::codec_t::h265 : my_rtsp::raw_media_frame_t::codec_t::h264;
    frame.timing.pts = pts_t(0, 90000);
    // Each NAL unit: a length byte, then that many bytes (fewer at the end).
    for (std::size_t i = 1; i < size;) {
        const std::size_t length = data[i++];
        const std::size_t available = std::min(length, size - i);
        korvane::memory_block_t unit = {0, 0, 0, 1};
        unit.insert(unit.end(), data + i, data + i + available);
        i += available;
        // Too short for a NAL header: the live packetizer never makes such units.
        if (unit.size() >= 6)
            frame.nal_units.push_back(std::move(unit));
    }
    korvane::core_video_stream_parser_t parser(4);
    try {
        parser.scan_for_parameters(frame);
    } catch (const std::exception&) {
    }
    const std::size_t total = korvane::length_prefixed_slices_size(frame);
    std::vector<char> sample(total);
    korvane::write_length_prefixed_slices(frame, sample.data());
    std::size_t offset = 0;
    for (const auto& unit : frame.nal_units) {
        if (!frame.nalu_is_vcl(unit))
            continue;
        if (offset + unit.size() > total)
            std::abort();
        const auto length = std::uint32_t(std::uint8_t(sample[offset])) << 24 |
                            std::uint32_t(std::uint8_t(sample[offset + 1])) << 16 |
                            std::uint32_t(std::uint8_t(sample[offset + 2])) << 8 |
                            std::uint8_t(sample[offset + 3]);
        if (length != unit.size() - 4 ||
            std::memcmp(sample.data() + offset + 4, unit.data() + 4, length) != 0)
            std::abort();
        offset += unit.size();
    }
    if (offset != total)
        std::abort();
    return 0;
}
