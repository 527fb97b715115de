/*
 * Converts points between the spaces of a player view and builds the matrices that draw them.
 * Point conversions chain single steps through Camera, while the matrices multiply the same
 * transforms towards clip space, so a change to a shared helper such as
 * calc_virtual_camera_transform reaches both. The top of the view state stack supplies scale,
 * viewport, display mode and any fixed transform, and push_view_state puts a temporary copy on top
 * until its guard ends. Outside simulated PTZ the camera pictures lie flat on the plane z = 1.
 * Simulated PTZ takes their rays from the field calibration, which must be set first.
 */
#include "player_view_transform.hpp"

#include "transforms/view_math.hpp"
#include "utils/contracts.hpp"
#include "utils/log.hpp"

#define GLM_ENABLE_EXPERIMENTAL
#include <boost/format.hpp>
#include <glm/geometric.hpp>
#include <glm/gtx/string_cast.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace Coordinates {

using namespace korvane::coordinates;

namespace {

// The first three components of m (p, 1), divided by the fourth.
glm::vec3 project(const glm::mat4& m, const glm::vec3& p) {
    // An affine m leaves w at 1, so the division changes nothing; only perspective matrices need
    // it. A point that m sends to w = 0 has no finite image and must not be passed in.
    const glm::vec4 q = m * glm::vec4(p, 1.0f);
    return glm::vec3(q) / q.w;
}

// Mirrors y.
const glm::mat4 mirror_y(glm::vec4(1, 0, 0, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 1, 0),
                         glm::vec4(0, 0, 0, 1));

// A projection with focal lengths f, near plane 1, far plane 200 and w = z.
glm::mat4 frustum(glm::vec2 f) {
    // Depth becomes (201 z - 400) / (199 z): z = 1 gives -1 and z = 200 gives 1. The 1 in the
    // third column copies z into w, which makes the later division shrink distant points.
    return glm::mat4(glm::vec4(f.x, 0, 0, 0), glm::vec4(0, f.y, 0, 0), glm::vec4(0, 0, 201.0f / 199.0f, 1),
                     glm::vec4(0, 0, -400.0f / 199.0f, 0));
}

// The 3x3 texture map in a 4x4 for vertices (u, v, 1, 1).
glm::mat4 texture_matrix(const glm::mat3& p) {
    // The constant third component picks up the translation column p[2], and the last column
    // leaves w at 1. The result is therefore the undivided ray, and perspective comes only from
    // the matrix multiplied on the left.
    glm::mat4 t(0.0f);
    t[0] = glm::vec4(p[0], 0);
    t[1] = glm::vec4(p[1], 0);
    t[2] = glm::vec4(p[2], 0);
    t[3] = glm::vec4(0, 0, 0, 1);
    return t;
}

// Gives camera = rotation * model + translation. It reads the calibration alone, so it still
// describes the real camera when a fixed model transform replaces calc_model_to_camera_transform.
glm::mat4 model_to_camera(const korvane::field_calibration_t& calibration) {
    glm::mat4 mc(calibration.rotation());
    mc[3] = glm::vec4(calibration.translation(), 1.0f);
    return mc;
}

// Yardstick for choosing a camera when a ray has to be assigned to one picture.
const glm::vec2 texture_centre(0.5f, 0.5f);

} // namespace

glm::mat3 stream_fragment_t::camera_to_stream_transform() const {
    glm::mat3 mirror(1.0f);
    if (hflip) {
        korvane::log_message("have hflip");
        // u becomes 1 - u, for example 0.2 becomes 0.8, so the picture stays within [0, 1].
        mirror[0][0] = -1.0f;
        mirror[2][0] = 1.0f;
    }
    glm::mat3 rotation(1.0f);
    if (rot90) {
        using rot90_t = korvane::schemas::stream_base_t::rot90_t;
        // A value other than cw or ccw turns by half a circle. With cw, c = 0 and s = 1, so (u, v)
        // goes to (1 - v, u) and the corner (0, 0) lands on (1, 0); ccw gives (v, 1 - u).
        const float angle = *rot90 == rot90_t::cw    ? std::numbers::pi_v<float> / 2
                            : *rot90 == rot90_t::ccw ? -std::numbers::pi_v<float> / 2
                                                     : std::numbers::pi_v<float>;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        // About the texture centre: (0.5, 0.5) + Rot (p - (0.5, 0.5)).
        rotation[0] = glm::vec3(c, s, 0);
        rotation[1] = glm::vec3(-s, c, 0);
        rotation[2] = glm::vec3(0.5f - 0.5f * c + 0.5f * s, 0.5f - 0.5f * s - 0.5f * c, 1);
    }
    // Scale and offset carry camera_rect onto stream_rect. A camera_rect of u 0.5 to 1 on a whole
    // stream gives scale 2 and offset -1, so 0.5 goes to 0 and 1 to 1. camera_rect must have a
    // width and a height, since both divide.
    const glm::vec2 s = (stream_rect.max - stream_rect.min) / (camera_rect.max - camera_rect.min);
    const glm::vec2 o = stream_rect.min - camera_rect.min * s;
    const glm::mat3 rect(glm::vec3(s.x, 0, 0), glm::vec3(0, s.y, 0), glm::vec3(o, 1));
    // The rectangle map comes last, so camera_rect is measured in the picture after mirroring and
    // rotation. Changing the order would cut fragments from the wrong side of a turned stream.
    return rect * rotation * mirror;
}

