#pragma once

// Decoded pixel buffers as sampled Vulkan images: one image per plane, filled by copying the
// plane's rows, and recycled by size, format and plane once the frame that used them is gone.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "my_vulkan/commands.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "platform/core_media/media_object.hpp"
#include "platform/video_toolbox/pixel_buffer.hpp"
#include "utils/osx/CFGuard.hpp"
#include "videotools/scrubber/color_texture_info.hpp"
#include "videotools/scrubber/scrubber_frame.hpp"

namespace korvane {

using pixel_buffer_guard_t = CFGuard<platform::media::ref_traits_t<platform::video::pixel_buffer_t>>;
using vulkan_frame_context_t = frame_context_t<VkDescriptorImageInfo>;
using vulkan_texture_info_t = generic_color_texture_info_t<VkDescriptorImageInfo>;

// The four characters of a pixel-format code, most significant byte first; in hexadecimal when a
// byte is zero.
std::string describe_pixel_format(std::uint32_t code);

class core_video_texture_cache_t;

class core_video_vulkan_color_texture_t {
public:
    struct plane_t {
        // What a recycled image must match to take a plane's pixels.
        struct key_t {
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            VkFormat format = VK_FORMAT_UNDEFINED;
            std::size_t plane = 0;
            std::size_t row_bytes = 0;
            friend auto operator<=>(const key_t&, const key_t&) = default;
        };
        key_t key;
        my_vulkan::helpers::texture_image_t image;
    };

    core_video_vulkan_color_texture_t(std::shared_ptr<core_video_texture_cache_t> cache, plane_t plane0,
                                      std::optional<plane_t> plane1, colorspace_t colorspace,
                                      colorrange_t colorrange);
    core_video_vulkan_color_texture_t(const core_video_vulkan_color_texture_t&) = delete;
    core_video_vulkan_color_texture_t& operator=(const core_video_vulkan_color_texture_t&) = delete;
    // The images go back to the cache for later frames.
    ~core_video_vulkan_color_texture_t();

    vulkan_texture_info_t vulkan_texture() const;
    const plane_t& plane(std::size_t index) const { return index == 0 ? *_plane0 : *_plane1; }
    std::size_t plane_count() const { return _plane1 ? 2 : 1; }

private:
    std::shared_ptr<core_video_texture_cache_t> _cache;
    std::optional<plane_t> _plane0;
    std::optional<plane_t> _plane1;
    colorspace_t _colorspace;
    colorrange_t _colorrange;
};

class core_video_texture_cache_t : public std::enable_shared_from_this<core_video_texture_cache_t> {
public:
    // `direct`: frames upload their planes when they are made, on the decoder's thread.
    static std::shared_ptr<core_video_texture_cache_t> make(const vulkan_frame_context_t& context,
                                                            bool direct);

    bool direct() const { return _direct; }
    my_vulkan::device_t& device() const { return _device; }

    // Throws "texture cache called with null image" and "texture cache unsupported pixel format: %s".
    std::unique_ptr<core_video_vulkan_color_texture_t> make_texture(platform::video::pixel_buffer_t* image);
    void recycle(core_video_vulkan_color_texture_t::plane_t plane);
    // Images waiting for reuse, for tests.
    std::size_t idle_images() const;

private:
    core_video_texture_cache_t(my_vulkan::device_t& device, bool direct) : _device(device), _direct(direct) {}

    core_video_vulkan_color_texture_t::plane_t make_one_texture(const platform::video::pixel_buffer_t& image,
                                                                std::size_t plane_index,
                                                                std::uint32_t bytes_per_pixel);

    mutable std::mutex _mutex;
    my_vulkan::device_t& _device;
    const bool _direct;
    // Made on the first upload; one-time uploads through it are serialised by the mutex.
    std::optional<my_vulkan::command_pool_t> _command_pool;
    std::multimap<core_video_vulkan_color_texture_t::plane_t::key_t, my_vulkan::helpers::texture_image_t>
        _pool;
};

class core_video_scrubber_frame_t : public generic_scrubber_frame_t<VkDescriptorImageInfo> {
public:
    // With a direct cache the texture is made here and an error leaves no frame.
    core_video_scrubber_frame_t(const pts_interval_t& interval, pixel_buffer_guard_t image,
                                std::shared_ptr<core_video_texture_cache_t> cache, my_rtsp::timing_t timing);

    // Makes the texture when it is still missing; a failure leaves it missing for the next call.
    vulkan_texture_info_t texture() override;
    bool has_texture() const { return _texture != nullptr; }
    const core_video_vulkan_color_texture_t* color_texture() const { return _texture.get(); }
    const pixel_buffer_guard_t& image() const { return _image; }

private:
    pixel_buffer_guard_t _image;
    std::unique_ptr<core_video_vulkan_color_texture_t> _texture;
    std::shared_ptr<core_video_texture_cache_t> _cache;
};

} // namespace korvane
