#pragma once

// What a player view hands its backend for one frame: the drawing options copied from the view,
// and the content (camera textures, overlay textures, colour calibration, the previous view state).

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "schemas/color_calibration.hpp"
#include "transforms/player_view_transform.hpp"
#include "videotools/scrubber/color_texture_info.hpp"

namespace korvane {

struct view_drawing_options_t {
    bool enable_color_correction = false;
    bool smooth = true;
    bool enable_crossfade = true;
    bool no_clip = false;
    float crossfade_width = 0;
    bool motion_blur = false;
    bool clip_top_cylindrical = true;
    bool clip_bottom_cylindrical = true;
    std::optional<std::size_t> solo_camera;
    std::array<float, 3> background_color{0.0f, 0.0f, 0.0f};
    float fade = 1;
};

template <class texture_info_t> struct view_content_t {
    struct overlay_texture_t {
        float aspect_ratio = 1; // width over height
        texture_info_t texture;
    };

    std::optional<std::vector<texture_info_t>> textures; // one per camera stream
    std::optional<overlay_texture_t> overlay;            // replaces the picture
    std::optional<overlay_texture_t> underlay;           // drawn before the scene
    std::optional<schemas::color_calibration_t> color_calibration;
    float phase = 0;
    std::optional<Coordinates::PlayerViewTransform::view_state_t> previous_view_state;

    // Whether the view moved since the previous frame; a NaN counts as a move.
    bool perspective_changed(const Coordinates::PlayerViewTransform::view_state_t& state) const {
        if (!previous_view_state)
            return false;
        const auto& p = *previous_view_state;
        return !(p.scale == state.scale && p.pan_tilt.x == state.pan_tilt.x &&
                 p.pan_tilt.y == state.pan_tilt.y && p.surface_offset.x == state.surface_offset.x &&
                 p.surface_offset.y == state.surface_offset.y);
    }
};

} // namespace korvane