// Clearing the source's owner leaves exactly one guard that erases the entry; the iterator left
// behind in the source is not used again.
PlayerViewTransform::view_state_guard_t::view_state_guard_t(view_state_guard_t&& other) noexcept
    : _owner(std::exchange(other._owner, nullptr)), _entry(other._entry) {}

PlayerViewTransform::view_state_guard_t&
PlayerViewTransform::view_state_guard_t::operator=(view_state_guard_t&& other) noexcept {
    // Without this test a self-assignment would erase the guard's own state and then keep an
    // iterator to it. Otherwise the state held so far is erased before the new one is taken over.
    if (this != &other) {
        release();
        _owner = std::exchange(other._owner, nullptr);
        _entry = other._entry;
    }
    return *this;
}

PlayerViewTransform::view_state_guard_t::~view_state_guard_t() {
    release();
}

PlayerViewTransform::view_state_t& PlayerViewTransform::view_state_guard_t::state() const {
    korvane::require_hard(_owner != nullptr, "view state guard without its transform");
    return *_entry;
}

// List iterators stay valid when other entries come and go, so guards may end in any order. The
// owner is a plain pointer: the transform must outlive the guard and stay at its address. Clearing
// it makes a second call do nothing.
void PlayerViewTransform::view_state_guard_t::release() noexcept {
    if (_owner)
        _owner->_view_state_stack.erase(_entry);
    _owner = nullptr;
}

// The stack starts with one default state that no guard owns, so view_state() has something to
// return after the last guard ends. Until prepare_fragments runs, camera i shows the whole of
// stream i.
PlayerViewTransform::PlayerViewTransform(std::size_t camera_count)
    : _stream_count(camera_count), _cameras(camera_count), _stitch_seams(camera_count), _view_state_stack(1) {
    for (std::size_t i = 0; i < camera_count; ++i) {
        stream_fragment_t whole;
        whole.stream = i;
        _cameras[i].fragments.push_back(whole);
    }
}

PlayerViewTransform::view_state_t& PlayerViewTransform::view_state() {
    korvane::require_hard(!_view_state_stack.empty(), "!_view_state_stack.empty()");
    return _view_state_stack.back();
}

const PlayerViewTransform::view_state_t& PlayerViewTransform::view_state() const {
    korvane::require_hard(!_view_state_stack.empty(), "!_view_state_stack.empty()");
    return _view_state_stack.back();
}

PlayerViewTransform::view_state_guard_t PlayerViewTransform::push_view_state() {
    // The new entry starts with the current values, but later changes to it do not reach the state
    // below. While it is on top, setters such as set_viewport write to the copy.
    const view_state_t current = view_state();
    _view_state_stack.push_back(current);
    return view_state_guard_t(this, std::prev(_view_state_stack.end()));
}

void PlayerViewTransform::set_viewport(Window origin, korvane::Size2D size, bool flip_y) {
    view_state_t& state = view_state();
    state.viewport_origin = origin;
    state.viewport_size = size;
    state.flip_y = flip_y;
}

bool PlayerViewTransform::simulates_ptz() const {
    const DisplayMode mode = view_state().display_mode;
    return mode == DisplayMode::simulated_ptz || mode == DisplayMode::simulated_ptz_lens;
}

const korvane::field_calibration_t& PlayerViewTransform::field_calibration() const {
    korvane::require_hard(has_field_calibration(), "has_field_calibration()");
    return *_field_calibration;
}

// An empty optional removes the calibration. After that field_calibration() fails its check, and
// so do the conversions and matrices that go through it.
void PlayerViewTransform::set_field_calibration(std::optional<korvane::field_calibration_t> calibration) {
    _field_calibration = std::move(calibration);
}

void PlayerViewTransform::check_camera(std::size_t camera) const {
    if (camera >= _cameras.size())
        throw std::out_of_range("camera index out of range");
}

void PlayerViewTransform::set_perspective_transform(std::size_t camera, const glm::mat3& projection) {
    check_camera(camera);
    _cameras[camera].projection = projection;
}

void PlayerViewTransform::set_camera_size(std::size_t camera, korvane::Size2D size) {
    check_camera(camera);
    _cameras[camera].width = size.width;
    _cameras[camera].height = size.height;
}

const LensParameters& PlayerViewTransform::lens_parameters(std::size_t camera) const {
    check_camera(camera);
    return _cameras[camera].lens;
}

