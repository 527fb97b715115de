/*
 * Owns an image target that the backend draws into once registered, and copies its pixels out as
 * an OpenCV matrix; a failed read gives an empty matrix.
 */
#include "renderer/offscreen_target.hpp"

#include <cstring>

namespace korvane {

offscreen_target_vulkan_t::offscreen_target_vulkan_t(view_backend_vulkan_t& backend, std::uint32_t width,
                                                     std::uint32_t height)
    : _target(backend.device(), VK_FORMAT_R8G8B8A8_UNORM, {width, height}, true, 2),
      _reference(backend.add_target(_target.render_target())) {}

void offscreen_target_vulkan_t::set_enabled(bool enabled) {
    _reference->enabled = enabled;
}

cv::Mat_<cv::Vec4b> offscreen_target_vulkan_t::read_bgra() {
    auto image = _target.read_bgra(true);
    if (!image)
        return {};
    cv::Mat_<cv::Vec4b> result(static_cast<int>(image->height), static_cast<int>(image->width));
    // Copied row by row because row_bytes may exceed the four bytes per pixel that the matrix rows
    // hold.
    for (uint32_t y = 0; y < image->height; ++y)
        std::memcpy(result.ptr(static_cast<int>(y)), image->pixels.data() + y * image->row_bytes,
                    std::size_t(image->width) * 4);
    return result;
}

// Expects the backend given to the constructor, since the reference came from it.
void offscreen_target_vulkan_t::remove(view_backend_vulkan_t& backend) {
    backend.remove_target(_reference);
}

} // namespace korvane
