/*
 * Keeps placed points with their times and derives statistics, labels and a speed-coloured line
 * from them. Each accepted change goes through update, which rebuilds all three from scratch in a
 * fixed order. Statistics and line sample the same spline with the same settings, so distances are
 * measured along the curve that is drawn.
 */
#include "curve_data.hpp"

#include "renderer/shapes/catmull_rom.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace korvane::shapes {

namespace {

constexpr glm::vec4 speed_ramp[] = {{0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 0, 1}};

} // namespace

CurveData::CurveData(const glm::vec4& color, coordinates::coordinate_system_t coordinate_system,
                     std::optional<float> width)
    : _color(color),
      _sketch(std::make_unique<locked_object_t<sketch_data_t>>(glm::vec4(1.0f), coordinate_system)) {
    const bool on_field = coordinate_system == coordinates::coordinate_system_t::field;
    _width = width.value_or(on_field ? 0.1f : 0.005f);
    _point_spacing = on_field ? 0.02f : 0.002f;
}

void CurveData::add_point(const glm::vec2& point, time_point_t time) {
    // Drops the time along with the point, so _points and _times stay equally long and share their
    // indices.
    if (!_points.empty() && glm::distance(point, _points.back()) < _point_spacing)
        return;
    _points.push_back(point);
    _times.push_back(time);
    update();
}

void CurveData::undo_last_point() {
    if (_done || _points.empty())
        return;
    _points.pop_back();
    _times.pop_back();
    update();
}

void CurveData::update() {
    // Must come first: labels and curve both read the speeds computed here.
    make_point_stats();
    render_labels(_point_stats);
    render_curve();
}

void CurveData::make_point_stats() {
    _point_stats.clear();
    if (_points.empty())
        return;
    _point_stats.push_back({_points[0], time_point_t(0), 0.0f, std::nullopt});
    float distance = 0;
    glm::vec2 last = _points[0];
    // All samples of a segment arrive before its end is reported, so distance has reached point i
    // when its entry is made.
    render_catmull_rom_spline(
        _points,
        [&](glm::vec2 sample, float) {
            distance += glm::distance(sample, last);
            last = sample;
        },
        [&](std::size_t i) {
            point_stats_t entry{_points[i], _times[i] - _times[0], distance, std::nullopt};
            // Taps on a paused picture share one time, and a seek may go back: no speed then.
            const time_point_t step = _times[i] - _times[i - 1];
            // Times count 90000 ticks a second: 5 units in 45000 ticks is 0.5 s, a speed of 10.
            if (step > time_point_t(0))
                entry.speed = (distance - _point_stats.back().distance) / (float(step.count()) / 90000.0f);
            _point_stats.push_back(entry);
        },
        _point_spacing, _alpha, _tension);
}

void CurveData::render_labels(std::vector<point_stats_t> stats) {
    _labels.clear();
    const glm::vec3 color(_color);
    for (std::size_t i = 0; i < stats.size(); ++i) {
        std::string text = "start";
        if (i > 0) {
            if (stats[i].speed) {
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "%.1fkm/h", double(*stats[i].speed * 3.6f));
                text = buffer;
            } else {
                text = "-";
            }
        }
        const glm::vec2 p = stats[i].position;
        _labels.emplace_back(coordinates::coordinate_system_t::field, coordinates::Field(p), std::move(text),
                             glm::vec2(0.0f, -0.05f), color);
    }
}

void CurveData::render_curve() {
    (*_sketch)([&](sketch_data_t& sketch) {
        // Cleared before the size check, so undoing back to a single point also removes the old
        // line.
        sketch.line.clear();
        if (_points.size() < 2)
            return;
        // Index of the point where the current segment starts; it moves on only after that
        // segment's last sample.
        std::size_t segment = 0;
        const auto speed_of = [&](std::size_t i) { return _point_stats[i].speed.value_or(0.0f); };
        render_catmull_rom_spline(
            _points,
            [&](glm::vec2 sample, float t) {
                // Blends the speeds of both end points: 4 and 8 at t = 0.25 give 5. The first
                // point has no speed, so the first segment takes point 1's speed at both ends.
                const float speed =
                    (1 - t) * speed_of(std::max<std::size_t>(segment, 1)) + t * speed_of(segment + 1);
                sketch.line.add_point(sample, _width, color_for_speed(speed));
            },
            [&](std::size_t i) { segment = i; }, _point_spacing, _alpha, _tension);
    });
}

glm::vec4 CurveData::color_for_speed(float speed) const {
    float f = speed * 3.6f / 50.0f;
    // NaN passes through clamp unchanged and must not reach the int conversion below; it is shown
    // as the fastest colour.
    f = std::isnan(f) ? 1.0f : std::clamp(f, 0.0f, 1.0f);
    // Picks the half of the ramp. 12.5 km/h gives f = 0.25, i = 0, local = 0.5, midway from blue
    // to cyan. At f = 1 the min keeps i + 1 inside the array.
    const int i = std::min(1, int(2 * f));
    const float local = std::clamp((f - float(i) / 2) * 2, 0.0f, 1.0f);
    return speed_ramp[i] * (1 - local) + speed_ramp[i + 1] * local;
}

} // namespace korvane::shapes
