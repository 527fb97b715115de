#pragma once

#include <string>

#include <vulkan/vulkan.h>

#include "videotools/scrubber/frames/color_texture_info.hpp"

namespace korvane {

// "{main_texture.imageView=0x…, aux_texture.imageView=0x…, aux_texture2.imageView=0x…}", with
// 0x0 for an absent plane.
std::string probe(const generic_color_texture_info_t<VkDescriptorImageInfo>& textures);

} // namespace korvane
