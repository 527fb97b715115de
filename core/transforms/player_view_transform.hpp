#pragma once

// The complete geometry of one player view: its cameras and their calibration, how the decoded
// streams are cut into camera pictures, seams and clip bounds, the optional field calibration
// behind the virtual PTZ camera, and a stack of view states. A plain value: not synchronised.

#include "schemas/stitch_seam.hpp"
#include "schemas/stream_base.hpp"
#include "transforms/coordinates.hpp"
#include "transforms/field_calibration.hpp"
#include "transforms/lens_parameters.hpp"
#include "transforms/zoom_lens.hpp"
#include "utils/size2d.hpp"

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <type_traits>
#include <vector>

namespace Coordinates {

enum class DisplayMode : std::int32_t {
    raw_video = 0,
    lens_corrected = 1,
    simulated_ptz = 2,
    simulated_ptz_lens = 3
};

// A rectangle of texture coordinates, (x0, y0) top-left and (x1, y1) bottom-right.
struct texture_rect_t {
    glm::vec2 min{0.0f, 0.0f};
    glm::vec2 max{1.0f, 1.0f};

    friend bool operator==(const texture_rect_t&, const texture_rect_t&) = default;
};

// Which part of which decoded stream carries which part of a camera's picture.
struct stream_fragment_t {
    std::size_t stream = 0;
    texture_rect_t stream_rect;
    texture_rect_t camera_rect;
    std::optional<korvane::schemas::stream_base_t::rot90_t> rot90;
    bool hflip = false;

    // Camera texture (u, v, 1) to stream texture: rectangle map, rotation, then mirror first.
    glm::mat3 camera_to_stream_transform() const;

    friend bool operator==(const stream_fragment_t&, const stream_fragment_t&) = default;
};

struct CameraParameters {
    LensParameters lens;
    // Rectified texture (u, v, 1) to a Camera ray.
    glm::mat3 projection{1.0f};
    std::size_t width = 1;
    std::size_t height = 1;
    std::vector<stream_fragment_t> fragments;
};

// A movement of the view: for `drag` a movement in Viewport coordinates from `from`, for `direct`
// a change of pan and tilt in radians.
struct translation_t {
    enum class kind_t : std::int32_t { drag = 0, direct = 1 };

    glm::vec2 from{0.0f, 0.0f};
    glm::vec2 delta{0.0f, 0.0f};
    kind_t kind = kind_t::drag;

    friend bool operator==(const translation_t&, const translation_t&) = default;
};

// How far the view stands outside its limits: the movement back inside and the zoom ratio.
struct correction_t {
    translation_t translation;
    float scale_ratio = 1;
};

// The seams that bound one camera's picture; a side without a seam holds the zero seam.
struct clip_shape_t {
    korvane::schemas::stitch_seam_t top;
    korvane::schemas::stitch_seam_t bottom;
    korvane::schemas::stitch_seam_t left;
    korvane::schemas::stitch_seam_t right;
};

// A crop window around an upright object: its ground position, the matrix from the crop's
// clip space to the view's, the Camera rays of the crop's corners, and its size in pixels (an
// empty crop has a zero size and no corners).
struct crop_info_t {
    korvane::coordinates::Field position;
    glm::mat4 transform{1.0f};
    std::array<korvane::coordinates::Camera, 4> corners{};
    korvane::Size2D size;
};

// A look-at pose over the field.
struct birdview_perspective_t {
    glm::vec3 eye{0.0f};
    glm::vec3 target{0.0f};
    glm::vec3 up{0.0f};
    float scale = 1;
};

namespace detail {

// The tree of spaces, rooted at Camera; a space's parent is one conversion step away.
template <typename T> struct parent_space;
template <> struct parent_space<korvane::coordinates::VirtualCamera> {
    using type = korvane::coordinates::Camera;
};
template <> struct parent_space<korvane::coordinates::Viewport> {
    using type = korvane::coordinates::VirtualCamera;
};
template <> struct parent_space<korvane::coordinates::Window> {
    using type = korvane::coordinates::Viewport;
};
template <> struct parent_space<korvane::coordinates::user_interface> {
    using type = korvane::coordinates::Window;
};
template <> struct parent_space<korvane::coordinates::Model> { using type = korvane::coordinates::Camera; };
template <> struct parent_space<korvane::coordinates::Field> { using type = korvane::coordinates::Model; };
template <> struct parent_space<korvane::coordinates::Surface> { using type = korvane::coordinates::Camera; };
template <> struct parent_space<korvane::coordinates::TextureRectified> {
    using type = korvane::coordinates::Camera;
};
template <> struct parent_space<korvane::coordinates::TextureRaw> {
    using type = korvane::coordinates::TextureRectified;
};
template <> struct parent_space<korvane::coordinates::Polar> { using type = korvane::coordinates::Camera; };
// Reached from Camera only: there is no way back.
template <> struct parent_space<korvane::coordinates::PanTilt> { using type = korvane::coordinates::Camera; };

template <typename T> using parent_space_t = typename parent_space<T>::type;

// Whether A lies on the way from B up to the root (A itself included).
template <typename A, typename B> constexpr bool is_ancestor() {
    if constexpr (std::is_same_v<A, B>)
        return true;
    else if constexpr (std::is_same_v<B, korvane::coordinates::Camera>)
        return false;
    else
        return is_ancestor<A, parent_space_t<B>>();
}

} // namespace detail

class PlayerViewTransform {
public:
    using DisplayMode = Coordinates::DisplayMode;
    using CameraParameters = Coordinates::CameraParameters;
    using stream_fragment_t = Coordinates::stream_fragment_t;

