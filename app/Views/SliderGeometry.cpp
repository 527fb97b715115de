/*
 * Converts between a slider's value and pixel positions, in both directions, with the knob's
 * travel (width less knob) as the common scale. The setters store the inputs and emit one shared
 * changed signal, on which QML reads the derived sizes again; each is computed afresh by layout.
 */
#include "app/Views/SliderGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace {

double travel_of(const SliderGeometry::input_t& slider, double knob) {
    return slider.width - knob;
}

// Without travel or range there is nowhere to move: the caller keeps the lower bound.
bool movable(const SliderGeometry::input_t& slider, double travel) {
    // The finite test also refuses NaN bounds and a range that overflows. A reversed range, with
    // upper below lower, is allowed.
    return travel > 0 && slider.upper != slider.lower && std::isfinite(slider.upper - slider.lower);
}

} // namespace

SliderGeometry::layout_t SliderGeometry::layout(const input_t& slider, double value) {
    const double k = slider.knob_width.value_or(slider.height);
    const double travel = travel_of(slider, k);
    double o = 0;
    if (movable(slider, travel)) {
        o = (value - slider.lower) / (slider.upper - slider.lower) * travel;
        if (!std::isfinite(o))
            o = 0;
    }
    // With width 200, height 20, no knob width and value 0.5 of 0 to 1, travel is 180, the offset
    // 90, and both bar halves are 100 wide, meeting under the knob's centre.
    return {k, std::max(travel, 0.0), o, o + k / 2, slider.width - (o + k / 2), o + k / 2};
}

double SliderGeometry::value_at(const input_t& slider, double start_x, double translation) {
    const double k = slider.knob_width.value_or(slider.height);
    const double travel = travel_of(slider, k);
    if (!movable(slider, travel))
        return slider.lower;
    // Half a knob is taken off because the pointer marks the knob's centre: 60 + 40 - 10 = 90 of a
    // travel of 180 gives the middle of the range. std::clamp needs travel not below 0, which
    // movable has ensured.
    const double t = std::clamp(start_x + translation - k / 2, 0.0, travel);
    return slider.lower + (slider.upper - slider.lower) * t / travel;
}

void SliderGeometry::update(double& field, double value) {
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

void SliderGeometry::set_value(double value) {
    update(_value, value);
}
void SliderGeometry::set_lower(double value) {
    update(_input.lower, value);
}
void SliderGeometry::set_upper(double value) {
    update(_input.upper, value);
}
void SliderGeometry::set_width(double value) {
    update(_input.width, value);
}
void SliderGeometry::set_height(double value) {
    update(_input.height, value);
}
void SliderGeometry::set_knob_width(double value) {
    // All negative widths become "none", so going from -1 to -5 emits nothing, while 0 is a real
    // width.
    const std::optional<double> knob = value < 0 ? std::nullopt : std::optional<double>(value);
    if (knob == _input.knob_width)
        return;
    _input.knob_width = knob;
    Q_EMIT changed();
}

#include "moc_SliderGeometry.cpp"
