#pragma once

// Decoded pixel buffers as sampled Vulkan images. The decoder's pictures live in memory that is
// already a sampled image (shared by the device's decoders and recycled by shape), so their
// texture only refers to it and holds the picture; other buffers get one image per plane, filled
// by copying the plane's rows and recycled by size, format and plane once the texture is gone.
// A texture lives as long as its frame and the draws that sample it.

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
#include "platform/video_toolbox/pixel_buffer.hpp"
#include "videotools/scrubber/decode/decoded_frame.hpp"
#include "videotools/scrubber/frames/color_texture_info.hpp"
#include "videotools/scrubber/frames/scrubber_frame.hpp"

namespace korvane {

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

    // A plane read where the picture lives.
    struct in_place_plane_t {
        VkDescriptorImageInfo descriptor{};
        VkImage image = VK_NULL_HANDLE;
        VkFormat format = VK_FORMAT_UNDEFINED;
        VkExtent2D extent{};
    };

    core_video_vulkan_color_texture_t(std::shared_ptr<core_video_texture_cache_t> cache, plane_t plane0,
                                      std::optional<plane_t> plane1, colorspace_t colorspace,
                                      colorrange_t colorrange);
    // Holds the picture, whose memory goes back to its pool only once the texture is gone.
    core_video_vulkan_color_texture_t(in_place_plane_t plane, pixel_buffer_guard_t picture,
                                      colorspace_t colorspace, colorrange_t colorrange);
    core_video_vulkan_color_texture_t(const core_video_vulkan_color_texture_t&) = delete;
    core_video_vulkan_color_texture_t& operator=(const core_video_vulkan_color_texture_t&) = delete;
    // The images go back to the cache for later frames.
    ~core_video_vulkan_color_texture_t();

    vulkan_texture_info_t vulkan_texture() const;
    std::size_t plane_count() const { return _plane1 ? 2 : 1; }
    bool in_place() const { return _in_place.has_value(); }
    // A copied plane; only when not in place.
    const plane_t& plane(std::size_t index) const { return index == 0 ? *_plane0 : *_plane1; }
    VkDescriptorImageInfo plane_descriptor(std::size_t index) const;
    VkImage plane_image(std::size_t index) const;
    VkFormat plane_format(std::size_t index) const;
    VkExtent2D plane_extent(std::size_t index) const;

private:
    std::shared_ptr<core_video_texture_cache_t> _cache;
    std::optional<in_place_plane_t> _in_place;
    pixel_buffer_guard_t _picture;
    std::optional<plane_t> _plane0;
    std::optional<plane_t> _plane1;
    colorspace_t _colorspace;
    colorrange_t _colorrange;
};

// The decoders' frame maker: its frames are core_video_scrubber_frame_t.
class core_video_texture_cache_t final : public frame_maker_t,
                                         public std::enable_shared_from_this<core_video_texture_cache_t> {
public:
    // `direct`: frames upload their planes when they are made, on the decoder's thread.
    static std::shared_ptr<core_video_texture_cache_t> make(const vulkan_frame_context_t& context,
                                                            bool direct);

    bool direct() const { return _direct; }
    my_vulkan::device_t& device() const { return _device; }

    // Throws "texture cache called with null image" and "texture cache unsupported pixel format: %s".
    std::shared_ptr<core_video_vulkan_color_texture_t> make_texture(platform::video::pixel_buffer_t* image);
    // Where decoders take their pictures' memory from: one pool for the device, which outlives
    // the decoders and players, and whose 'BGRA' storage is a sampled image when the device can
    // sample linear images.
    std::shared_ptr<platform::video::pixel_storage_pool_t> pixel_storage_pool() const override;
    std::unique_ptr<decoded_frame_t> make_frame(pixel_buffer_guard_t image, const pts_interval_t& interval,
                                                my_rtsp::timing_t timing) override;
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
    // Made on the first upload; one-time uploads through it are serialised by a mutex of their
    // own: an upload waits for the queue, which a renderer may hold while its drawn frames give
    // their images back to the pool.
    std::mutex _upload_mutex;
    std::optional<my_vulkan::command_pool_t> _command_pool;
    std::multimap<core_video_vulkan_color_texture_t::plane_t::key_t, my_vulkan::helpers::texture_image_t>
        _pool;
};

class core_video_scrubber_frame_t : public generic_scrubber_frame_t<VkDescriptorImageInfo> {
public:
    // Frames alive in the process, and the most alive at once since the last reset: what the
    // players' bounds on decoded frames are measured against.
    struct live_count_t {
        std::size_t now = 0;
        std::size_t peak = 0;
    };
    static live_count_t live_frames();
    static void reset_peak_live_frames();

    // With a direct cache the texture is made here and an error leaves no frame.
    core_video_scrubber_frame_t(const pts_interval_t& interval, pixel_buffer_guard_t image,
                                std::shared_ptr<core_video_texture_cache_t> cache, my_rtsp::timing_t timing);

    // Makes the texture when it is still missing; a failure leaves it missing for the next call.
    // The info keeps the texture alive, and with it the picture's memory or copied planes.
    vulkan_texture_info_t texture() override;
    bool has_texture() const { return _texture != nullptr; }
    const core_video_vulkan_color_texture_t* color_texture() const { return _texture.get(); }
    const pixel_buffer_guard_t& image() const { return _image; }

private:
    // First, so that a constructor that throws still uncounts the frame.
    struct counted_t {
        counted_t();
        ~counted_t();
        counted_t(const counted_t&) = delete;
        counted_t& operator=(const counted_t&) = delete;
    };

    counted_t _counted;
    pixel_buffer_guard_t _image;
    std::shared_ptr<core_video_vulkan_color_texture_t> _texture;
    std::shared_ptr<core_video_texture_cache_t> _cache;
};

} // namespace korvane
