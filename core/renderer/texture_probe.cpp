/*
 * Formats the image view handles of a frame's planes as one line of text.
 */
#include "renderer/texture_probe.hpp"

#include <cinttypes>
#include <cstdio>

namespace korvane {

namespace {

// An absent texture and a null view both give 0.
uintptr_t view_of(const std::optional<VkDescriptorImageInfo>& texture) {
    return texture ? reinterpret_cast<uintptr_t>(texture->imageView) : 0;
}

} // namespace

std::string probe(const generic_color_texture_info_t<VkDescriptorImageInfo>& textures) {
    // 80 fixed characters, three handles of at most 16 hex digits and the terminator make 129, so
    // the text fits.
    char text[160];
    std::snprintf(text, sizeof text,
                  "{main_texture.imageView=0x%" PRIxPTR ", aux_texture.imageView=0x%" PRIxPTR
                  ", aux_texture2.imageView=0x%" PRIxPTR "}",
                  reinterpret_cast<uintptr_t>(textures.main_texture.imageView), view_of(textures.aux_texture),
                  view_of(textures.aux_texture2));
    return text;
}

} // namespace korvane
