// Arbitrary bytes as a colour-calibration segment: parsing gives calibrations or throws a standard
// exception (the JSON library's own, number overflow included); neighbouring calibrations blend
// by a factor within [0, 1] without undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "videotools/scrubber/sensors/color_calibration_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using korvane::color_calibration_reader_t;
    const std::vector<char> bytes(reinterpret_cast<const char*>(data),
                                  reinterpret_cast<const char*>(data) + size);
    std::vector<korvane::schemas::color_calibration_t> calibrations;
    try {
        calibrations = color_calibration_reader_t::parse_segment(bytes, {});
    } catch (const std::exception&) {
        return 0;
    }
    for (std::size_t i = 0; i + 1 < calibrations.size(); ++i) {
        const auto& left = calibrations[i];
        const auto& right = calibrations[i + 1];
        const time_point_t t = korvane::data_value_time<korvane::schemas::color_calibration_t>::of(right);
        const float f = color_calibration_reader_t::blend_factor(t, left, right);
        if (!(f >= 0.0f && f <= 1.0f))
            __builtin_trap();
        const auto blended = korvane::schemas::interpolate(left, right, f);
        if (blended.timestamp != left.timestamp)
            __builtin_trap();
    }
    return 0;
}
