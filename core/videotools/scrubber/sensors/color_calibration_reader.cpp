/*
 * Turns the JSON segments of a data stream into colour calibrations and answers one for a playback
 * time. The segment source runs parse_segment on its worker thread and keeps the parsed segments.
 * On the caller's thread, get asks the source for the values around the time and interpolates
 * between them with the weight from blend_factor.
 */
#include "videotools/scrubber/sensors/color_calibration_reader.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include "schemas/load_json_nl.hpp"
#include "utils/trace.hpp"

namespace korvane {

// Without a search radius the source uses its default of 450000 ticks, five seconds to either
// side.
color_calibration_reader_t::color_calibration_reader_t(segment_provider_t provider,
                                                       std::optional<time_point_t> wait_threshold)
    : _source(std::move(provider), wait_threshold, &color_calibration_reader_t::parse_segment, std::nullopt) {
}

std::vector<schemas::color_calibration_t>
color_calibration_reader_t::parse_segment(const std::vector<char>& bytes, const source_t::metadata_t&) {
    TRACE2_FREE(std::string("color calibration payload:---\n") + std::string(bytes.begin(), bytes.end()) +
                "\n---");
    const nlohmann::json json = load_json_nl(bytes.data(), bytes.size());
    // One timestamp out of range throws and so fails the whole segment, not just its entry. Array
    // order is kept; the source's binary search needs it ascending in time.
    auto calibrations = json.get<std::vector<schemas::color_calibration_t>>();
    // Refused here, so that the ticks of a timestamp and sums with them cannot overflow.
    for (const auto& calibration : calibrations)
        (void)data_ticks_from_milliseconds(calibration.timestamp);
    TRACE2_FREE(boost::format("loaded color calibration: %s json: %s") %
                nlohmann::json(calibrations).dump(4) % json.dump(4));
    return calibrations;
}

float color_calibration_reader_t::blend_factor(time_point_t t, const schemas::color_calibration_t& left,
                                               const schemas::color_calibration_t& right) {
    const std::int64_t from_left = (t - data_value_time<schemas::color_calibration_t>::of(left)).count();
    const std::int64_t span = (right.timestamp - left.timestamp).count();
    if (span <= 0)
        return 0.0f;
    // Ticks run at 90 per millisecond, so both parts become seconds: 4500 ticks into a 200 ms span
    // give 0.05 / 0.2 = 0.25.
    const float f = (static_cast<float>(from_left) / 90000.0f) / (static_cast<float>(span) / 1000.0f);
    return std::clamp(f, 0.0f, 1.0f);
}

std::optional<schemas::color_calibration_t> color_calibration_reader_t::get(time_point_t t, bool block) {
    // Taken once, before any waiting: the source measures from it how long a blocking request has
    // already waited for a live playlist.
    const auto now =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    // Calibrations carry stream time, as tracking frames do.
    const time_point_t t_s = t - _source.provider().offset();
    std::optional<source_t::time_context_t> context;
    try {
        context = _source.get_context(t_s, block, now);
    } catch (const std::exception& e) {
        // Only a failure the source noted for a segment is swallowed; anything else goes on to the
        // caller.
        if (!_source.skip_failed_segment(e))
            throw;
        return std::nullopt;
    }
    if (!context) {
        TRACE2(boost::format("t: %s no context") % t);
        return std::nullopt;
    }
    // With no later value in reach, the earlier calibration holds unchanged.
    if (!context->right_frame)
        return std::move(context->left_frame);
    return schemas::interpolate(context->left_frame, *context->right_frame,
                                blend_factor(t_s, context->left_frame, *context->right_frame));
}

} // namespace korvane