    struct view_state_t {
        float scale = 1;
        glm::vec2 pan_tilt{0.0f, 0.0f};
        glm::vec2 surface_offset{0.0f, 0.0f};
        korvane::coordinates::Window viewport_origin{0.0f, 0.0f};
        korvane::Size2D viewport_size{1, 1};
        glm::vec2 base_focal{1.0f, 1.0f};
        bool flip_y = false;
        DisplayMode display_mode = DisplayMode::lens_corrected;
        glm::vec2 ui_scale{1.0f, 1.0f};
        bool ui_flip_y = false;
        std::optional<std::size_t> solo_camera;
        std::optional<glm::mat4> fixed_model_transform;
        glm::vec2 pan_tilt_min{-1.9634954f, -0.7853982f};
        glm::vec2 pan_tilt_max{1.9634954f, 1.5707964f};

        friend bool operator==(const view_state_t&, const view_state_t&) = default;
    };

    struct clip_bounds_t {
        korvane::generic_rect_t<korvane::coordinates::Polar> plane_bounds;
        struct cylindrical_bounds_t {
            float top = 0;
            float bottom = 0;
            friend bool operator==(const cylindrical_bounds_t&, const cylindrical_bounds_t&) = default;
        } cylindrical_bounds;

        friend bool operator==(const clip_bounds_t&, const clip_bounds_t&) = default;
    };

    // Removes the view state it pushed when it ends, wherever that state stands in the stack.
    class view_state_guard_t {
    public:
        view_state_guard_t() = default;
        view_state_guard_t(view_state_guard_t&& other) noexcept;
        view_state_guard_t& operator=(view_state_guard_t&& other) noexcept;
        view_state_guard_t(const view_state_guard_t&) = delete;
        view_state_guard_t& operator=(const view_state_guard_t&) = delete;
        ~view_state_guard_t();

        // The state this guard pushed; only while its transform lives.
        view_state_t& state() const;

    private:
        friend class PlayerViewTransform;
        view_state_guard_t(PlayerViewTransform* owner, std::list<view_state_t>::iterator entry)
            : _owner(owner), _entry(entry) {}
        void release() noexcept;

        PlayerViewTransform* _owner = nullptr;
        std::list<view_state_t>::iterator _entry;
    };

    explicit PlayerViewTransform(std::size_t camera_count);

    // The current view state: the top of the stack.
    view_state_t& view_state();
    const view_state_t& view_state() const;
    // A copy of the current state becomes current while the guard lives.
    [[nodiscard]] view_state_guard_t push_view_state();
    void set_viewport(korvane::coordinates::Window origin, korvane::Size2D size, bool flip_y);
    korvane::Size2D viewport_size() const { return view_state().viewport_size; }
    void set_display_mode(DisplayMode mode) { view_state().display_mode = mode; }
    DisplayMode display_mode() const { return view_state().display_mode; }
    bool simulates_ptz() const;
    float surface_scale() const { return view_state().scale; }

    korvane::coordinates::Field field_size() const { return _field_size; }
    void set_field_size(korvane::coordinates::Field size) { _field_size = size; }
    bool has_field_calibration() const { return _field_calibration.has_value(); }
    const korvane::field_calibration_t& field_calibration() const;
    void set_field_calibration(std::optional<korvane::field_calibration_t> calibration);

    std::size_t camera_count() const { return _cameras.size(); }
    const std::vector<CameraParameters>& cameras() const { return _cameras; }
    void set_perspective_transform(std::size_t camera, const glm::mat3& projection);
    void set_camera_size(std::size_t camera, korvane::Size2D size);
    const LensParameters& lens_parameters(std::size_t camera) const;
    void set_lens_parameters(std::size_t camera, const LensParameters& lens);
    // The lens the current display mode uses: neutral for raw video.
    LensParameters view_lens_parameters(std::size_t camera) const;
    // How far the camera's rectified picture reaches beyond its raw one.
    float camera_lens_scaling(std::size_t camera) const;

