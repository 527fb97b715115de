#pragma once

// A curve drawn point by point over a recorded session: every point carries the playback time at
// which it was placed. Statistics, labels and the drawn line follow the points after each change.

#include "renderer/shapes/label.hpp"
#include "renderer/shapes/sketch_data.hpp"
#include "transforms/coordinates.hpp"
#include "utils/fixed_point.hpp"
#include "utils/locked_object.hpp"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace korvane::shapes {

class CurveData {
public:
    struct point_stats_t {
        glm::vec2 position{0.0f, 0.0f};
        // Since the first point.
        time_point_t time;
        // Along the smooth curve from the first point.
        float distance = 0;
        // Since the previous point, in coordinate units per second; none for the first point and
        // for a point whose time is not after the previous one's.
        std::optional<float> speed;
    };

    CurveData(const glm::vec4& color, coordinates::coordinate_system_t coordinate_system,
              std::optional<float> width = std::nullopt);

    // Drops a point closer than the point spacing to the last one.
    void add_point(const glm::vec2& point, time_point_t time);
    // Only while the curve is open.
    void undo_last_point();
    void set_done() { _done = true; }
    bool is_done() const { return _done; }

    std::vector<point_stats_t> get_point_stats() const { return _point_stats; }
    std::vector<Label> labels() const { return _labels; }
    // What is drawn; it has a lock of its own for the render thread.
    const locked_object_t<sketch_data_t>& sketch() const { return *_sketch; }

    float width() const { return _width; }
    float point_spacing() const { return _point_spacing; }
    const glm::vec4& color() const { return _color; }
    const std::vector<glm::vec2>& points() const { return _points; }
    const std::vector<time_point_t>& times() const { return _times; }

    // Blue at rest, cyan at 25 km/h, red from 50 km/h.
    glm::vec4 color_for_speed(float speed) const;

    void update();

private:
    void make_point_stats();
    void render_labels(std::vector<point_stats_t> stats);
    void render_curve();

    float _width;
    float _point_spacing;
    glm::vec4 _color;
    std::vector<glm::vec2> _points;
    std::vector<time_point_t> _times;
    std::unique_ptr<locked_object_t<sketch_data_t>> _sketch;
    bool _done = false;
    float _alpha = 0.5f;
    float _tension = 0.0f;
    std::vector<point_stats_t> _point_stats;
    std::vector<Label> _labels;
};

} // namespace korvane::shapes
