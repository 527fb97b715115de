#include "my_vulkan/helpers/texture_image.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "my_vulkan/device.hpp"
#include "my_vulkan/formats.hpp"

namespace my_vulkan::helpers {

namespace {

uint32_t checked_bytes_per_pixel(uint32_t bytes_per_pixel) {
    if (bytes_per_pixel == 0)
        throw std::runtime_error("texture_image_t: zero bytes per pixel");
    return bytes_per_pixel;
}

// Three-byte texels where the device samples them; otherwise four with the rows widened.
bool needs_widening(const device_t& device, uint32_t bytes_per_pixel) {
    if (bytes_per_pixel != 3)
        return false;
    VkFormatProperties properties{};
    vkGetPhysicalDeviceFormatProperties(device.physical_device(), VK_FORMAT_R8G8B8_UNORM, &properties);
    return !format_supports(properties, VK_IMAGE_TILING_OPTIMAL,
                            VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT);
}

} // namespace

texture_image_t::texture_image_t(device_t& device, VkExtent2D extent, uint32_t bytes_per_pixel,
                                 std::size_t row_bytes, std::optional<uint32_t> export_handle_types)
    : _device(&device), _bytes_per_pixel(checked_bytes_per_pixel(bytes_per_pixel)),
      _widened(needs_widening(device, bytes_per_pixel)), _row_bytes(row_bytes),
      _default_row_length(static_cast<uint32_t>(row_bytes / bytes_per_pixel)),
      _staging_size(_widened ? std::size_t{extent.width} * 4 * extent.height : row_bytes * extent.height),
      _image(device, {extent.width, extent.height, 1},
             _widened ? VK_FORMAT_R8G8B8A8_UNORM
                      : format_for_bytes_per_pixel(bytes_per_pixel, channel_order_t::bgra),
             VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
             VK_IMAGE_TILING_OPTIMAL, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, export_handle_types),
      _view(_image.view(VK_IMAGE_ASPECT_COLOR_BIT)),
      _sampler(device, texture_sampler_t::filter_mode_t::linear) {}

buffer_t& texture_image_t::staging_buffer() {
    if (!_staging)
        _staging = std::make_unique<buffer_t>(*_device, _staging_size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                              VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                  VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    return *_staging;
}

void texture_image_t::upload(command_buffer_t::scope_t& scope, const void* pixels, std::size_t byte_count,
                             std::optional<std::size_t> source_row_bytes) {
    const auto width = std::size_t{_image.extent().width};
    const auto height = std::size_t{_image.extent().height};
    const std::size_t source_row = source_row_bytes.value_or(_row_bytes);
    if (source_row < width * _bytes_per_pixel || source_row % _bytes_per_pixel != 0)
        throw std::runtime_error("texture upload: rows of " + std::to_string(source_row) +
                                 " bytes do not hold the texture's rows");
    const std::size_t needed = _widened ? source_row * (height - 1) + width * 3 : _staging_size;
    if (byte_count < needed || (!_widened && source_row * height > _staging_size))
        throw std::runtime_error("texture upload: " + std::to_string(byte_count) + " bytes given, " +
                                 std::to_string(_widened ? needed : std::max(needed, source_row * height)) +
                                 " needed");
    auto& staging = staging_buffer();
    uint32_t row_length = static_cast<uint32_t>(source_row / _bytes_per_pixel);
    if (_widened) {
        auto mapping = staging.memory().map();
        auto* out = static_cast<uint8_t*>(mapping.data());
        const auto* in = static_cast<const uint8_t*>(pixels);
        for (std::size_t y = 0; y < height; ++y) {
            const uint8_t* row = in + y * source_row;
            for (std::size_t x = 0; x < width; ++x, out += 4) {
                std::memcpy(out, row + x * 3, 3);
                out[3] = 0xff;
            }
        }
        row_length = 0;
    } else {
        staging.memory().set_data(pixels, _staging_size);
    }
    _image.transition_layout(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, scope);
    _image.copy_from(staging, scope, row_length);
    _image.transition_layout(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, scope);
}

void texture_image_t::upload(command_pool_t& pool, const void* pixels, std::size_t byte_count,
                             bool keep_staging, std::optional<std::size_t> source_row_bytes) {
    {
        auto once = pool.begin_oneshot();
        upload(once.commands(), pixels, byte_count, source_row_bytes);
        once.execute_and_wait();
    }
    if (!keep_staging)
        _staging.reset();
}

VkDescriptorImageInfo texture_image_t::descriptor() const {
    return {_sampler.get(), _view.get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
}

} // namespace my_vulkan::helpers
