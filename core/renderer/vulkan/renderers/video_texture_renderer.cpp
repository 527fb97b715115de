#include "renderer/vulkan/renderers/video_texture_renderer.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/mat2x2.hpp>
#include <glm/matrix.hpp>
#include <glm/vec2.hpp>

#include "generated/resources/resources.hpp"
#include "renderer/vulkan/renderers/colour_tables.hpp"
#include "transforms/lens_parameters.hpp"

namespace korvane::vulkan {

namespace {

my_vulkan::render_settings_t settings_of(video_texture_renderer_t::compositing_t compositing) {
    using compositing_t = video_texture_renderer_t::compositing_t;
    switch (compositing) {
    case compositing_t::opaque:
        return {true, my_vulkan::blending_t::none, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
    case compositing_t::additive:
        return {false, my_vulkan::blending_t::additive, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
    case compositing_t::alpha:
        break;
    }
    return {false, my_vulkan::blending_t::alpha, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
}

// The interpolation error the mesh allows, in stream texture units: a quarter texel of a 4096-texel
// texture.
constexpr float mesh_tolerance = 0.25f / 4096.0f;
constexpr int max_mesh_cells = 160;

LensParameters lens_of(const video_texture_fragment_uniforms_t& f) {
    LensParameters lens;
    lens.k1 = f.lens_distortion.x;
    lens.k2 = f.lens_distortion.y;
    lens.p1 = f.lens_distortion.z;
    lens.p2 = f.lens_distortion.w;
    lens.cx = f.lens_center.x;
    lens.cy = f.lens_center.y;
    lens.aspect = f.lens_aspect;
    lens.scale = f.lens_scale;
    lens.kind = f.log_distort ? LensParameters::kind_t::logarithmic : LensParameters::kind_t::polynomial;
    return lens;
}

// The quad's point at (a, b) in 0..1, the vertices in strip order.
glm::vec2 quad_point(std::span<const glm::vec2> quad, float a, float b) {
    return glm::mix(glm::mix(quad[0], quad[2], a), glm::mix(quad[1], quad[3], a), b);
}

// Cells per side of the quad from the lens's curvature: linear interpolation of the stream point
// across a cell would stay within the tolerance (the error of a cell of size h is about h^2 / 4
// times the largest second derivative, sampled over the quad). The clip distances the mesh
// carries are as smooth over the picture.
glm::ivec2 mesh_cells(std::span<const glm::vec2> quad, const video_texture_fragment_uniforms_t& f) {
    const LensParameters lens = lens_of(f);
    const auto stream = [&](float a, float b) {
        const glm::vec3 h =
            f.texture_post_transform * glm::vec3(lens.distort_point(quad_point(quad, a, b)), 1);
        return glm::vec2(h) / h.z;
    };
    constexpr int samples = 24;
    constexpr float step = 1.0f / samples;
    float largest = 0;
    for (int j = 1; j < samples; ++j)
        for (int i = 1; i < samples; ++i) {
            const float a = float(i) * step, b = float(j) * step;
            const glm::vec2 centre = 2.0f * stream(a, b);
            for (const glm::vec2& d : {glm::vec2(step, 0), glm::vec2(0, step),
                                       glm::vec2(step, step) * 0.7071f, glm::vec2(step, -step) * 0.7071f}) {
                const glm::vec2 second = stream(a + d.x, b + d.y) + stream(a - d.x, b - d.y) - centre;
                largest = std::max(largest, glm::length(second) / (step * step));
            }
        }
    // In quad units the cell is 1 / cells wide.
    const float h = largest > 0 ? std::sqrt(4.0f * mesh_tolerance / largest) : 1.0f;
    const int cells = std::clamp(int(std::ceil(1.0f / h)), 1, max_mesh_cells);
    return {cells, cells};
}

// The largest step in texels of the main texture between neighbouring pixels of the target, over
// the points of a grid on the quad that land on the target within the stream's region; infinite
// when the texture's size is not known.
float largest_texel_step(std::span<const glm::vec2> quad, const glm::mat4& modelview, VkExtent2D target,
                         std::array<uint32_t, 2> texels, const video_texture_fragment_uniforms_t& f) {
    if (texels[0] == 0 || texels[1] == 0)
        return std::numeric_limits<float>::infinity();
    const LensParameters lens = lens_of(f);
    const glm::vec2 size{float(texels[0]), float(texels[1])};
    const auto stream = [&](glm::vec2 p) {
        const glm::vec3 h = f.texture_post_transform * glm::vec3(lens.distort_point(p), 1);
        return glm::vec2(h) / h.z;
    };
    const auto pixel = [&](glm::vec2 p) {
        const glm::vec4 c = modelview * glm::vec4(p, 1, 1);
        return std::pair{glm::vec2(c) / c.w * 0.5f * glm::vec2(float(target.width), float(target.height)),
                         c.w};
    };
    const glm::vec4 rect = f.texture_clip_rect;
    constexpr int samples = 24;
    // A step across the quad small against the distortion's curvature.
    const glm::vec2 dx = (quad[2] - quad[0]) / 1024.0f, dy = (quad[1] - quad[0]) / 1024.0f;
    float largest = 0;
    for (int j = 0; j <= samples; ++j)
        for (int i = 0; i <= samples; ++i) {
            const glm::vec2 p = quad_point(quad, float(i) / samples, float(j) / samples);
            const auto [at, w] = pixel(p);
            const glm::vec2 s = stream(p);
            if (w <= 0 || std::abs(at.x) > 0.5f * float(target.width) ||
                std::abs(at.y) > 0.5f * float(target.height) || s.x < rect.x || s.y < rect.y ||
                s.x > rect.x + rect.z || s.y > rect.y + rect.w)
                continue;
            // Texels per pixel: the texels' change along the quad through the pixels' change.
            const glm::mat2 pixels(pixel(p + dx).first - at, pixel(p + dy).first - at);
            const glm::mat2 stream_texels((stream(p + dx) - s) * size, (stream(p + dy) - s) * size);
            if (std::abs(glm::determinant(pixels)) < 1e-12f)
                return std::numeric_limits<float>::infinity();
            const glm::mat2 step = stream_texels * glm::inverse(pixels);
            largest = std::max({largest, glm::length(step[0]), glm::length(step[1])});
        }
    return largest;
}

// Whether a clip surface's weight can be above zero at the point of signed distance d, ramp or not.
bool within_reach(float d, float w, bool do_clip) {
    return !do_clip || w == 0.0f || 0.5f + d / w > 0.0f;
}

float planar_distance(glm::vec3 c, glm::vec4 surface, const glm::mat3& q, float s) {
    const glm::vec3 ray = glm::normalize(c);
    return glm::dot(ray, glm::vec3(surface)) + glm::dot(q * ray, ray) + s;
}

float cylindrical_distance(glm::vec3 c, float bound) {
    return c.y / std::sqrt(c.x * c.x + c.z * c.z) - bound;
}

// Whether the clip surfaces leave the point of the camera's rectified space some weight, as the
// shaders' clip distances and widths have it.
bool clip_leaves_weight(glm::vec2 p, const video_texture_fragment_uniforms_t& f) {
    const glm::vec3 c = f.clip_transform * glm::vec3(p, 1.0f);
    const float top = f.clip_top_cylindrical
                          ? cylindrical_distance(c, -f.cylindrical_clip_bounds.x)
                          : planar_distance(c, f.top_clip_plane, f.top_clip_plane_Q, f.top_clip_plane_s);
    const float bottom =
        f.clip_bottom_cylindrical
            ? cylindrical_distance(c, f.cylindrical_clip_bounds.y)
            : planar_distance(c, f.bottom_clip_plane, f.bottom_clip_plane_Q, f.bottom_clip_plane_s);
    return within_reach(planar_distance(c, f.left_clip_plane, f.left_clip_plane_Q, f.left_clip_plane_s),
                        f.left_clip_plane.w, f.do_clip) &&
           within_reach(planar_distance(c, f.right_clip_plane, f.right_clip_plane_Q, f.right_clip_plane_s),
                        f.right_clip_plane.w, f.do_clip) &&
           within_reach(top, f.clip_top_cylindrical ? 0.01f : f.top_clip_plane.w, f.do_clip) &&
           within_reach(bottom, f.clip_bottom_cylindrical ? -0.01f : f.bottom_clip_plane.w, f.do_clip);
}

// Beyond this, in stream texture units, a cell's corners keep it off the region's border: far more
// than the interpolation's error, so that no fragment of an interior cell is outside the region.
constexpr float interior_margin = 1.0f / 256.0f;

// The cells of the mesh wholly inside the stream's region by the margin, as their corners show.
std::vector<bool> interior_cells(std::span<const glm::vec2> quad, glm::ivec2 cells,
                                 const video_texture_fragment_uniforms_t& f) {
    const LensParameters lens = lens_of(f);
    const glm::vec4 rect = f.texture_clip_rect;
    std::vector<bool> inside_corner(std::size_t(cells.x + 1) * std::size_t(cells.y + 1));
    for (int j = 0; j <= cells.y; ++j)
        for (int i = 0; i <= cells.x; ++i) {
            const glm::vec2 p = quad_point(quad, float(i) / float(cells.x), float(j) / float(cells.y));
            const glm::vec3 h = f.texture_post_transform * glm::vec3(lens.distort_point(p), 1);
            const glm::vec2 s = glm::vec2(h) / h.z;
            inside_corner[std::size_t(j) * std::size_t(cells.x + 1) + std::size_t(i)] =
                h.z > 0 && s.x >= rect.x + interior_margin && s.y >= rect.y + interior_margin &&
                s.x <= rect.x + rect.z - interior_margin && s.y <= rect.y + rect.w - interior_margin;
        }
    std::vector<bool> interior(std::size_t(cells.x) * std::size_t(cells.y));
    const auto corner = [&](int i, int j) {
        return inside_corner[std::size_t(j) * std::size_t(cells.x + 1) + std::size_t(i)];
    };
    for (int j = 0; j < cells.y; ++j)
        for (int i = 0; i < cells.x; ++i)
            interior[std::size_t(j) * std::size_t(cells.x) + std::size_t(i)] =
                corner(i, j) && corner(i + 1, j) && corner(i, j + 1) && corner(i + 1, j + 1);
    return interior;
}

// The cells of one kind (interior or not) as one triangle strip: each row's runs of such cells,
// joined by repeating a run's last and the next run's first vertex (each run has an even count,
// so the winding is kept).
void append_strip(std::span<const glm::vec2> quad, glm::ivec2 cells, const std::vector<bool>& interior,
                  bool kind, std::vector<glm::vec2>& strip) {
    const std::size_t first = strip.size();
    for (int j = 0; j < cells.y; ++j) {
        const float b0 = float(j) / float(cells.y), b1 = float(j + 1) / float(cells.y);
        int i = 0;
        while (i < cells.x) {
            if (interior[std::size_t(j) * std::size_t(cells.x) + std::size_t(i)] != kind) {
                ++i;
                continue;
            }
            int end = i;
            while (end < cells.x &&
                   interior[std::size_t(j) * std::size_t(cells.x) + std::size_t(end)] == kind)
                ++end;
            if (strip.size() > first) {
                const glm::vec2 last = strip.back();
                strip.push_back(last);
                strip.push_back(quad_point(quad, float(i) / float(cells.x), b0));
            }
            for (int k = i; k <= end; ++k) {
                const float a = float(k) / float(cells.x);
                strip.push_back(quad_point(quad, a, b0));
                strip.push_back(quad_point(quad, a, b1));
            }
            i = end;
        }
    }
}

// The mesh shaders; where the device has the cull distances it writes, the vertex shader that culls
// the cells that cannot contribute.
my_vulkan::basic_renderer_shader_modules_t mesh_modules(const my_vulkan::device_t& device) {
    constexpr uint32_t written = 8;
    const auto vertex = device.cull_distances() >= written
                            ? resources::get_video_texture_mesh_culled_vertex_shader(false)
                            : resources::get_video_texture_mesh_vertex_shader(false);
    return {
        my_vulkan::shader_module_t(device.get(), vertex),
        my_vulkan::shader_module_t(device.get(), resources::get_video_texture_mesh_fragment_shader(false))};
}

my_vulkan::helpers::texture_image_t white_texel(my_vulkan::device_t& device) {
    my_vulkan::helpers::texture_image_t texture(device, {1, 1}, 4, 4);
    my_vulkan::command_pool_t pool(device.get(), device.graphics_queue());
    const uint8_t white[4] = {255, 255, 255, 255};
    texture.upload(pool, white, sizeof white, false);
    return texture;
}

bool on_the_cpu(const my_vulkan::device_t& device) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(device.physical_device(), &properties);
    return properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

} // namespace

void write_std140(my_vulkan::std140_writer_t& out, const video_texture_vertex_uniforms_t& uniforms) {
    out.write(uniforms.modelview);
}

void write_std140(my_vulkan::std140_writer_t& out, const video_texture_fragment_uniforms_t& u) {
    out.write(u.is_bt709)
        .write(u.is_fullrangecolor)
        .write(u.do_crossfade)
        .write(u.do_clip)
        .write(u.do_smooth)
        .write(u.clip_top_cylindrical)
        .write(u.clip_bottom_cylindrical)
        .write(u.log_distort)
        .write(u.use_mask)
        .write(u.video_texture_mode)
        .write(u.cylindrical_clip_bounds)
        .write(u.texture_clip_rect)
        .write(u.color_correction_alpha)
        .write(u.color_correction_beta)
        .write(u.color_correction_mode)
        .write(u.left_clip_plane)
        .write(u.left_clip_plane_Q)
        .write(u.left_clip_plane_s)
        .write(u.right_clip_plane)
        .write(u.right_clip_plane_Q)
        .write(u.right_clip_plane_s)
        .write(u.top_clip_plane)
        .write(u.top_clip_plane_Q)
        .write(u.top_clip_plane_s)
        .write(u.bottom_clip_plane)
        .write(u.bottom_clip_plane_Q)
        .write(u.bottom_clip_plane_s)
        .write(u.lens_center)
        .write(u.lens_distortion)
        .write(u.lens_aspect)
        .write(u.lens_scale)
        .write(u.texture_post_transform)
        .write(u.mask_post_transform)
        .write(u.fade)
        .write(u.feather)
        .write(u.clip_transform);
}

my_vulkan::basic_renderer_shader_modules_t video_texture_renderer_t::load_shaders(VkDevice device,
                                                                                  shading_t shading) {
    if (shading == shading_t::per_fragment)
        return {
            my_vulkan::shader_module_t(device, resources::get_video_texture_renderer_vertex_shader(false)),
            my_vulkan::shader_module_t(device, resources::get_video_texture_renderer_fragment_shader(false))};
    return {my_vulkan::shader_module_t(device, resources::get_video_texture_mesh_vertex_shader(false)),
            my_vulkan::shader_module_t(device, resources::get_video_texture_mesh_fragment_shader(false))};
}

video_texture_renderer_t::video_texture_renderer_t(const my_vulkan::rendering_output_config_t& output,
                                                   const my_vulkan::basic_renderer_shader_modules_t& modules,
                                                   compositing_t compositing, shading_t shading,
                                                   ahead_t ahead)
    : basic_renderer_t(output, modules, settings_of(compositing)), _compositing(compositing),
      _shading(shading), _build_ahead(ahead == ahead_t::always || !on_the_cpu(*output.device)),
      _mesh_modules(mesh_modules(*output.device)),
      _per_fragment_modules(load_shaders(output.device->get(), shading_t::per_fragment)),
      _white(white_texel(*output.device)),
      _bilinear(*output.device, my_vulkan::texture_sampler_t::filter_mode_t::linear, false),
      _colour_tables(std::make_unique<colour_tables_t>(*output.device)) {}

namespace {

// A variant's key: frame layout in bits 0-1, correction mode in 2-4, smoothing 5, mask 6, the
// logarithmic lens 8, the lens interpolated from the vertices (the region's interior) 9; bit 7 the
// per-fragment shading, which fixes all but the interpolated lens.
constexpr uint32_t per_fragment_key = 1u << 7;
constexpr uint32_t interpolated_lens = 1u << 9;
constexpr uint32_t layout_mask_and_lens = 3u | 1u << 6 | 1u << 8;

uint32_t variant_key(int32_t frame_layout, int32_t mode, bool smoothing, bool mask, bool log_lens) {
    return uint32_t(frame_layout) | uint32_t(mode) << 2 | uint32_t(smoothing) << 5 | uint32_t(mask) << 6 |
           uint32_t(log_lens) << 8;
}

} // namespace

std::unique_ptr<my_vulkan::graphics_pipeline_t> video_texture_renderer_t::build_variant(uint32_t key) const {
    if (key & per_fragment_key) {
        // The per-fragment shading with its frame layout, correction mode, smoothing, mask and lens
        // kind fixed, its smoothing taps weighed by the centre's clip weight.
        const std::array<int32_t, 6> fixed{int32_t(key & 3),      int32_t(key >> 2 & 7),
                                           int32_t(key >> 5 & 1), int32_t(key >> 6 & 1),
                                           int32_t(key >> 8 & 1), 1};
        static constexpr std::array<VkSpecializationMapEntry, 6> fixed_entries{{
            {0, 0, sizeof(int32_t)},
            {1, sizeof(int32_t), sizeof(int32_t)},
            {2, 2 * sizeof(int32_t), sizeof(int32_t)},
            {3, 3 * sizeof(int32_t), sizeof(int32_t)},
            {5, 4 * sizeof(int32_t), sizeof(int32_t)},
            {7, 5 * sizeof(int32_t), sizeof(int32_t)},
        }};
        const VkSpecializationInfo fixing{uint32_t(fixed_entries.size()), fixed_entries.data(), sizeof fixed,
                                          fixed.data()};
        return make_variant(_per_fragment_modules, &fixing);
    }
    struct constants_t {
        int32_t frame_layout;
        int32_t correction_mode;
        VkBool32 smoothing;
        VkBool32 mask;
        VkBool32 cull_weightless;
        VkBool32 log_lens;
        VkBool32 exact_lens;
    };
    // A fragment of weight zero adds nothing when blended, but an opaque one still covers.
    const VkBool32 cull = _compositing != compositing_t::opaque;
    const constants_t constants{
        int32_t(key & 3), int32_t(key >> 2 & 7),         key >> 5 & 1, key >> 6 & 1, cull,
        key >> 8 & 1,     (key & interpolated_lens) == 0};
    static constexpr std::array<VkSpecializationMapEntry, 7> entries{{
        {0, offsetof(constants_t, frame_layout), sizeof(int32_t)},
        {1, offsetof(constants_t, correction_mode), sizeof(int32_t)},
        {2, offsetof(constants_t, smoothing), sizeof(VkBool32)},
        {3, offsetof(constants_t, mask), sizeof(VkBool32)},
        {4, offsetof(constants_t, cull_weightless), sizeof(VkBool32)},
        {5, offsetof(constants_t, log_lens), sizeof(VkBool32)},
        {6, offsetof(constants_t, exact_lens), sizeof(VkBool32)},
    }};
    const VkSpecializationInfo specialization{uint32_t(entries.size()), entries.data(), sizeof constants,
                                              &constants};
    return make_variant(_mesh_modules, &specialization);
}

const my_vulkan::graphics_pipeline_t& video_texture_renderer_t::pipeline_for(uint32_t key) {
    // The variants built ahead join once they are done, or when a draw needs one of them.
    if (_ahead.valid() && (_ahead.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                           std::find(_ahead_keys.begin(), _ahead_keys.end(), key) != _ahead_keys.end()))
        finish_building_ahead();
    const auto built = [this](uint32_t k) {
        return std::any_of(_variants.begin(), _variants.end(),
                           [k](const variant_t& v) { return v.key == k; });
    };
    const auto found = [this](uint32_t k) -> const my_vulkan::graphics_pipeline_t& {
        return *std::find_if(_variants.begin(), _variants.end(), [k](const variant_t& v) {
                    return v.key == k;
                })->pipeline;
    };
    if (built(key))
        return found(key);
    ++_variants_built_in_draws;
    _variants.push_back({key, build_variant(key)});
    // A mesh draws its interior and its border each by its own pipeline: both are built at once.
    if (!(key & per_fragment_key)) {
        const uint32_t partner = key ^ interpolated_lens;
        if (!built(partner) &&
            std::find(_ahead_keys.begin(), _ahead_keys.end(), partner) == _ahead_keys.end()) {
            ++_variants_built_in_draws;
            _variants.push_back({partner, build_variant(partner)});
        }
    }
    // The first draw of a frame layout, mask and lens builds the other modes and smoothings of its
    // kind on another thread, so that a calibration or zoom that switches them later does not pause
    // a frame.
    if (_build_ahead && !(key & per_fragment_key) && !_ahead.valid()) {
        for (int32_t mode = 0; mode <= 5; ++mode)
            for (const bool smoothing : {false, true})
                for (const uint32_t lens : {0u, interpolated_lens}) {
                    const uint32_t other =
                        (key & layout_mask_and_lens) | variant_key(0, mode, smoothing, false, false) | lens;
                    if (!built(other))
                        _ahead_keys.push_back(other);
                }
        for (const bool smoothing : {false, true}) {
            const uint32_t oklab =
                (key & layout_mask_and_lens) | per_fragment_key | variant_key(0, 6, smoothing, false, false);
            if (!built(oklab))
                _ahead_keys.push_back(oklab);
        }
        _ahead = std::async(std::launch::async, [this, keys = _ahead_keys] {
            std::vector<variant_t> variants;
            for (const uint32_t k : keys)
                if (!_stop_building)
                    variants.push_back({k, build_variant(k)});
            return variants;
        });
    }
    return found(key);
}

std::size_t video_texture_renderer_t::colour_tables_made() const {
    return _colour_tables->tables_made();
}

video_texture_renderer_t::~video_texture_renderer_t() {
    _stop_building = true;
    if (_ahead.valid())
        _ahead.wait();
}

void video_texture_renderer_t::finish_building_ahead() {
    if (!_ahead.valid())
        return;
    // Cleared first: a build that failed throws here, and its keys are no longer on their way.
    _ahead_keys.clear();
    for (auto& variant : _ahead.get())
        _variants.push_back(std::move(variant));
}

video_texture_renderer_t::mesh_t&
video_texture_renderer_t::mesh_for(std::span<const glm::vec2> quad,
                                   const video_texture_fragment_uniforms_t& f) {
    const glm::vec4 lens(f.lens_center, f.lens_aspect, f.lens_scale);
    for (auto& mesh : _meshes)
        if (std::equal(quad.begin(), quad.end(), mesh.quad.begin()) && mesh.lens == lens &&
            mesh.distortion == f.lens_distortion && mesh.log_distort == f.log_distort &&
            mesh.post_transform == f.texture_post_transform && mesh.region == f.texture_clip_rect)
            return mesh;
    // Enough for every camera stream of a few views; the oldest goes first.
    constexpr std::size_t kept = 32;
    if (_meshes.size() == kept)
        _meshes.erase(_meshes.begin());
    mesh_t mesh;
    std::copy(quad.begin(), quad.end(), mesh.quad.begin());
    mesh.lens = lens;
    mesh.distortion = f.lens_distortion;
    mesh.log_distort = f.log_distort;
    mesh.post_transform = f.texture_post_transform;
    mesh.region = f.texture_clip_rect;
    // The interior cells first, then those along the region's border (or beyond it), each kind drawn
    // by its own pipeline.
    const glm::ivec2 cells = mesh_cells(quad, f);
    const auto interior = interior_cells(quad, cells, f);
    std::vector<glm::vec2> strip;
    strip.reserve(std::size_t(cells.y) * (2 * std::size_t(cells.x + 1) + 2) * 2);
    append_strip(quad, cells, interior, true, strip);
    mesh.interior = {0, static_cast<uint32_t>(strip.size())};
    append_strip(quad, cells, interior, false, strip);
    mesh.border = {mesh.interior.count, static_cast<uint32_t>(strip.size()) - mesh.interior.count};
    mesh.vertices = upload_vertices(strip);
    ++_meshes_made;
    _meshes.push_back(std::move(mesh));
    return _meshes.back();
}

float video_texture_renderer_t::texel_step(mesh_t& mesh, const glm::mat4& modelview, VkExtent2D target,
                                           std::array<uint32_t, 2> texels,
                                           const video_texture_fragment_uniforms_t& f) {
    for (const auto& step : mesh.steps)
        if (step.modelview == modelview && step.target.width == target.width &&
            step.target.height == target.height && step.texels == texels &&
            step.region == f.texture_clip_rect)
            return step.largest;
    ++_texel_steps_measured;
    const float largest = largest_texel_step(mesh.quad, modelview, target, texels, f);
    // Room for the views of every camera of a panorama; a moving view replaces the oldest, in place.
    constexpr std::size_t kept = 16;
    if (mesh.steps.capacity() < kept)
        mesh.steps.reserve(kept);
    if (mesh.steps.size() == kept)
        mesh.steps.erase(mesh.steps.begin());
    mesh.steps.push_back({modelview, target, texels, f.texture_clip_rect, largest});
    return largest;
}

// The pixels of the target (from the viewport's top left) that the quad's points within the stream's
// region and with some clip weight may cover: over a grid on the quad, those points and their
// neighbours, between which the border runs; nothing when the border may run behind the view or no
// point of the grid contributes (a sliver between its points may still).
std::optional<VkRect2D>
video_texture_renderer_t::contributing_pixels(std::span<const glm::vec2> quad, const glm::mat4& modelview,
                                              VkExtent2D target, const video_texture_fragment_uniforms_t& f) {
    const LensParameters lens = lens_of(f);
    const glm::vec4 rect = f.texture_clip_rect;
    constexpr int steps = 64;
    constexpr int side = steps + 1;
    auto& points = _reach_points;
    points.resize(std::size_t(side) * side);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const glm::vec2 p = quad_point(quad, float(i) / steps, float(j) / steps);
            auto& point = points[std::size_t(j) * side + std::size_t(i)];
            const glm::vec4 c = modelview * glm::vec4(p, 1, 1);
            point.in_front = c.w > 0;
            // As the vertex shader places it: y turned, then the viewport.
            if (point.in_front)
                point.at = {(c.x / c.w * 0.5f + 0.5f) * float(target.width),
                            (-c.y / c.w * 0.5f + 0.5f) * float(target.height)};
            const glm::vec3 h = f.texture_post_transform * glm::vec3(lens.distort_point(p), 1);
            const glm::vec2 s = glm::vec2(h) / h.z;
            point.contributes = h.z > 0 && s.x >= rect.x && s.y >= rect.y && s.x <= rect.x + rect.z &&
                                s.y <= rect.y + rect.w && clip_leaves_weight(p, f);
        }
    glm::vec2 low(std::numeric_limits<float>::max()), high(std::numeric_limits<float>::lowest());
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            if (!points[std::size_t(j) * side + std::size_t(i)].contributes)
                continue;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const int x = i + di, y = j + dj;
                    if (x < 0 || y < 0 || x >= side || y >= side)
                        continue;
                    const auto& near = points[std::size_t(y) * side + std::size_t(x)];
                    if (!near.in_front)
                        return std::nullopt;
                    low = glm::min(low, near.at);
                    high = glm::max(high, near.at);
                }
        }
    if (!(high.x >= low.x && high.y >= low.y))
        return std::nullopt;
    low = glm::max(glm::floor(low) - 1.0f, glm::vec2(0.0f));
    high = glm::min(glm::ceil(high) + 1.0f, glm::vec2(float(target.width), float(target.height)));
    if (!(high.x > low.x && high.y > low.y))
        return VkRect2D{{0, 0}, {0, 0}};
    return VkRect2D{{int32_t(low.x), int32_t(low.y)}, {uint32_t(high.x - low.x), uint32_t(high.y - low.y)}};
}

void video_texture_renderer_t::draw(std::span<const glm::vec2> vertices, const color_texture_t& texture,
                                    my_vulkan::command_buffer_t::scope_t& scope, VkExtent2D viewport,
                                    const video_texture_vertex_uniforms_t& vertex,
                                    video_texture_fragment_uniforms_t& fragment,
                                    std::optional<VkDescriptorImageInfo> mask, VkOffset2D viewport_origin) {
    fragment.video_texture_mode = texture.aux_texture2 ? 2 : texture.aux_texture ? 1 : 0;
    fragment.is_bt709 = texture.colorspace == 1;
    fragment.is_fullrangecolor = texture.colorrange == 0;

    auto& set = buffer();
    const bool per_fragment = _shading == shading_t::per_fragment || fragment.color_correction_mode == 6;
    mesh_t* mesh = nullptr;
    if (!per_fragment && vertices.size() == 4) {
        mesh = &mesh_for(vertices, fragment);
        set.vertex_buffer = mesh->vertices;
    } else {
        // A mesh's buffer is shared: never written through a set.
        if (set.vertex_buffer && set.vertex_buffer.use_count() > 1)
            set.vertex_buffer.reset();
        set.update_vertices(vertices);
    }
    set.update_uniforms(vertex, fragment);
    const auto sampled = [&](VkDescriptorImageInfo image) {
        if (_shading == shading_t::mesh)
            image.sampler = _bilinear.get();
        return image;
    };
    set.update_texture(0, sampled(texture.main_texture));
    set.update_texture(1, sampled(texture.aux_texture.value_or(texture.main_texture)));
    set.update_texture(2, sampled(texture.aux_texture2.value_or(texture.main_texture)));
    set.update_texture(3, sampled(mask.value_or(_white.descriptor())));
    set.update_texture(
        4, _colour_tables->table_for(fragment, !per_fragment, _bilinear.get()).value_or(_white.descriptor()));
    const my_vulkan::index_range_t all{0, static_cast<uint32_t>(vertices.size())};
    if (_shading == shading_t::per_fragment) {
        bind(set, scope);
        scope.draw(all, {0, 1});
        return;
    }
    if (per_fragment) {
        bind(set, scope,
             pipeline_for(per_fragment_key | variant_key(fragment.video_texture_mode, 6, fragment.do_smooth,
                                                         fragment.use_mask, fragment.log_distort)));
        // Every fragment of the quad evaluates the lens and the clip surfaces before it is left out:
        // a scissor around the pixels the camera can reach leaves the rest out, on the same triangles.
        const auto reach = dynamic_viewport() && vertices.size() == 4
                               ? contributing_pixels(vertices, vertex.modelview, viewport, fragment)
                               : std::nullopt;
        if (!reach) {
            scope.draw(all, {0, 1});
            return;
        }
        if (reach->extent.width == 0 || reach->extent.height == 0)
            return;
        const VkRect2D cut{{viewport_origin.x + reach->offset.x, viewport_origin.y + reach->offset.y},
                           reach->extent};
        scope.set_scissor(std::span(&cut, 1));
        scope.draw(all, {0, 1});
        const VkRect2D whole{viewport_origin, viewport};
        scope.set_scissor(std::span(&whole, 1));
        return;
    }
    // Where no pixel steps a texel, the smoothing taps' spread stays within the bilinear tap's
    // own: one tap, and one colour correction, smooth as much. The pixels are those of the viewport
    // drawn into, which for a dynamic one need not be the extent the renderer was made for.
    const VkExtent2D target = dynamic_viewport() ? viewport : extent();
    const bool smoothing = fragment.do_smooth && (!mesh || texel_step(*mesh, vertex.modelview, target,
                                                                      texture.main_extent, fragment) > 1.0f);
    // Modes the shader does not know draw uncorrected, as the per-fragment shading does.
    const int32_t mode = fragment.color_correction_mode >= 1 && fragment.color_correction_mode <= 5
                             ? fragment.color_correction_mode
                             : 0;
    const uint32_t key =
        variant_key(fragment.video_texture_mode, mode, smoothing, fragment.use_mask, fragment.log_distort);
    if (!mesh) {
        bind(set, scope, pipeline_for(key));
        scope.draw(all, {0, 1});
        return;
    }
    if (mesh->interior.count > 0) {
        bind(set, scope, pipeline_for(key | interpolated_lens));
        scope.draw(mesh->interior, {0, 1});
    }
    if (mesh->border.count > 0) {
        bind(set, scope, pipeline_for(key));
        scope.draw(mesh->border, {0, 1});
    }
}

bool video_texture_renderer_t::first_notice(notice_t notice) {
    auto& noticed = _noticed[static_cast<std::size_t>(notice)];
    return !std::exchange(noticed, true);
}

} // namespace korvane::vulkan
