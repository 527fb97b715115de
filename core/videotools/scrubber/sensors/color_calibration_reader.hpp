#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "schemas/color_calibration.hpp"
#include "schemas/segment_provider.hpp"
#include "utils/fixed_point.hpp"
#include "videotools/scrubber/sensors/data_segment_source.hpp"

namespace korvane {

template <> struct data_value_time<schemas::color_calibration_t> {
    static time_point_t of(const schemas::color_calibration_t& calibration) {
        return data_ticks_from_milliseconds(calibration.timestamp);
    }
};

// The colour calibration of a view at a playback time: the last one at or before it, blended
// toward the next one.
class color_calibration_reader_t {
public:
    using source_t = data_segment_source_t<schemas::color_calibration_t>;

    color_calibration_reader_t(segment_provider_t provider, std::optional<time_point_t> wait_threshold);
    color_calibration_reader_t(const color_calibration_reader_t&) = delete;
    color_calibration_reader_t& operator=(const color_calibration_reader_t&) = delete;

    // t is playlist time. Nothing without a calibration at or before t, also where a segment
    // could not be read: such a segment is logged once and its calibrations skipped.
    std::optional<schemas::color_calibration_t> get(time_point_t t, bool block);

    // The parser of the loader thread: the first JSON value of the bytes, an array of
    // calibrations. Throws the JSON library's errors, also for a top level that is no array.
    static std::vector<schemas::color_calibration_t> parse_segment(const std::vector<char>& bytes,
                                                                   const source_t::metadata_t& info);

    // The share of the later calibration at t: 0 at the earlier one's time, clamped to [0, 1], and
    // 0 where the two are not in order.
    static float blend_factor(time_point_t t, const schemas::color_calibration_t& left,
                              const schemas::color_calibration_t& right);

private:
    source_t _source;
};

} // namespace korvane
