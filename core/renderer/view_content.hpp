#pragma once

// What a player view hands its backend for one frame: the drawing options copied from the view,
// and the content (camera textures, overlay textures, colour calibration, the previous view state).

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "schemas/color_calibration.hpp"
#include "transforms/coordinates.hpp"
#include "transforms/player_view_transform.hpp"
#include "videotools/scrubber/frames/color_texture_info.hpp"

namespace korvane {

enum class field_type_t : int { soccer = 0, rugby = 1, speed_skating_lanes = 2 };

struct view_drawing_options_t {
    bool show_all_player_markers = false;
    bool show_all_player_labels = false;
    bool show_initials_in_labels = false;
    bool show_motion_trails = false;
    bool show_fatigue = false;
    bool show_reserved = false; // carried to the backend untouched
    bool show_soccer_lines = false;
    bool enable_color_correction = false;
    bool smooth = true;
    bool enable_crossfade = true;
    bool no_clip = false;
    float feather = 0;
    bool motion_blur = false;
    float reserved_scalar = 15.0f; // carried to the backend untouched
    bool clip_top_cylindrical = true;
    bool clip_bottom_cylindrical = true;
    bool constrain_view = true;
    bool auto_follow_overruled = false;
    std::optional<std::size_t> solo_camera;
    std::array<float, 3> background_color{0.0f, 0.0f, 0.0f};
    float scene_alpha = 1;
    float birdview_phase = 0;
    std::array<float, 3> birdview_up{0.0f, 0.0f, 0.0f};
    std::optional<std::uint64_t> reserved_value; // carried to the backend untouched
    field_type_t field_type = field_type_t::soccer;
};

// One tracked item as the view draws it.
struct tracked_item_render_info_t {
    coordinates::Field position;
    std::array<float, 3> primary_color{0.0f, 0.0f, 0.0f};
    std::array<float, 3> secondary_color{0.0f, 0.0f, 0.0f};
    std::string label;
    std::vector<coordinates::Field> history;
    bool is_ball = false;
    std::optional<std::int32_t> distance;
    std::optional<float> speed;
    std::optional<bool> is_pass_option;
    std::optional<bool> has_possession;
};

template <class texture_info_t> struct view_content_t {
    struct overlay_texture_t {
        float aspect_ratio = 1; // width over height
        texture_info_t texture;
    };

    std::optional<std::vector<texture_info_t>> textures;        // one per camera stream
    std::optional<overlay_texture_t> overlay_texture;           // replaces the picture
    std::optional<overlay_texture_t> secondary_overlay_texture; // drawn before the scene
    std::optional<schemas::color_calibration_t> color_calibration;
    std::vector<std::optional<texture_info_t>> clut_textures; // one slot per camera
    std::map<std::string, tracked_item_render_info_t> tracked_items;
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