void PlayerViewTransform::set_lens_parameters(std::size_t camera, const LensParameters& lens) {
    check_camera(camera);
    _cameras[camera].lens = lens;
}

// Differs from lens_parameters, which returns the stored lens in any display mode. Raw video gets
// default parameters and leaves the stored ones alone.
LensParameters PlayerViewTransform::view_lens_parameters(std::size_t camera) const {
    check_camera(camera);
    if (view_state().display_mode == DisplayMode::raw_video)
        return LensParameters{};
    return _cameras[camera].lens;
}

float PlayerViewTransform::camera_lens_scaling(std::size_t camera) const {
    check_camera(camera);
    if (view_state().display_mode == DisplayMode::raw_video)
        return 1.0f;
    // The four corners, then the four edge midpoints. Only the border is sampled, and the largest
    // value found there stands for the whole picture.
    static constexpr glm::vec2 probes[] = {{0, 0},    {1, 0},    {0, 1},    {1, 1},
                                           {0.5f, 0}, {1, 0.5f}, {0.5f, 1}, {0, 0.5f}};
    const LensParameters& lens = _cameras[camera].lens;
    float largest = lens.undistortion_scaling(probes[0]);
    for (const glm::vec2& p : probes)
        largest = std::max(largest, lens.undistortion_scaling(p));
    return largest;
}

ZoomLens PlayerViewTransform::zoom_lens() const {
    // The coefficients grow with the second and fourth power of the strength: 0 gives none, 1
    // gives 0.05 and 0.05, 2 gives 0.2 and 0.8. Even powers make the sign of the strength
    // irrelevant. The viewport height divides and must not be zero.
    const view_state_t& state = view_state();
    const double s = _lens_strength;
    ZoomLens lens(float(state.viewport_size.width) / float(state.viewport_size.height),
                  static_cast<float>(0.05 * s * s), static_cast<float>(0.05 * s * s * s * s));
    lens.set_scale(state.scale * 0.8f);
    return lens;
}

// Replaces the whole seam, so a Q or s stored earlier by set_stitch_seam is lost.
void PlayerViewTransform::set_stitch_plane(std::size_t camera, const glm::vec4& plane) {
    check_camera(camera);
    _stitch_seams[camera] = korvane::schemas::stitch_seam_t{
        .r = glm::vec3(plane), .Q = std::nullopt, .s = 0.0f, .margin = plane.w};
}

void PlayerViewTransform::set_stitch_seam(std::size_t camera, const korvane::schemas::stitch_seam_t& seam) {
    check_camera(camera);
    _stitch_seams[camera] = seam;
}

void PlayerViewTransform::prepare_fragments(
    std::size_t streams, const std::vector<std::optional<korvane::schemas::stream_base_t::rot90_t>>& rot90,
    const std::vector<bool>& hflip) {
    // Counts in units so small that camera and stream borders both fall on whole numbers: with n
    // cameras and b streams the band is n * b units long, a camera takes b of them and a stream n.
    // Integer borders avoid rounding gaps between fragments.
    const std::size_t n = _cameras.size();
    // A view's stream list may be empty; the band below would then underflow.
    if (n > 0 && streams == 0)
        korvane::fail_soft("stream_end > stream_begin");
    _stream_count = streams;
    const std::size_t b = streams;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<stream_fragment_t>& fragments = _cameras[i].fragments;
        fragments.clear();
        const std::size_t camera_begin = i * b;
        const std::size_t camera_end = (i + 1) * b;
        // Visits the streams that overlap camera i. The end is exclusive, hence the - 1: with 2
        // cameras and 2 streams, camera 0 covers units 0 to 2, and (2 - 1) / 2 = 0 keeps stream 1
        // out.
        for (std::size_t j = camera_begin / n; j <= (camera_end - 1) / n; ++j) {
            const std::size_t begin = std::max(j * n, camera_begin);
            const std::size_t end = std::min((j + 1) * n, camera_end);
            korvane::require_hard(end > begin, "stream_end > stream_begin");
            stream_fragment_t fragment;
            fragment.stream = j;
            // Three cameras on two streams: camera 1 covers units 2 to 4. Its left half comes from
            // stream 0, u 2/3 to 1, and its right half from stream 1, u 0 to 1/3.
            fragment.camera_rect = {{float(begin - camera_begin) / float(b), 0.0f},
                                    {float(end - camera_begin) / float(b), 1.0f}};
            fragment.stream_rect = {{float(begin - j * n) / float(n), 0.0f},
                                    {float(end - j * n) / float(n), 1.0f}};
            // Both lists are indexed by stream, not by camera, and may be shorter than the stream
            // count; streams past their end stay unrotated and unmirrored.
            if (j < rot90.size())
                fragment.rot90 = rot90[j];
            if (j < hflip.size())
                fragment.hflip = hflip[j];
            fragments.push_back(fragment);
        }
    }
}