    const std::optional<std::vector<std::vector<std::size_t>>>& raw_layout() const { return _raw_layout; }
    void set_raw_layout(std::optional<std::vector<std::vector<std::size_t>>> layout) {
        _raw_layout = std::move(layout);
    }

    float lens_strength() const { return _lens_strength; }
    void set_lens_strength(float strength) { _lens_strength = strength; }
    ZoomLens zoom_lens() const;

    // The stored bounds when there are any, otherwise computed from the cameras, lenses and seams.
    clip_bounds_t clip_bounds() const;
    const std::optional<clip_bounds_t>& stored_clip_bounds() const { return _clip_bounds; }
    void set_clip_bounds(const clip_bounds_t& bounds) { _clip_bounds = bounds; }
    void reset_clip_bounds() { _clip_bounds.reset(); }

    const std::vector<std::optional<korvane::schemas::stitch_seam_t>>& stitch_seams() const {
        return _stitch_seams;
    }
    // The plane (x, y, z) with margin w.
    void set_stitch_plane(std::size_t camera, const glm::vec4& plane);
    void set_stitch_seam(std::size_t camera, const korvane::schemas::stitch_seam_t& seam);

    std::size_t stream_count() const { return _stream_count; }
    // Cuts the band of decoded streams evenly into the cameras' pictures.
    void prepare_fragments(std::size_t streams,
                           const std::vector<std::optional<korvane::schemas::stream_base_t::rot90_t>>& rot90,
                           const std::vector<bool>& hflip);
    std::vector<std::size_t> streams_for_camera(std::size_t camera) const;
    const stream_fragment_t& stream_fragment(std::size_t camera, std::size_t index) const;

    // Converts a point between any two spaces, one step per edge of the tree of spaces.
    template <typename To, typename From> To to(const From& p) const {
        if constexpr (std::is_same_v<To, From>)
            return p;
        else if constexpr (detail::is_ancestor<From, To>())
            return convert_chain_step<To, detail::parent_space_t<To>>(to<detail::parent_space_t<To>>(p));
        else
            return to<To>(convert_chain_step<detail::parent_space_t<From>, From>(p));
    }

    // One edge of the tree of spaces; only the edges below exist.
    template <typename To, typename From> To convert_chain_step(const From& p) const = delete;

    // The matrix from points of the space to the viewport's clip space.
    glm::mat4 calc_modelview(korvane::coordinates::coordinate_system_t system) const;
    // For vertices (u, v, 1, 1) of camera i's rectified texture.
    glm::mat4 calc_texture_modelview(std::size_t camera) const;
    korvane::coordinates::TextureRectified camera_to_texture(const korvane::coordinates::Camera& c,
                                                             std::size_t camera) const;
    glm::mat3 perspective_transform(std::size_t camera) const;
    korvane::coordinates::Model get_camera_position() const;
    korvane::coordinates::Model camera_center() const;

    glm::vec2 view_f(float s) const;
    glm::vec2 view_f() const { return view_f(view_state().scale); }
    // The drawing matrix of one space: for VirtualCamera the virtual projection P_v, with the flat
    // layout's mirror and offset outside PTZ; for Camera, Model, Field and Surface P_v times the
    // way from that space to VirtualCamera.
    template <typename Space> glm::mat4 do_calc_modelview() const = delete;
    // Camera to VirtualCamera.
    glm::mat4 calc_virtual_camera_transform() const;
    glm::dmat3 calc_neutral_rotation() const;
    glm::dvec3 calc_neutral_up() const;
    glm::dvec3 calc_neutral_look_at() const;
    glm::mat4 calc_model_to_camera_transform() const;
    glm::mat4 calc_model_to_field_transform(float h) const;
    glm::mat4 calc_camera_to_surface_transform() const;
    glm::mat4 surface_rotation() const;

    // The Viewport depth at which the view's rays are taken.
    static constexpr float ray_depth = 0.2f;

    // Navigation. Pan/tilt of the viewport centre and the scale.
    glm::vec3 ptz() const;
    // The virtual camera's up direction in Model.
    glm::vec3 camera_up() const;
    // Horizontal and vertical field of view, radians.
    glm::vec2 calc_fov() const;
    glm::vec2 calc_fov(float s);
    // Keeps the whole visible range inside the pan/tilt limits.
    korvane::coordinates::PanTilt constrain(korvane::coordinates::PanTilt pt) const;
    void constrain_view();
    correction_t calc_correction();
    // Limits are not applied here.
    void translate_surface(const translation_t& t);
    // Zooms keeping the scene point under the centre where it is.
    void scale_surface(float factor, korvane::coordinates::Viewport centre);
    void center_on(korvane::coordinates::Model m, bool constrain);

