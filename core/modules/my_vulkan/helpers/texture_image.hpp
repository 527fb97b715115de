#pragma once

// A sampled 2-D texture filled from CPU pixels in one call: a device-local image, its view, a
// linear sampler and a reusable staging buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <vulkan/vulkan.h>

#include "my_vulkan/commands.hpp"
#include "my_vulkan/image.hpp"
#include "my_vulkan/memory.hpp"

namespace my_vulkan {
class device_t;
}

namespace my_vulkan::helpers {

class texture_image_t {
public:
    // Four-byte pixels are BGRA. Where the device cannot sample R8G8B8 with optimal tiling, three-byte pixels
    // are kept as R8G8B8A8 and each row is widened on upload. Zero bytes per pixel is refused.
    texture_image_t(device_t& device, VkExtent2D extent, uint32_t bytes_per_pixel, std::size_t row_bytes,
                    std::optional<uint32_t> export_handle_types = std::nullopt);
    texture_image_t(texture_image_t&&) noexcept = default;

    // Made on first call: staging size bytes, host-visible and coherent.
    buffer_t& staging_buffer();
    bool has_staging_buffer() const { return _staging != nullptr; }

    // Copies the pixels into the staging buffer at once and records the copy into the image; the
    // recording must have run before the next upload into this texture. Fewer bytes than the
    // rows need throw before anything is copied.
    void upload(command_buffer_t::scope_t& scope, const void* pixels, std::size_t byte_count,
                std::optional<std::size_t> source_row_bytes = std::nullopt);
    // One-time upload that waits; then, unless kept, the staging buffer is released.
    void upload(command_pool_t& pool, const void* pixels, std::size_t byte_count, bool keep_staging,
                std::optional<std::size_t> source_row_bytes = std::nullopt);

    VkDescriptorImageInfo descriptor() const;
    VkExtent2D extent() const { return {_image.extent().width, _image.extent().height}; }
    VkFormat format() const { return _image.format(); }
    uint32_t bytes_per_pixel() const { return _bytes_per_pixel; }
    uint32_t default_row_length() const { return _default_row_length; }
    std::size_t staging_size() const { return _staging_size; }
    const image_t& image() const { return _image; }

private:
    device_t* _device;
    uint32_t _bytes_per_pixel;
    bool _widened;
    std::size_t _row_bytes;
    uint32_t _default_row_length;
    std::size_t _staging_size;
    std::unique_ptr<buffer_t> _staging;
    image_t _image;
    image_view_t _view;
    texture_sampler_t _sampler;
};

} // namespace my_vulkan::helpers