// With a solo camera set, other cameras return an empty list, so nothing needs decoding for them.
// The order matches the index taken by stream_fragment, except in the fallback without fragments,
// where the camera's own index stands for its stream.
std::vector<std::size_t> PlayerViewTransform::streams_for_camera(std::size_t camera) const {
    check_camera(camera);
    const std::optional<std::size_t>& solo = view_state().solo_camera;
    if (solo && *solo != camera)
        return {};
    const std::vector<stream_fragment_t>& fragments = _cameras[camera].fragments;
    if (fragments.empty())
        return {camera};
    std::vector<std::size_t> streams;
    streams.reserve(fragments.size());
    for (const stream_fragment_t& fragment : fragments)
        streams.push_back(fragment.stream);
    return streams;
}

const stream_fragment_t& PlayerViewTransform::stream_fragment(std::size_t camera, std::size_t index) const {
    check_camera(camera);
    // at() throws std::out_of_range for a bad fragment index, as check_camera does for a bad
    // camera.
    return _cameras[camera].fragments.at(index);
}

// The aspect in y keeps scene units square on screen. With base focal 1, s = 1 and 1920 x 1080 the
// focals are 1 and 1.778, and 1 * 960 pixels equals 1.778 * 540 pixels. The ratio of the ui scales
// corrects for unequal interface scaling.
glm::vec2 PlayerViewTransform::view_f(float s) const {
    const view_state_t& state = view_state();
    const float aspect = float(state.viewport_size.width) / float(state.viewport_size.height);
    return {state.base_focal.x * s, state.base_focal.y * s * aspect * (state.ui_scale.x / state.ui_scale.y)};
}

template <> glm::mat4 PlayerViewTransform::do_calc_modelview<VirtualCamera>() const {
    const view_state_t& state = view_state();
    glm::mat4 p = frustum(view_f());
    if (!simulates_ptz()) {
        // The offset is applied after projection, where its column is multiplied by w. After the
        // division it therefore shifts the picture by the same clip distance at any depth.
        glm::mat4 offset(1.0f);
        offset[3] = glm::vec4(state.surface_offset, 0.0f, 1.0f);
        p = offset * mirror_y * p;
    }
    // This mirror acts before projection, so outside PTZ it cancels the picture's other mirror
    // without reversing the direction of surface_offset.
    if (state.flip_y)
        p = p * mirror_y;
    return p;
}

// The sign of the camera's height decides which way along the model's z axis is up, so
// calibrations with z pointing down work too. The camera must not lie in the ground plane: a zero
// height gives a zero vector, which calc_neutral_rotation cannot normalise.
glm::dvec3 PlayerViewTransform::calc_neutral_up() const {
    const korvane::field_calibration_t& calibration = field_calibration();
    const float z = calibration.camera_position().z;
    const double sigma = z > 0 ? 1.0 : z < 0 ? -1.0 : 0.0;
    return glm::dmat3(calibration.rotation()) * glm::dvec3(0.0, 0.0, sigma);
}

// Dropping the vertical component makes the neutral view level. Only the rotation is applied,
// because the result is a direction and must not pick up the translation. It is zero if the
// look-at has no horizontal part.
glm::dvec3 PlayerViewTransform::calc_neutral_look_at() const {
    const korvane::field_calibration_t& calibration = field_calibration();
    const glm::dvec3 a(calibration.camera_look_at());
    return glm::dmat3(calibration.rotation()) * glm::dvec3(a.x, a.y, 0.0);
}

glm::dmat3 PlayerViewTransform::calc_neutral_rotation() const {
    const glm::dvec3 up = glm::normalize(calc_neutral_up());
    const glm::dvec3 look = glm::normalize(calc_neutral_look_at());
    // Up and look are perpendicular, so y comes out along up. The columns are the neutral axes
    // seen from Camera, and the inverse carries Camera rays into that frame, with look going to
    // (0, 0, 1). Since y already points up here, the PTZ projection needs no extra mirror.
    const glm::dvec3 x = glm::normalize(glm::cross(look, up));
    const glm::dvec3 y = glm::cross(x, look);
    return glm::inverse(glm::dmat3(x, y, look));
}

glm::mat4 PlayerViewTransform::calc_virtual_camera_transform() const {
    const view_state_t& state = view_state();
    // A fixed model transform already leads straight to the virtual camera, so pan and tilt must
    // not be applied on top of it.
    if (!simulates_ptz() || state.fixed_model_transform)
        return glm::mat4(1.0f);
    // The neutral rotation comes first and the view's turn second. The angles are negated because
    // turning the view one way moves the scene the other way.
    return pan_tilt(-state.pan_tilt) * glm::mat4(glm::mat3(calc_neutral_rotation()));
}

