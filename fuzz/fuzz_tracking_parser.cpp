// Arbitrary bytes as a tracking segment: parsing gives frames no earlier than the segment's start
// or throws a standard exception (the JSON library's own, number overflow included, or the frame
// reader's); frames that parse interpolate without undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "videotools/scrubber/sensors/sensor_reader.hpp"

namespace {

korvane::sensor_reader_t& reader() {
    // No provider functions: nothing is ever loaded, only the parser runs.
    static korvane::sensor_reader_t instance(korvane::segment_provider_t{}, std::nullopt);
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<char> bytes(reinterpret_cast<const char*>(data),
                                  reinterpret_cast<const char*>(data) + size);
    const korvane::segment_provider_t::metadata_t info{
        0, time_point_t(180000), time_point_t(360000), false, false, true};
    std::vector<korvane::sensor_reader_t::frame_t> frames;
    try {
        frames = reader().parse_segment(bytes, info);
    } catch (const std::exception&) {
        return 0;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].timestamp < info.start_time)
            __builtin_trap();
        const auto* next = i + 1 < frames.size() ? &frames[i + 1] : nullptr;
        const time_point_t t = next ? next->timestamp : frames[i].timestamp;
        if (const auto items = korvane::interpolate(frames[i], next, t); items && next) {
            for (const auto& entry : *items) {
                if (entry.second.timestamp != t)
                    __builtin_trap();
            }
        }
    }
    return 0;
}