    // Stitching. The side from which a seam is seen: `trailing` after the camera (negated),
    // `leading` before it (as stored).
    enum class stitch_seam_orientation_t : std::int32_t { trailing = 0, leading = 1 };
    // The seam between camera b and b + 1.
    korvane::schemas::stitch_seam_t stitch_seam(std::size_t b, stitch_seam_orientation_t orientation,
                                                bool use_crossfade) const;
    clip_shape_t camera_clip_shape(std::size_t b) const;

    // Default views. The side of the field the calibrated camera stands on: 0 and 2 the long
    // sides, 1 and 3 the short ones.
    int camera_placement() const;
    korvane::coordinates::PanTilt default_pan_tilt() const;
    void default_view(bool centred);
    void reference_view() { default_view(true); }
    std::array<korvane::coordinates::Field, 4> calc_reference_points() const;
    birdview_perspective_t calc_birdview_perspective(float s, glm::vec2 c) const;
    // Changes the current view state (pan/tilt, viewport, scale): run it on a copy.
    crop_info_t crop_upright_object(korvane::coordinates::Viewport v, float height, glm::vec2 size);
    crop_info_t crop_upright_object(korvane::coordinates::Field pos, float height, glm::vec2 size);

private:
    clip_bounds_t calc_clip_bounds() const;

    void check_camera(std::size_t camera) const;

    std::size_t _stream_count;
    std::optional<korvane::field_calibration_t> _field_calibration;
    std::optional<std::vector<std::vector<std::size_t>>> _raw_layout;
    std::vector<CameraParameters> _cameras;
    float _lens_strength = 1.0f;
    std::optional<clip_bounds_t> _clip_bounds;
    std::vector<std::optional<korvane::schemas::stitch_seam_t>> _stitch_seams;
    korvane::coordinates::Field _field_size{105.0f, 68.0f};
    std::list<view_state_t> _view_state_stack;
};

// The edges of the tree of spaces, both ways except for PanTilt.
#define KORVANE_CHAIN_STEP(To, From)                                                                         \
    template <>                                                                                              \
    korvane::coordinates::To                                                                                 \
    PlayerViewTransform::convert_chain_step<korvane::coordinates::To, korvane::coordinates::From>(           \
        const korvane::coordinates::From& p) const
KORVANE_CHAIN_STEP(user_interface, Window);
KORVANE_CHAIN_STEP(Window, user_interface);
KORVANE_CHAIN_STEP(Viewport, Window);
KORVANE_CHAIN_STEP(Window, Viewport);
KORVANE_CHAIN_STEP(VirtualCamera, Viewport);
KORVANE_CHAIN_STEP(Viewport, VirtualCamera);
KORVANE_CHAIN_STEP(Camera, VirtualCamera);
KORVANE_CHAIN_STEP(VirtualCamera, Camera);
KORVANE_CHAIN_STEP(Camera, Model);
KORVANE_CHAIN_STEP(Model, Camera);
KORVANE_CHAIN_STEP(Model, Field);
KORVANE_CHAIN_STEP(Field, Model);
KORVANE_CHAIN_STEP(Surface, Camera);
KORVANE_CHAIN_STEP(Camera, Surface);
KORVANE_CHAIN_STEP(PanTilt, Camera);
KORVANE_CHAIN_STEP(Camera, TextureRectified);
KORVANE_CHAIN_STEP(TextureRectified, Camera);
KORVANE_CHAIN_STEP(TextureRectified, TextureRaw);
KORVANE_CHAIN_STEP(TextureRaw, TextureRectified);
KORVANE_CHAIN_STEP(Polar, Camera);
KORVANE_CHAIN_STEP(Camera, Polar);
#undef KORVANE_CHAIN_STEP

template <> glm::mat4 PlayerViewTransform::do_calc_modelview<korvane::coordinates::VirtualCamera>() const;
template <> glm::mat4 PlayerViewTransform::do_calc_modelview<korvane::coordinates::Camera>() const;
template <> glm::mat4 PlayerViewTransform::do_calc_modelview<korvane::coordinates::Model>() const;
template <> glm::mat4 PlayerViewTransform::do_calc_modelview<korvane::coordinates::Field>() const;
template <> glm::mat4 PlayerViewTransform::do_calc_modelview<korvane::coordinates::Surface>() const;

} // namespace Coordinates