glm::mat4 PlayerViewTransform::calc_model_to_camera_transform() const {
    // With a fixed transform no calibration is needed here. Code that wants the real camera's pose
    // must call model_to_camera instead, as calc_texture_modelview does.
    const view_state_t& state = view_state();
    if (state.fixed_model_transform)
        return *state.fixed_model_transform;
    return model_to_camera(field_calibration());
}

glm::mat4 PlayerViewTransform::calc_model_to_field_transform(float h) const {
    // Takes the viewpoint from get_camera_position, so in simulated PTZ with a fixed transform it
    // uses that matrix's viewpoint instead of the calibrated one.
    return calc_to_ground_projection(h, get_camera_position());
}

// Levels a rolled camera by turning x and y about the viewing axis; z is untouched, so the
// camera's pitch stays in. Without PTZ or a calibration there is nothing to level by, and the
// identity is returned.
glm::mat4 PlayerViewTransform::surface_rotation() const {
    if (!simulates_ptz() || !has_field_calibration())
        return glm::mat4(1.0f);
    const glm::vec3 vertical = _field_calibration->rotation() * glm::vec3(0, 0, 1);
    const float angle = angle_around(glm::vec3(0, -1, 0), vertical, glm::vec3(0, 0, 1));
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    glm::mat4 rotation(1.0f);
    rotation[0] = glm::vec4(c, s, 0, 0);
    rotation[1] = glm::vec4(-s, c, 0, 0);
    return rotation;
}

glm::mat4 PlayerViewTransform::calc_camera_to_surface_transform() const {
    // Focal 0.5 centred on 0.5, near 0.1, far 100.
    const glm::mat4 surface_projection(glm::vec4(0.5f, 0, 0, 0), glm::vec4(0, 0.5f, 0, 0),
                                       glm::vec4(0.5f, 0.5f, 100.1f / 99.9f, 1),
                                       glm::vec4(0, 0, -20.0f / 99.9f, 0));
    // After the division x becomes 0.5 x / z + 0.5, so rays with x / z from -1 to 1 cover 0 to 1,
    // a span of 90 degrees. The ray straight ahead lands on (0.5, 0.5).
    return surface_projection * surface_rotation();
}

glm::mat3 PlayerViewTransform::perspective_transform(std::size_t camera) const {
    check_camera(camera);
    const std::size_t n = _cameras.size();
    // The product reads from right to left: the camera's own projection, its stripe in the
    // panorama, then removal of the focal length. With two cameras, u = 0.5 in the stripe of
    // camera 1 is 0.75 of the panorama and gives x = 0.25 / f.x.
    if (simulates_ptz()) {
        const korvane::field_calibration_t& calibration = field_calibration();
        // Camera i fills the stripe [i/n, (i+1)/n] of the calibrated panorama.
        const glm::mat3 stripe(glm::vec3(1.0f / float(n), 0, 0), glm::vec3(0, 1, 0),
                               glm::vec3(float(camera) / float(n), 0, 1));
        const glm::vec2 f = calibration.focal();
        const glm::mat3 unproject(glm::vec3(1.0f / f.x, 0, 0), glm::vec3(0, 1.0f / f.y, 0),
                                  glm::vec3(-0.5f / f.x, -0.5f / f.y, 1));
        return rescale_perspective_transform(unproject * stripe * _cameras[camera].projection);
    }
    // Cameras need a nonzero height. A layout row that names a camera that does not exist throws
    // here through at().
    const auto aspect = [&](std::size_t k) {
        return float(_cameras.at(k).width) / float(_cameras.at(k).height);
    };
    if (_raw_layout) {
        // Cameras that no row names share one more row below the others, in index order.
        std::vector<std::vector<std::size_t>> rows = *_raw_layout;
        std::vector<bool> named(n, false);
        for (const std::vector<std::size_t>& row : rows)
            for (std::size_t k : row)
                if (k < n)
                    named[k] = true;
        std::vector<std::size_t> unnamed;
        for (std::size_t k = 0; k < n; ++k)
            if (!named[k])
                unnamed.push_back(k);
        if (!unnamed.empty())
            rows.push_back(std::move(unnamed));

        // Rows share the width from -1 to 1, so a row of larger total aspect is lower. Two 16:9
        // cameras above a single one give heights 0.5625 and 1.125. A row must name at least one
        // camera, because its sum divides.
        std::vector<float> sums;
        float layout_height = 0;
        for (const std::vector<std::size_t>& row : rows) {
            float sum = 0;
            for (std::size_t k : row)
                sum += aspect(k);
            sums.push_back(sum);
            layout_height += 1.0f / sum;
        }
        // Half the total height above the origin, which centres the rows on y = 0. In the example
        // top starts at -0.84375 and the second row at -0.28125.
        float top = -layout_height;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::vector<std::size_t>& row = rows[r];
            // The first row that names the camera wins. The added row covers those left out, so
            // with a layout set this search finds any valid camera.
            const auto found = std::find(row.begin(), row.end(), camera);
            if (found != row.end()) {
                const float count = float(row.size());
                const float k = float(found - row.begin());
                // Cells in a row are equally wide and take the row's mean aspect, so pictures keep
                // their proportions only where the row's cameras share one aspect.
                const float width = 2.0f / count;
                const float height = 2.0f / sums[r];
                return glm::mat3(glm::vec3(width, 0, 0), glm::vec3(0, height, 0),
                                 glm::vec3(-1.0f + 2.0f * k / count, top, 1));
            }
            top += 2.0f / sums[r];
        }
    }
    // Without a layout the cameras stand side by side in one strip, y from -1 to 1 and centred on
    // x = 0. Two 16:9 cameras reach from -3.556 to 3.556 and meet at 0.
    float total = 0;
    float before = 0;
    for (std::size_t k = 0; k < n; ++k) {
        total += aspect(k);
        if (k < camera)
            before += aspect(k);
    }
    const float a = aspect(camera);
    return glm::mat3(glm::vec3(2.0f * a, 0, 0), glm::vec3(0, 2, 0), glm::vec3(-total + 2.0f * before, -1, 1));
}

