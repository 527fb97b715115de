/*
 * Copies decoded pixel buffers into Vulkan images and reuses those images between frames. A frame
 * asks the cache for a texture, either on construction or on the first texture() call; the cache
 * maps the buffer, takes a matching idle image or makes one for each plane, and uploads the rows.
 * The texture owns its images and shares ownership of the cache, so its destructor can give them
 * back. One mutex guards both the idle pool and the command pool.
 */
#include "videotools/scrubber/core_video_texture_cache.hpp"

#include <boost/format.hpp>
#include <stdexcept>

#include "utils/osx/check_err.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace video = platform::video;

namespace {

// Enough for the frames a player holds at once; more idle images only hold memory.
constexpr std::size_t max_idle_per_key = 8;

// Read-only access to the planes for the lifetime of the mapping.
class pixel_buffer_mapping_t {
public:
    explicit pixel_buffer_mapping_t(video::pixel_buffer_t* image) : _image(image) {
        // If locking fails the constructor throws and the destructor does not run, so an unlock is
        // only ever paired with a successful lock.
        checkErr(video::pixel_buffer_lock_base_address(image), "mapping image");
    }
    ~pixel_buffer_mapping_t() { video::pixel_buffer_unlock_base_address(_image); }
    pixel_buffer_mapping_t(const pixel_buffer_mapping_t&) = delete;
    pixel_buffer_mapping_t& operator=(const pixel_buffer_mapping_t&) = delete;

private:
    video::pixel_buffer_t* _image;
};

struct plane_format_t {
    std::uint32_t bytes_per_pixel;
};

struct layout_t {
    std::vector<plane_format_t> planes;
    colorspace_t colorspace;
    colorrange_t colorrange;
};

// The order of `planes` is the plane index in the pixel buffer. The two 4:2:0 formats have a
// one-byte luma plane and a two-byte plane of interleaved chroma, and differ only in color range.
std::optional<layout_t> layout_of(std::uint32_t format) {
    switch (format) {
    case video::pixel_format_bgra:
        return layout_t{{{4}}, 0, 1};
    case video::pixel_format_420f:
        return layout_t{{{1}, {2}}, 0, 0};
    case video::pixel_format_420v:
        return layout_t{{{1}, {2}}, 0, 1};
    default:
        return std::nullopt;
    }
}

} // namespace

std::string describe_pixel_format(std::uint32_t code) {
    // 0x42475241 gives "BGRA". A code with a zero byte, such as 32, would put a terminator in the
    // message, so it is printed as "20" instead.
    const char characters[] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                               static_cast<char>(code >> 8), static_cast<char>(code)};
    for (const char c : characters)
        if (c == 0)
            return (boost::format("%x") % code).str();
    return std::string(characters, 4);
}

core_video_vulkan_color_texture_t::core_video_vulkan_color_texture_t(
    std::shared_ptr<core_video_texture_cache_t> cache, plane_t plane0, std::optional<plane_t> plane1,
    colorspace_t colorspace, colorrange_t colorrange)
    : _cache(std::move(cache)), _plane0(std::move(plane0)), _plane1(std::move(plane1)),
      _colorspace(colorspace), _colorrange(colorrange) {}

core_video_vulkan_color_texture_t::~core_video_vulkan_color_texture_t() {
    if (!_cache)
        return;
    if (_plane1)
        _cache->recycle(std::move(*_plane1));
    if (_plane0)
        _cache->recycle(std::move(*_plane0));
}

// The descriptors refer to images this object owns, so it must outlive their use: once it is
// destroyed, the cache may fill the same images with another frame.
vulkan_texture_info_t core_video_vulkan_color_texture_t::vulkan_texture() const {
    vulkan_texture_info_t info;
    info.main_texture = _plane0->image.descriptor();
    if (_plane1)
        info.aux_texture = _plane1->image.descriptor();
    info.colorspace = _colorspace;
    info.colorrange = _colorrange;
    return info;
}

std::shared_ptr<core_video_texture_cache_t>
core_video_texture_cache_t::make(const vulkan_frame_context_t& context, bool direct) {
    // The constructor is private, which rules out std::make_shared, and make_texture needs a
    // shared_ptr owner for shared_from_this().
    return std::shared_ptr<core_video_texture_cache_t>(
        new core_video_texture_cache_t(context.device, direct));
}

