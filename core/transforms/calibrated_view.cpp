/*
 * Keeps default views for display modes and translates between a transform's absolute pan, tilt
 * and scale and values relative to a reference view. On reading, the reference is subtracted from
 * pan and tilt and divided out of the scale; set_ptz applies the inverse. PTZ defaults are stored
 * relative to the reference in force when they were recorded, so changing the reference alone
 * leaves them as they were.
 */
#include "calibrated_view.hpp"

#include <stdexcept>

namespace korvane {

calibrated_view_t::calibrated_view_t(transform_t t) : _transform(t) {
    update_view_defaults(std::move(t));
}

void calibrated_view_t::update_view_defaults(transform_t t) {
    t.reset_clip_bounds();
    const transform_t::view_state_guard_t guard = t.push_view_state();
    const auto record = [&](DisplayMode mode) {
        t.set_display_mode(mode);
        t.default_view(false);
        if (!t.simulates_ptz()) {
            _defaults[mode] = glm::vec3(0.0f, 0.0f, t.surface_scale());
            return;
        }
        const glm::vec3 ptz = t.ptz();
        _defaults[mode] = glm::vec3(glm::vec2(ptz) - _reference_pan_tilt, ptz.z);
    };
    record(DisplayMode::raw_video);
    record(DisplayMode::lens_corrected);
    // Without field calibration the two PTZ modes get no entry here, and default_ptz throws for
    // them unless an earlier call recorded some.
    if (!t.has_field_calibration())
        return;
    t.set_display_mode(DisplayMode::simulated_ptz);
    t.reference_view();
    // Must precede both PTZ records, which subtract this reference.
    use_as_ptz_reference(t);
    record(DisplayMode::simulated_ptz);
    record(DisplayMode::simulated_ptz_lens);
}

void calibrated_view_t::use_as_ptz_reference(const transform_t& t) {
    _reference_pan_tilt = t.view_state().pan_tilt;
    _reference_scale = t.view_state().scale;
}

glm::vec2 calibrated_view_t::surface_rotation(const transform_t& t) const {
    return t.view_state().pan_tilt - _reference_pan_tilt;
}

float calibrated_view_t::scale(const transform_t& t) const {
    return t.view_state().scale / _reference_scale;
}

glm::vec3 calibrated_view_t::ptz(const transform_t& t) const {
    return glm::vec3(surface_rotation(t), scale(t));
}

void calibrated_view_t::set_ptz(transform_t& t, glm::vec3 ptz, bool constrain) const {
    transform_t::view_state_t& state = t.view_state();
    // With a reference scale of 1.5, a zoom of 2 stores 3, and scale() reads 2 again.
    if (!_keep_scale)
        state.scale = ptz.z * _reference_scale;
    state.pan_tilt = glm::vec2(ptz) + _reference_pan_tilt;
    // Comes last so that the constraint sees the new scale and position together.
    if (constrain)
        t.constrain_view();
}

glm::vec3 calibrated_view_t::default_ptz(DisplayMode mode) const {
    // The map's own error is not a std::out_of_range; its text is kept.
    const auto found = _defaults.find(mode);
    if (found == _defaults.end())
        throw std::out_of_range("flat_map::at key not found");
    return found->second;
}

glm::vec3 calibrated_view_t::overview_ptz(DisplayMode mode) const {
    return default_ptz(mode == DisplayMode::simulated_ptz ? DisplayMode::simulated_ptz_lens : mode);
}

} // namespace korvane