TextureRectified PlayerViewTransform::camera_to_texture(const Camera& c, std::size_t camera) const {
    // Undoes perspective_transform and divides by the third component, so the length of the ray
    // does not matter. The point is not clamped: outside [0, 1] the ray misses this camera's
    // picture.
    const glm::vec3 q = glm::inverse(perspective_transform(camera)) * glm::vec3(c);
    return TextureRectified(camera, glm::vec2(q.x / q.z, q.y / q.z));
}

Model PlayerViewTransform::get_camera_position() const {
    const view_state_t& state = view_state();
    // The viewpoint is the model point that the fixed matrix sends to the origin, found by
    // inverting it. Outside PTZ a fixed transform is ignored and the calibrated position is used.
    if (simulates_ptz() && state.fixed_model_transform)
        return Model(project(glm::inverse(*state.fixed_model_transform), glm::vec3(0.0f)));
    return Model(field_calibration().camera_position());
}

Model PlayerViewTransform::camera_center() const {
    // A point one unit ahead on the virtual camera's axis, carried back to Model; it is not the
    // camera's own position.
    return to<Model>(VirtualCamera(0.0f, 0.0f, 1.0f));
}

template <> glm::mat4 PlayerViewTransform::do_calc_modelview<Camera>() const {
    return do_calc_modelview<VirtualCamera>() * calc_virtual_camera_transform();
}

template <> glm::mat4 PlayerViewTransform::do_calc_modelview<Model>() const {
    return do_calc_modelview<Camera>() * calc_model_to_camera_transform();
}

template <> glm::mat4 PlayerViewTransform::do_calc_modelview<Field>() const {
    // Field points (x, y) lie on the ground whatever their third component.
    glm::mat4 field_to_model(1.0f);
    // Flattening makes this matrix singular, so it serves for drawing only. The way back to Field
    // uses a ground projection, not an inverse.
    field_to_model[2][2] = 0.0f;
    return do_calc_modelview<Model>() * field_to_model;
}

template <> glm::mat4 PlayerViewTransform::do_calc_modelview<Surface>() const {
    return do_calc_modelview<Camera>() * glm::inverse(calc_camera_to_surface_transform());
}

glm::mat4 PlayerViewTransform::calc_modelview(coordinate_system_t system) const {
    const view_state_t& state = view_state();
    switch (system) {
    case coordinate_system_t::model:
        return do_calc_modelview<Model>();
    case coordinate_system_t::field:
        return do_calc_modelview<Field>();
    case coordinate_system_t::surface:
        return do_calc_modelview<Surface>();
    // Viewport points are already in clip space, so only the flip is left to apply.
    case coordinate_system_t::viewport:
        return state.flip_y ? mirror_y : glm::mat4(1.0f);
    case coordinate_system_t::window: {
        const float width = float(state.viewport_size.width);
        const float height = float(state.viewport_size.height);
        // Without a flip, y = origin gives 1 and y = origin + height gives -1, as in the step from
        // Window to Viewport; the flip swaps them. The lens of simulated_ptz_lens is not linear
        // and has no part in this matrix.
        const float y_sign = state.flip_y ? 1.0f : -1.0f;
        glm::mat4 m(1.0f);
        m[0][0] = 2.0f / width;
        m[1][1] = y_sign * 2.0f / height;
        m[3][0] = -2.0f * state.viewport_origin.x / width - 1.0f;
        m[3][1] = -y_sign * (2.0f * state.viewport_origin.y / height + 1.0f);
        return m;
    }
    case coordinate_system_t::camera:
        return do_calc_modelview<Camera>();
    case coordinate_system_t::virtual_camera:
        return do_calc_modelview<VirtualCamera>();
    }
    korvane::fail_hard("invalid enum");
}