std::unique_ptr<core_video_vulkan_color_texture_t>
core_video_texture_cache_t::make_texture(video::pixel_buffer_t* image) {
    if (image == nullptr)
        throw std::runtime_error("texture cache called with null image");
    const auto layout = layout_of(image->pixel_format());
    if (!layout)
        throw std::runtime_error("texture cache unsupported pixel format: " +
                                 describe_pixel_format(image->pixel_format()));
    // Lives until the function returns, so the plane addresses stay readable during both uploads
    // and the buffer is unlocked on a throw as well.
    const pixel_buffer_mapping_t mapping(image);
    auto plane0 = make_one_texture(*image, 0, layout->planes[0].bytes_per_pixel);
    std::optional<core_video_vulkan_color_texture_t::plane_t> plane1;
    if (layout->planes.size() > 1)
        plane1.emplace(make_one_texture(*image, 1, layout->planes[1].bytes_per_pixel));
    return std::make_unique<core_video_vulkan_color_texture_t>(
        shared_from_this(), std::move(plane0), std::move(plane1), layout->colorspace, layout->colorrange);
}

core_video_vulkan_color_texture_t::plane_t
core_video_texture_cache_t::make_one_texture(const video::pixel_buffer_t& image, std::size_t plane_index,
                                             std::uint32_t bytes_per_pixel) {
    const auto* plane = image.plane(plane_index);
    if (plane == nullptr)
        throw std::runtime_error("texture cache image has no plane " + std::to_string(plane_index));
    // Bytes per pixel come from the format: rows may be padded past width × pixel size.
    const core_video_vulkan_color_texture_t::plane_t::key_t key{
        plane->width, plane->height, my_vulkan::helpers::texture_format(bytes_per_pixel), plane_index,
        plane->bytes_per_row};
    std::optional<my_vulkan::helpers::texture_image_t> texture;
    {
        // Finding and removing happen under one lock, so two threads cannot take the same idle
        // image. The lock is released before a new image is made.
        std::lock_guard lock(_mutex);
        if (const auto found = _pool.find(key); found != _pool.end()) {
            TRACE2("recycling texture image");
            texture.emplace(std::move(found->second));
            _pool.erase(found);
        }
    }
    if (!texture) {
        TRACE2("making new texture image");
        texture.emplace(_device, VkExtent2D{plane->width, plane->height}, bytes_per_pixel,
                        plane->bytes_per_row);
    }
    {
        std::lock_guard lock(_mutex);
        if (!_command_pool)
            _command_pool.emplace(_device.get(), _device.transfer_queue());
        // The staging buffer stays with the image, which is reused for later frames.
        texture->upload(*_command_pool, plane->base, plane->bytes_per_row * plane->height, true);
    }
    return {key, std::move(*texture)};
}

void core_video_texture_cache_t::recycle(core_video_vulkan_color_texture_t::plane_t plane) {
    std::lock_guard lock(_mutex);
    // Counts idle images of this key only. At the limit the image is not stored and is destroyed
    // along with the by-value parameter.
    if (_pool.count(plane.key) < max_idle_per_key)
        _pool.emplace(plane.key, std::move(plane.image));
}

std::size_t core_video_texture_cache_t::idle_images() const {
    std::lock_guard lock(_mutex);
    return _pool.size();
}

core_video_scrubber_frame_t::core_video_scrubber_frame_t(const pts_interval_t& interval,
                                                         pixel_buffer_guard_t image,
                                                         std::shared_ptr<core_video_texture_cache_t> cache,
                                                         my_rtsp::timing_t timing)
    : generic_scrubber_frame_t(interval, std::move(timing)), _image(std::move(image)),
      _cache(std::move(cache)) {
    // Runs after the members are set, since it reads both _image and _cache; the cache must not be
    // null.
    if (_cache->direct())
        _texture = _cache->make_texture(_image.get());
}

vulkan_texture_info_t core_video_scrubber_frame_t::texture() {
    // Without a direct cache the first call does the upload on the caller's thread, and later
    // calls reuse that texture.
    if (!_texture)
        _texture = _cache->make_texture(_image.get());
    return _texture->vulkan_texture();
}

} // namespace korvane
