/*
 * Turns a correction mode and its alpha, beta or lookup values into texels on the CPU, then keeps
 * the uploaded results in a small cache keyed by those values. A draw asks table_for, which
 * returns a match at once; on a miss it drops finished staging data, perhaps evicts one old table,
 * computes texels and submits their copy without waiting. A count of calls serves as the clock for
 * eviction. The frame using a new table must be submitted after table_for returns.
 */
#include "renderer/vulkan/renderers/colour_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <glm/common.hpp>
#include <glm/exponential.hpp>
#include <glm/gtc/packing.hpp>
#include <glm/vector_relational.hpp>

#include "renderer/vulkan/renderers/video_texture_renderer.hpp"

namespace korvane::vulkan {

namespace {

// The shaders' colour maths in single precision, each function as the shader has it.

glm::vec3 select(glm::vec3 when_false, glm::vec3 when_true, glm::bvec3 which) {
    // Both candidates are computed before the choice, so a NaN from pow on a negative base is
    // dropped when the other branch is picked.
    return {which.x ? when_true.x : when_false.x, which.y ? when_true.y : when_false.y,
            which.z ? when_true.z : when_false.z};
}

glm::vec3 srgb_decode(glm::vec3 c) {
    return select(glm::pow((c + 0.055f) / 1.055f, glm::vec3(2.4f)), c / 12.92f,
                  glm::lessThanEqual(c, glm::vec3(0.04045f)));
}

glm::vec3 srgb_encode(glm::vec3 c) {
    return select(1.055f * glm::pow(glm::max(c, 0.0f), glm::vec3(1.0f / 2.4f)) - 0.055f, 12.92f * c,
                  glm::lessThanEqual(c, glm::vec3(0.0031308f)));
}

glm::vec3 rgb_to_xyz(glm::vec3 c) {
    // Scaled so that white has Y = 100: an input of (1, 1, 1) gives about (95.05, 100, 108.9), in
    // line with white_point.
    const glm::vec3 l = srgb_decode(c) * 100.0f;
    return {0.4124f * l.r + 0.3576f * l.g + 0.1805f * l.b, 0.2126f * l.r + 0.7152f * l.g + 0.0722f * l.b,
            0.0193f * l.r + 0.1192f * l.g + 0.9505f * l.b};
}

// xyz_to_rgb before its encoding.
glm::vec3 xyz_to_linear_rgb(glm::vec3 xyz) {
    const glm::vec3 n = xyz / 100.0f;
    return {3.2406f * n.x - 1.5372f * n.y - 0.4986f * n.z, -0.9689f * n.x + 1.8758f * n.y + 0.0415f * n.z,
            0.0557f * n.x - 0.204f * n.y + 1.057f * n.z};
}

const glm::vec3 white_point{95.047f, 100.0f, 108.883f};

glm::vec3 lab_f(glm::vec3 t) {
    // The linear branch avoids the cube root's steepness near zero; t = 0 gives 16/116, which
    // xyz_to_lab turns into a lightness of 0.
    return select(7.787f * t + 16.0f / 116.0f, glm::pow(glm::max(t, 0.0f), glm::vec3(1.0f / 3.0f)),
                  glm::greaterThan(t, glm::vec3(0.008856f)));
}

glm::vec3 xyz_to_lab(glm::vec3 xyz) {
    const glm::vec3 f = lab_f(xyz / white_point);
    return {116.0f * f.y - 16.0f, 500.0f * (f.x - f.y), 200.0f * (f.y - f.z)};
}

glm::vec3 lab_g(glm::vec3 f) {
    // Inverse of lab_f; the threshold 0.206897 is the cube root of the 0.008856 used there, so
    // both switch branches at the same point.
    return select((f - 16.0f / 116.0f) / 7.787f, f * f * f, glm::greaterThan(f, glm::vec3(0.206897f)));
}

glm::vec3 lab_to_xyz(glm::vec3 lab) {
    const float fy = (lab.x + 16.0f) / 116.0f;
    return white_point * lab_g({lab.y / 500.0f + fy, fy, fy - lab.z / 200.0f});
}

glm::vec3 log_curve(glm::vec3 x, glm::vec3 alpha, glm::vec3 beta) {
    // Equals x^alpha * e^beta. The lower clamp keeps log away from zero, so with alpha 1 and beta
    // 0 an input of 0 yields 1/255, not 0.
    return glm::exp(alpha * glm::log(glm::clamp(x, 1.0f / 255.0f, 1.0f)) + beta);
}

void put(colour_table_texels_t& table, std::size_t texel, glm::vec3 rgb) {
    // The table must already be sized for this texel, as nothing here grows it; each texel takes
    // four consecutive halves.
    uint16_t* out = &table.texels[4 * texel];
    const auto half = [](float v) {
        // Half floats reach 65504; a curve beyond that is clamped by the shader anyway.
        return uint16_t(glm::packHalf1x16(std::clamp(v, -65504.0f, 65504.0f)));
    };
    out[0] = half(rgb.r);
    out[1] = half(rgb.g);
    out[2] = half(rgb.b);
    out[3] = half(1.0f);
}

colour_table_texels_t sized(uint32_t width, uint32_t height) {
    return {width, height, false, std::vector<uint16_t>(std::size_t(width) * height * 4), {}};
}

bool same(const video_texture_fragment_uniforms_t& block, const std::array<float, 768>& lookups, int32_t mode,
          glm::vec3 alpha, glm::vec3 beta) {
    // Values are compared exactly, so the slightest change of calibration counts as a different
    // table. The 768 lookups are red, green and blue in runs of 256, and matter in mode 4 alone.
    return mode == block.color_correction_mode && alpha == block.color_correction_alpha &&
           beta == block.color_correction_beta &&
           (mode != 4 || (std::equal(block.r_lookup.begin(), block.r_lookup.end(), lookups.begin()) &&
                          std::equal(block.g_lookup.begin(), block.g_lookup.end(), lookups.begin() + 256) &&
                          std::equal(block.b_lookup.begin(), block.b_lookup.end(), lookups.begin() + 512)));
}

} // namespace

std::optional<colour_table_texels_t> colour_table_texels(const video_texture_fragment_uniforms_t& block,
                                                         bool curves) {
    const glm::vec3 alpha = block.color_correction_alpha;
    const glm::vec3 beta = block.color_correction_beta;
    switch (block.color_correction_mode) {
    case 4: {
        colour_table_texels_t table{256, 3, true, {}, std::vector<float>(3 * 256)};
        for (std::size_t i = 0; i < 256; ++i) {
            // Entries are scaled from 0..255 to 0..1, so 255 becomes 1.0; the offsets 256 and 512
            // start the second and third rows.
            table.channel[i] = block.r_lookup[i] / 255.0f;
            table.channel[256 + i] = block.g_lookup[i] / 255.0f;
            table.channel[512 + i] = block.b_lookup[i] / 255.0f;
        }
        return table;
    }
    case 1:
    case 2: {
        if (!curves)
            return std::nullopt;
        // Y's curve alone, or each channel's.
        const uint32_t rows = block.color_correction_mode == 1 ? 1 : 3;
        colour_table_texels_t table{
            channel_table_steps, rows, true, {}, std::vector<float>(std::size_t(rows) * channel_table_steps)};
        for (uint32_t i = 0; i < channel_table_steps; ++i) {
            // Dividing by steps - 1 puts samples on both ends: index 0 is exactly 0 and index 4095
            // exactly 1.
            const glm::vec3 x(float(i) / float(channel_table_steps - 1));
            // Mode 1 applies the curve to x directly and stores only the first component, hence
            // alpha.x and beta.x. Its result is not clamped: at x = 1 a beta of 0.5 gives about
            // 1.65. Mode 2 works on linear light, clamping before it encodes again.
            const glm::vec3 y =
                block.color_correction_mode == 1
                    ? log_curve(x, alpha, beta)
                    : srgb_encode(glm::clamp(log_curve(srgb_decode(x), alpha, beta), 0.0f, 1.0f));
            for (uint32_t row = 0; row < rows; ++row)
                table.channel[std::size_t(row) * channel_table_steps + i] = y[int(row)];
        }
        return table;
    }
    case 5: {
        if (!curves)
            return std::nullopt;
        constexpr uint32_t n = lattice_steps;
        // With 33 steps the image is 1089 by 33: red runs within a slice, blue picks the slice and
        // green the row. The texel for r = 1, g = 2, b = 3 is 2 * 1089 + 3 * 33 + 1 = 2278.
        auto table = sized(n * n, n);
        for (uint32_t b = 0; b < n; ++b)
            for (uint32_t g = 0; g < n; ++g)
                for (uint32_t r = 0; r < n; ++r) {
                    const glm::vec3 rgb = glm::vec3(float(r), float(g), float(b)) / float(n - 1);
                    put(table, std::size_t(g) * n * n + b * n + r,
                        xyz_to_linear_rgb(lab_to_xyz(alpha * xyz_to_lab(rgb_to_xyz(rgb)) + beta)));
                }
        return table;
    }
    default:
        return std::nullopt;
    }
}

colour_tables_t::colour_tables_t(my_vulkan::device_t& device)
    : _device(&device), _pool(device.get(), device.graphics_queue()) {}

colour_tables_t::~colour_tables_t() {
    // A pending copy still uses the staging buffer, command buffer and image. The fences cover the
    // copies only, so frames sampling these tables must have finished before destruction.
    for (auto& table : _tables)
        if (table.copied)
            table.copied->wait(std::numeric_limits<uint64_t>::max());
}

std::optional<VkDescriptorImageInfo>
colour_tables_t::table_for(const video_texture_fragment_uniforms_t& block, bool curves, VkSampler sampler) {
    // Counted before the early return, so a table's age is measured in all calls, including those
    // that need no table.
    ++_draws;
    const int32_t mode = block.color_correction_mode;
    // The lookup mode's table is the same with or without curves.
    curves = curves && mode != 4;
    // Must let through only the cases colour_table_texels can fill, because its result is
    // dereferenced below without a check.
    if (mode != 4 && !(curves && (mode == 1 || mode == 2 || mode == 5)))
        return std::nullopt;
    // The returned view belongs to the table, so the descriptor is good only until that table is
    // evicted.
    const auto descriptor = [&](table_t& table) {
        table.last_draw = _draws;
        return VkDescriptorImageInfo{sampler, table.view->get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    };
    for (auto& table : _tables)
        if (table.curves == curves && same(block, table.lookups, table.mode, table.alpha, table.beta))
            return descriptor(table);

    release_finished_copies();
    // A table not drawn with for this many draws is no longer in a frame in flight.
    constexpr std::size_t kept = 16;
    constexpr std::size_t draws_in_flight = 64;
    // At most one table goes per miss, and the cache grows past 16 while the oldest is recent. At
    // call 100 a table last used at 35 is evicted, since 35 + 64 < 100, but one used at 36 stays.
    if (_tables.size() >= kept) {
        const auto oldest =
            std::min_element(_tables.begin(), _tables.end(),
                             [](const auto& a, const auto& b) { return a.last_draw < b.last_draw; });
        if (oldest->last_draw + draws_in_flight < _draws) {
            if (oldest->copied)
                oldest->copied->wait(std::numeric_limits<uint64_t>::max());
            _tables.erase(oldest);
        }
    }
    const auto texels = colour_table_texels(block, curves);
    // Growing the vector moves the tables, but their Vulkan objects sit behind unique_ptrs, so
    // handles given out earlier stay valid.
    _tables.push_back(make(block, curves, *texels));
    ++_made;
    return descriptor(_tables.back());
}

colour_tables_t::table_t colour_tables_t::make(const video_texture_fragment_uniforms_t& block, bool curves,
                                               const colour_table_texels_t& texels) {
    table_t table;
    table.mode = block.color_correction_mode;
    table.curves = curves;
    table.alpha = block.color_correction_alpha;
    table.beta = block.color_correction_beta;
    // Other modes leave the lookups at zero, which is harmless because same() ignores them there.
    if (table.mode == 4) {
        std::copy(block.r_lookup.begin(), block.r_lookup.end(), table.lookups.begin());
        std::copy(block.g_lookup.begin(), block.g_lookup.end(), table.lookups.begin() + 256);
        std::copy(block.b_lookup.begin(), block.b_lookup.end(), table.lookups.begin() + 512);
    }
    table.image = std::make_unique<my_vulkan::image_t>(
        *_device, VkExtent3D{texels.width, texels.height, 1},
        texels.single_channel ? VK_FORMAT_R32_SFLOAT : VK_FORMAT_R16G16B16A16_SFLOAT,
        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    table.view = std::make_unique<my_vulkan::image_view_t>(table.image->view(VK_IMAGE_ASPECT_COLOR_BIT));
    // Mode 4 needs 768 * 4 = 3072 bytes; the lattice needs 1089 * 33 * 4 * 2 = 287496.
    const std::size_t bytes = texels.single_channel ? texels.channel.size() * sizeof(float)
                                                    : texels.texels.size() * sizeof(uint16_t);
    table.staging = std::make_unique<my_vulkan::buffer_t>(*_device, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                                          VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                              VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (texels.single_channel)
        table.staging->memory().set_data(texels.channel.data(), bytes);
    else
        table.staging->memory().set_data(texels.texels.data(), bytes);
    table.commands = std::make_unique<my_vulkan::command_buffer_t>(_pool.make_buffer());
    {
        auto scope = table.commands->begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
        // The image must be in the transfer layout for the copy, then in the shader-read layout
        // that table_for puts in the descriptor.
        table.image->transition_layout(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, scope);
        table.image->copy_from(*table.staging, scope, 0);
        table.image->transition_layout(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, scope);
        scope.end();
    }
    // Created unsignalled, so a wait or status check reports completion only once the submission
    // below has run.
    table.copied = std::make_unique<my_vulkan::fence_t>(_device->get(), 0);
    _pool.queue().submit(table.commands->get(), table.copied->get());
    return table;
}

void colour_tables_t::release_finished_copies() {
    // The status query does not block; an unfinished copy is left for a later miss. An empty fence
    // then marks the copy as done, which lets eviction and the destructor skip their waits.
    for (auto& table : _tables)
        if (table.copied && vkGetFenceStatus(_device->get(), table.copied->get()) == VK_SUCCESS) {
            table.copied.reset();
            table.commands.reset();
            table.staging.reset();
        }
}

} // namespace korvane::vulkan