glm::mat4 PlayerViewTransform::calc_texture_modelview(std::size_t camera) const {
    const glm::mat4 texture = texture_matrix(perspective_transform(camera));
    const view_state_t& state = view_state();
    if (!state.fixed_model_transform)
        return do_calc_modelview<Camera>() * texture;
    const glm::mat4& fixed = *state.fixed_model_transform;
    korvane::log_message(boost::format("using fixed model transform for texture: %s") %
                         glm::to_string(fixed));
    // Lays the picture on the ground and views it through the fixed matrix: texture to ray, ray to
    // Model by the calibrated pose, projection to height 0, then the fixed transform. The
    // calibration is used directly because get_camera_position and calc_model_to_camera_transform
    // may answer for the fixed view.
    const korvane::field_calibration_t& calibration = field_calibration();
    return do_calc_modelview<VirtualCamera>() * fixed *
           calc_to_ground_projection(0.0f, calibration.camera_position()) *
           glm::inverse(model_to_camera(calibration)) * texture;
}

template <>
user_interface PlayerViewTransform::convert_chain_step<user_interface, Window>(const Window& p) const {
    const view_state_t& state = view_state();
    glm::vec2 w = p;
    // The flip happens in window pixels, before scaling, so the inverse step must unscale first.
    // With height 1080 and scale 0.5, y = 100 becomes 980 and then 490; the way back gives 980 and
    // then 100.
    if (state.ui_flip_y)
        w.y = float(state.viewport_size.height) - p.y;
    return user_interface(state.ui_scale * w);
}

template <>
Window PlayerViewTransform::convert_chain_step<Window, user_interface>(const user_interface& p) const {
    const view_state_t& state = view_state();
    glm::vec2 w = glm::vec2(p) / state.ui_scale;
    if (state.ui_flip_y)
        w.y = float(state.viewport_size.height) - w.y;
    return Window(w);
}

template <> Viewport PlayerViewTransform::convert_chain_step<Viewport, Window>(const Window& p) const {
    const view_state_t& state = view_state();
    const glm::vec2 size(float(state.viewport_size.width), float(state.viewport_size.height));
    // With origin 0 and 1920 x 1080, the pixel (960, 270) gives d = (1, 0.5) and the viewport
    // point (0, 0.5): x is centred, and y turns from downward to upward.
    const glm::vec2 d = 2.0f * (glm::vec2(p) - glm::vec2(state.viewport_origin)) / size;
    glm::vec2 v(d.x - 1.0f, 1.0f - d.y);
    // The lens works on [0, 1] coordinates, hence the shift and scale around it. Distortion
    // belongs on the way in and undistortion on the way out; swapping one alone would break the
    // round trip.
    if (state.display_mode == DisplayMode::simulated_ptz_lens)
        v = 2.0f * zoom_lens().distort_point((v + 1.0f) / 2.0f) - 1.0f;
    return Viewport(v.x, v.y, 0.2f);
}

// The depth of p is dropped, so going back to Viewport puts the point at depth 0.2 on the same
// ray.
template <> Window PlayerViewTransform::convert_chain_step<Window, Viewport>(const Viewport& p) const {
    const view_state_t& state = view_state();
    glm::vec2 v(p.x, p.y);
    if (state.display_mode == DisplayMode::simulated_ptz_lens)
        v = 2.0f * zoom_lens().undistort_point((v + 1.0f) / 2.0f) - 1.0f;
    const glm::vec2 size(float(state.viewport_size.width), float(state.viewport_size.height));
    return Window(glm::vec2(state.viewport_origin) + size * glm::vec2(v.x + 1.0f, 1.0f - v.y) / 2.0f);
}

template <>
VirtualCamera PlayerViewTransform::convert_chain_step<VirtualCamera, Viewport>(const Viewport& p) const {
    // A window point arrives with clip depth 0.2, which this projection undoes to z = 400 / 161.2,
    // about 2.48. That picks one point on the view ray, not a point of the scene.
    return VirtualCamera(project(glm::inverse(do_calc_modelview<VirtualCamera>()), p));
}

template <>
Viewport PlayerViewTransform::convert_chain_step<Viewport, VirtualCamera>(const VirtualCamera& p) const {
    return Viewport(project(do_calc_modelview<VirtualCamera>(), p));
}

template <>
Camera PlayerViewTransform::convert_chain_step<Camera, VirtualCamera>(const VirtualCamera& p) const {
    return Camera(project(glm::inverse(calc_virtual_camera_transform()), p));
}

template <>
VirtualCamera PlayerViewTransform::convert_chain_step<VirtualCamera, Camera>(const Camera& p) const {
    return VirtualCamera(project(calc_virtual_camera_transform(), p));
}

template <> Camera PlayerViewTransform::convert_chain_step<Camera, Model>(const Model& p) const {
    return Camera(project(calc_model_to_camera_transform(), p));
}

