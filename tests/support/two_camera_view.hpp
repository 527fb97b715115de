#pragma once

// Two raw-video cameras side by side over a viewport, and solid textures to show through them: the
// smallest view whose drawing tells the cameras apart.

#include <cstdint>

#include <glm/vec2.hpp>
#include <vulkan/vulkan.h>

#include "support/texture_readback.hpp"
#include "transforms/coordinates.hpp"
#include "transforms/player_view_transform.hpp"
#include "videotools/scrubber/frames/color_texture_info.hpp"

namespace vulkan_test {

inline Coordinates::PlayerViewTransform two_cameras(uint32_t width, uint32_t height) {
    Coordinates::PlayerViewTransform transform(2);
    transform.prepare_fragments(2, {}, {});
    transform.set_display_mode(Coordinates::DisplayMode::raw_video);
    transform.set_viewport(korvane::coordinates::Window(glm::vec2(0.0f)), {width, height}, false);
    return transform;
}

// A solid texture of one colour, as blue, green, red, alpha, in the full range.
inline korvane::generic_color_texture_info_t<VkDescriptorImageInfo> solid_texture(solid_textures_t& solids,
                                                                                  bgra_t colour) {
    korvane::generic_color_texture_info_t<VkDescriptorImageInfo> info;
    info.main_texture = solids(colour);
    info.colorrange = 0;
    return info;
}

} // namespace vulkan_test
