#pragma once

// The shared home of a player view's geometry: the transform under its own shared mutex, a PTZ
// reference so that pan, tilt and zoom are given and read relative to a calibrated home view,
// and the default pan/tilt/zoom of each display mode.

#include "transforms/player_view_transform.hpp"
#include "utils/locked_object.hpp"

#include <boost/container/flat_map.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <utility>

namespace korvane {

class calibrated_view_t {
public:
    using transform_t = Coordinates::PlayerViewTransform;
    using DisplayMode = Coordinates::DisplayMode;

    explicit calibrated_view_t(transform_t t);

    // Readers take the shared lock, changes the exclusive one.
    locked_object_t<transform_t>& transform() { return _transform; }
    const locked_object_t<transform_t>& transform() const { return _transform; }

    // Records the defaults of every display mode on the copy t; the stored transform stays.
    // The caller holds the exclusive lock, as for use_as_ptz_reference.
    void update_view_defaults(transform_t t);
    void use_as_ptz_reference(const transform_t& t);
    std::pair<glm::vec2, float> ptz_reference() const { return {_reference_pan_tilt, _reference_scale}; }

    // Relative to the reference: pan/tilt, zoom, and both as (pan, tilt, zoom).
    glm::vec2 surface_rotation(const transform_t& t) const;
    float scale(const transform_t& t) const;
    glm::vec3 ptz(const transform_t& t) const;
    // On the locked transform: the caller holds the exclusive lock.
    void set_ptz(transform_t& t, glm::vec3 ptz, bool constrain) const;

    bool keep_scale() const { return _keep_scale; }
    // While set, set_ptz leaves the zoom alone.
    void set_keep_scale(bool keep) { _keep_scale = keep; }

    // Throw std::out_of_range for a mode without defaults.
    glm::vec3 default_ptz(DisplayMode mode) const;
    // The plain PTZ camera's overview is the wider default of the zoom-lens mode.
    glm::vec3 overview_ptz(DisplayMode mode) const;

private:
    locked_object_t<transform_t> _transform;
    bool _keep_scale = false;
    glm::vec2 _reference_pan_tilt{0.0f, 0.0f};
    float _reference_scale = 1;
    boost::container::flat_map<DisplayMode, glm::vec3> _defaults;
};

} // namespace korvane