template <> Model PlayerViewTransform::convert_chain_step<Model, Camera>(const Camera& p) const {
    // The result keeps whatever depth p has along its ray; only the further step to Field brings
    // it to the ground.
    return Model(project(glm::inverse(calc_model_to_camera_transform()), p));
}

template <> Model PlayerViewTransform::convert_chain_step<Model, Field>(const Field& p) const {
    return Model(p.x, p.y, 0.0f);
}

template <> Field PlayerViewTransform::convert_chain_step<Field, Model>(const Model& p) const {
    // Needs a calibration, or PTZ with a fixed transform, to supply the viewpoint of the ground
    // projection.
    const glm::vec3 ground = project(calc_model_to_field_transform(0.0f), p);
    return Field(ground.x, ground.y);
}

template <> Surface PlayerViewTransform::convert_chain_step<Surface, Camera>(const Camera& p) const {
    // Dividing drops the depth, so the step back from Surface restores the ray's direction but not
    // its length.
    const glm::vec3 s = project(calc_camera_to_surface_transform(), p);
    return Surface(s.x, s.y);
}

template <> Camera PlayerViewTransform::convert_chain_step<Camera, Surface>(const Surface& p) const {
    // Depth 1 in the surface's clip space: the far plane.
    return Camera(project(glm::inverse(calc_camera_to_surface_transform()), glm::vec3(p.x, p.y, 1.0f)));
}

template <> PanTilt PlayerViewTransform::convert_chain_step<PanTilt, Camera>(const Camera& p) const {
    // Angles are measured from the neutral view, not from the current pan and tilt. A calibration
    // is needed in any display mode.
    return PanTilt(glm::vec2(pan_tilt_of(calc_neutral_rotation() * glm::dvec3(p))));
}

template <>
Camera PlayerViewTransform::convert_chain_step<Camera, TextureRectified>(const TextureRectified& p) const {
    // The result is left undivided, since only its direction counts as a ray. An invalid camera
    // index throws in perspective_transform.
    return Camera(perspective_transform(p.camera) * glm::vec3(p.point, 1.0f));
}

template <>
TextureRectified PlayerViewTransform::convert_chain_step<TextureRectified, Camera>(const Camera& p) const {
    if (_cameras.empty())
        return TextureRectified(0, glm::vec2(p.x, p.y));
    // Picks the camera in whose own texture the ray falls nearest the centre. The winner is
    // returned even if the ray misses its picture, so the caller has to check the range. On equal
    // distances the lower index stays, because the comparison is strict.
    TextureRectified best = camera_to_texture(p, 0);
    float best_distance = glm::distance(best.point, texture_centre);
    for (std::size_t i = 1; i < _cameras.size(); ++i) {
        const TextureRectified candidate = camera_to_texture(p, i);
        const float distance = glm::distance(candidate.point, texture_centre);
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

template <>
TextureRectified
PlayerViewTransform::convert_chain_step<TextureRectified, TextureRaw>(const TextureRaw& p) const {
    // Raw video draws the picture as it came, so both texture spaces coincide and the stored lens
    // is skipped, here and in the inverse step.
    if (view_state().display_mode == DisplayMode::raw_video)
        return TextureRectified(p.camera, p.point);
    return TextureRectified(p.camera, lens_parameters(p.camera).undistort_point(p.point));
}

template <>
TextureRaw
PlayerViewTransform::convert_chain_step<TextureRaw, TextureRectified>(const TextureRectified& p) const {
    if (view_state().display_mode == DisplayMode::raw_video)
        return TextureRaw(p.camera, p.point);
    return TextureRaw(p.camera, lens_parameters(p.camera).distort_point(p.point));
}

template <> Polar PlayerViewTransform::convert_chain_step<Polar, Camera>(const Camera& p) const {
    // A mirror on both sides reverses the sense of the levelling turn and leaves y unmirrored
    // overall; without levelling the product is the identity. The ray (1, 0, 1) gives azimuth 45
    // and elevation 0 degrees. The ray must not be zero, as its length divides.
    const glm::vec3 d = project(mirror_y * surface_rotation() * mirror_y, p);
    const float degrees = 57.29578f;
    return Polar(std::atan2(d.x, d.z) * degrees, std::asin(d.y / glm::length(d)) * degrees);
}

template <> Camera PlayerViewTransform::convert_chain_step<Camera, Polar>(const Polar& p) const {
    const float azimuth = p.x * 0.017453292f;
    const float elevation = p.y * 0.017453292f;
    const glm::vec3 d(std::sin(azimuth) * std::cos(elevation), std::sin(elevation),
                      std::cos(azimuth) * std::cos(elevation));
    // d has length 1, so a round trip through Polar keeps the ray's direction and loses its
    // length. The matrix must stay the exact inverse of the one in the step to Polar.
    return Camera(project(glm::inverse(mirror_y * surface_rotation() * mirror_y), d));
}

} // namespace Coordinates
