/*
 * Turns decoded pictures into Vulkan textures, either by sampling the picture's memory in place or
 * by uploading its planes into images that are reused. In-place use needs picture memory made by
 * this device's storage pool, which backs BGRA pictures with linear images where the driver's row
 * layout allows it. A frame asks the cache for its texture, and the texture keeps alive whatever
 * it shows: the picture itself, or copied images that return to the cache on destruction. Each
 * cache guards its idle images and its uploads with separate mutexes, while the picture memory
 * pool is shared through the device.
 */
#include "videotools/scrubber/frames/core_video_texture_cache.hpp"

#include <atomic>
#include <boost/format.hpp>

#include "my_vulkan/device.hpp"
#include "my_vulkan/formats.hpp"
#include "my_vulkan/image.hpp"

#include "utils/coded_error.hpp"
#include "utils/osx/check_err.hpp"
#include "utils/trace.hpp"
#include "videotools/scrubber/frames/texture_error.hpp"

namespace korvane {

namespace video = platform::video;

namespace {

// Enough for the frames a player holds at once; more idle images only hold memory.
constexpr std::size_t max_idle_per_key = 8;

// Idle picture memory the device's decoders keep: enough for the seek windows and rings of a few
// streams, so that moving a window does not map and fault in fresh pages. Memory in use plus
// idle never exceeds the most that was in use at once.
constexpr std::size_t max_idle_pictures = 64;

// A picture's memory that is also a sampled image: linear, host-visible, mapped for good and in
// the general layout, so the decoder writes the pixels where shaders read them.
class image_pixel_storage_t : public video::pixel_storage_t {
public:
    // The offset is where the first row starts within the image's memory, so data() points at
    // pixels and not at the start of the allocation.
    image_pixel_storage_t(const my_vulkan::device_t& device, const video::pixel_storage_shape_t& shape,
                          my_vulkan::image_t image, VkDeviceSize offset)
        : pixel_storage_t(shape), _device(&device), _image(std::move(image)),
          _mapping(_image.memory()->map()), _data(static_cast<std::uint8_t*>(_mapping.data()) + offset),
          _view(_image.view(VK_IMAGE_ASPECT_COLOR_BIT)),
          _sampler(device, my_vulkan::texture_sampler_t::filter_mode_t::linear) {}

    std::uint8_t* data() override { return _data; }
    // make_texture compares this with its own device, since Vulkan handles are valid only on the
    // device that made them.
    const my_vulkan::device_t* device() const { return _device; }

    // Hands out bare handles without ownership; whoever uses them must keep the picture, and with
    // it this storage, alive.
    core_video_vulkan_color_texture_t::in_place_plane_t plane() const {
        return {{_sampler.get(), _view.get(), VK_IMAGE_LAYOUT_GENERAL},
                _image.get(),
                _image.format(),
                {_image.extent().width, _image.extent().height}};
    }

private:
    const my_vulkan::device_t* _device;
    // The order of these members matters: the mapping and the view are made from the image, and
    // the data pointer from the mapping. Destruction runs backwards, so the view and the mapping
    // go before the image they depend on.
    my_vulkan::image_t _image;
    my_vulkan::device_memory_t::mapping_t _mapping;
    std::uint8_t* _data;
    my_vulkan::image_view_t _view;
    my_vulkan::texture_sampler_t _sampler;
};

// Makes image storage for 'BGRA' pictures; answers nothing for shapes a linear image cannot hold
// row for row, which then live in plain memory and are copied.
class image_storage_maker_t {
public:
    explicit image_storage_maker_t(my_vulkan::device_t& device) : _device(device) {}

    // Answers for the format as a whole; the size and row pitch of a particular picture are
    // checked when its storage is made.
    static bool supported(const my_vulkan::device_t& device) {
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(device.physical_device(), VK_FORMAT_B8G8R8A8_UNORM, &properties);
        return my_vulkan::format_supports(properties, VK_IMAGE_TILING_LINEAR,
                                          VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT);
    }

    std::unique_ptr<video::pixel_storage_t> operator()(const video::pixel_storage_shape_t& shape) {
        if (shape.pixel_format != video::pixel_format_bgra)
            return nullptr;
        VkImageFormatProperties limits{};
        // A failed query means the driver does not offer this combination at all, and is treated
        // like a picture that is too large.
        if (vkGetPhysicalDeviceImageFormatProperties(_device.physical_device(), VK_FORMAT_B8G8R8A8_UNORM,
                                                     VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_LINEAR,
                                                     VK_IMAGE_USAGE_SAMPLED_BIT, 0, &limits) != VK_SUCCESS ||
            shape.width > limits.maxExtent.width || shape.height > limits.maxExtent.height)
            return nullptr;
        // A linear image written by the host starts as preinitialized, one of the two initial
        // layouts Vulkan allows. Host-coherent memory makes the decoder's writes visible without
        // explicit flushes.
        my_vulkan::image_t image(_device, {shape.width, shape.height, 1}, VK_FORMAT_B8G8R8A8_UNORM,
                                 VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_LAYOUT_PREINITIALIZED,
                                 VK_IMAGE_TILING_LINEAR,
                                 VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        const VkImageSubresource whole{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        VkSubresourceLayout layout{};
        vkGetImageSubresourceLayout(_device.get(), image.get(), &whole, &layout);
        // The decoder steps through rows by the shape's bytes per row, while the GPU steps by the
        // image's pitch. If the shape has 7680 bytes per row and the driver chose 7936, every row
        // after the first would be read from the wrong place, so the image is given up. The second
        // test keeps the picture's last byte inside the allocation.
        if (layout.rowPitch != shape.bytes_per_row || layout.offset + shape.size > image.memory()->size())
            return nullptr;
        {
            // The lock covers the command pool's creation and its use, because Vulkan does not
            // allow a command pool to be used by two threads at once.
            std::lock_guard lock(_mutex);
            if (!_commands)
                _commands.emplace(_device.get(), _device.transfer_queue());
            auto once = _commands->begin_oneshot();
            image.transition_layout(VK_IMAGE_LAYOUT_GENERAL, once.commands());
            // Waiting here ensures the image is in the general layout before the decoder gets the
            // memory to write to.
            once.execute_and_wait();
        }
        return std::make_unique<image_pixel_storage_t>(_device, shape, std::move(image), layout.offset);
    }

private:
    my_vulkan::device_t& _device;
    // Decoders of several streams make storage at once.
    std::mutex _mutex;
    std::optional<my_vulkan::command_pool_t> _commands;
};

// The device's one pool of picture memory.
struct device_pixel_pool_t {
    std::shared_ptr<video::pixel_storage_pool_t> pool;
};

// These counters are shared by all frames in the process. Relaxed ordering is enough, because they
// are statistics and no other data is published through them.
std::atomic<std::size_t> frames_alive{0};
std::atomic<std::size_t> peak_frames_alive{0};

// Read-only access to the planes for the lifetime of the mapping.
class pixel_buffer_mapping_t {
public:
    // If the lock fails and checkErr throws, the destructor does not run, so a lock that was not
    // taken is not released.
    explicit pixel_buffer_mapping_t(video::pixel_buffer_t* image) : _image(image) {
        checkErr(video::pixel_buffer_lock_base_address(image), "mapping image");
    }
    ~pixel_buffer_mapping_t() { video::pixel_buffer_unlock_base_address(_image); }
    // A copy would unlock the same picture a second time.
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

// Lists the bytes per pixel of each plane, then colour space and range. The 4:2:0 formats have one
// byte of luma and two of interleaved chroma, and differ from each other only in range: 0 for
// full, 1 for video. An unknown format gives nothing, which make_texture reports as an error.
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

// Reads the code as four characters, highest byte first: 0x42475241 gives "BGRA". A code with a
// zero byte is printed in hexadecimal instead, so 32 gives "20".
std::string describe_pixel_format(std::uint32_t code) {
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

// Only textures made by copying have a cache; an in-place texture just releases its picture. The
// images go back for reuse here and a later upload may overwrite them, so the texture must be held
// until the GPU has finished reading it.
core_video_vulkan_color_texture_t::~core_video_vulkan_color_texture_t() {
    if (!_cache)
        return;
    if (_plane1)
        _cache->recycle(std::move(*_plane1));
    if (_plane0)
        _cache->recycle(std::move(*_plane0));
}

core_video_vulkan_color_texture_t::core_video_vulkan_color_texture_t(in_place_plane_t plane,
                                                                     pixel_buffer_guard_t picture,
                                                                     colorspace_t colorspace,
                                                                     colorrange_t colorrange)
    : _in_place(plane), _picture(std::move(picture)), _colorspace(colorspace), _colorrange(colorrange) {}

// An in-place texture has a single plane, so the index is ignored for it here and in the three
// methods below.
VkDescriptorImageInfo core_video_vulkan_color_texture_t::plane_descriptor(std::size_t index) const {
    return _in_place ? _in_place->descriptor : plane(index).image.descriptor();
}

VkImage core_video_vulkan_color_texture_t::plane_image(std::size_t index) const {
    return _in_place ? _in_place->image : plane(index).image.image().get();
}

VkFormat core_video_vulkan_color_texture_t::plane_format(std::size_t index) const {
    return _in_place ? _in_place->format : plane(index).image.format();
}

VkExtent2D core_video_vulkan_color_texture_t::plane_extent(std::size_t index) const {
    return _in_place ? _in_place->extent : plane(index).image.extent();
}

vulkan_texture_info_t core_video_vulkan_color_texture_t::vulkan_texture() const {
    vulkan_texture_info_t info;
    info.main_extent = {plane_extent(0).width, plane_extent(0).height};
    if (_in_place) {
        info.main_texture = _in_place->descriptor;
        info.colorspace = _colorspace;
        info.colorrange = _colorrange;
        return info;
    }
    // A copied texture is always built with a first plane, so it is read without a test; the
    // second exists only for two-plane formats.
    info.main_texture = _plane0->image.descriptor();
    if (_plane1)
        info.aux_texture = _plane1->image.descriptor();
    info.colorspace = _colorspace;
    info.colorrange = _colorrange;
    return info;
}

// The cache must be owned by a shared_ptr, because make_texture and make_frame call
// shared_from_this to let textures and frames keep it alive.
std::shared_ptr<core_video_texture_cache_t>
core_video_texture_cache_t::make(const vulkan_frame_context_t& context, bool direct) {
    return std::shared_ptr<core_video_texture_cache_t>(
        new core_video_texture_cache_t(context.device, direct));
}

std::shared_ptr<core_video_vulkan_color_texture_t>
core_video_texture_cache_t::make_texture(video::pixel_buffer_t* image) {
    if (image == nullptr)
        throw coded_error_t(texture_error_t::null_image);
    const auto layout = layout_of(image->pixel_format());
    if (!layout)
        throw coded_error_t(texture_error_t::unsupported_pixel_format,
                            "texture cache unsupported pixel format: " +
                                describe_pixel_format(image->pixel_format()));
    // The mapping lasts until the function returns, so the planes stay readable throughout the
    // uploads below.
    const pixel_buffer_mapping_t mapping(image);
    // The cast fails for pictures in plain memory, and the device test rejects images that belong
    // to another device. Both cases fall through to the copy.
    if (const auto* storage = dynamic_cast<const image_pixel_storage_t*>(&image->storage());
        storage != nullptr && storage->device() == &_device) {
        const auto plane = storage->plane();
        // The image is shown whole, so its size must equal the picture's. Storage of 1920 by 1088
        // behind a picture of 1920 by 1080 would show eight extra rows, and is copied instead. The
        // texture takes its own hold on the picture, so the memory is not reused while it is being
        // sampled.
        if (plane.extent.width == image->width() && plane.extent.height == image->height())
            return std::make_shared<core_video_vulkan_color_texture_t>(
                plane, pixel_buffer_guard_t(image, true), layout->colorspace, layout->colorrange);
    }
    auto plane0 = make_one_texture(*image, 0, layout->planes[0].bytes_per_pixel);
    std::optional<core_video_vulkan_color_texture_t::plane_t> plane1;
    if (layout->planes.size() > 1)
        plane1.emplace(make_one_texture(*image, 1, layout->planes[1].bytes_per_pixel));
    return std::make_shared<core_video_vulkan_color_texture_t>(
        shared_from_this(), std::move(plane0), std::move(plane1), layout->colorspace, layout->colorrange);
}

// The pool hangs on the device and not on the cache, so caches of one device draw on the same idle
// memory. The function below runs when the device has no such pool yet.
std::shared_ptr<video::pixel_storage_pool_t> core_video_texture_cache_t::pixel_storage_pool() const {
    return _device
        .shared_object<device_pixel_pool_t>([this] {
            video::pixel_storage_pool_t::allocator_t allocator;
            // The maker contains a mutex and can be neither copied nor moved; holding it by
            // shared_ptr lets the lambda be both. Without support for linear images the allocator
            // stays empty.
            if (image_storage_maker_t::supported(_device))
                allocator = [maker = std::make_shared<image_storage_maker_t>(_device)](
                                const video::pixel_storage_shape_t& shape) { return (*maker)(shape); };
            return std::make_shared<device_pixel_pool_t>(device_pixel_pool_t{
                std::make_shared<video::pixel_storage_pool_t>(max_idle_pictures, std::move(allocator))});
        })
        ->pool;
}

std::unique_ptr<decoded_frame_t> core_video_texture_cache_t::make_frame(pixel_buffer_guard_t image,
                                                                        const pts_interval_t& interval,
                                                                        my_rtsp::timing_t timing) {
    return std::make_unique<core_video_scrubber_frame_t>(interval, std::move(image), shared_from_this(),
                                                         std::move(timing));
}

// Takes an idle image that matches the plane or makes a new one, then uploads the plane into it.
// The row length is part of the key because an image is created for one: a luma plane 1920 wide
// with rows of 2048 bytes does not share images with one whose rows are 1920 bytes.
core_video_vulkan_color_texture_t::plane_t
core_video_texture_cache_t::make_one_texture(const video::pixel_buffer_t& image, std::size_t plane_index,
                                             std::uint32_t bytes_per_pixel) {
    const auto* plane = image.plane(plane_index);
    if (plane == nullptr)
        throw coded_error_t(texture_error_t::missing_plane,
                            "texture cache image has no plane " + std::to_string(plane_index));
    // Bytes per pixel come from the format: rows may be padded past width × pixel size.
    const core_video_vulkan_color_texture_t::plane_t::key_t key{
        plane->width, plane->height,
        my_vulkan::format_for_bytes_per_pixel(bytes_per_pixel, my_vulkan::channel_order_t::bgra), plane_index,
        plane->bytes_per_row};
    std::optional<my_vulkan::helpers::texture_image_t> texture;
    {
        // The image leaves the pool under the lock, so two threads cannot pick the same one.
        // Erasing by iterator removes this entry alone and leaves others with an equal key. A new
        // image is made after the lock is released, so others need not wait for the allocation.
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
        // Uploads have their own mutex for the shared command pool, so returning images to the
        // cache does not wait for a running upload.
        std::lock_guard lock(_upload_mutex);
        if (!_command_pool)
            _command_pool.emplace(_device.get(), _device.transfer_queue());
        // The staging buffer stays with the image, which is reused for later frames.
        texture->upload(*_command_pool, plane->base, plane->bytes_per_row * plane->height, true);
    }
    return {key, std::move(*texture)};
}

// The limit counts images with the same key, not the whole pool. When eight are already idle, a
// further one is not stored and is destroyed with the argument.
void core_video_texture_cache_t::recycle(core_video_vulkan_color_texture_t::plane_t plane) {
    std::lock_guard lock(_mutex);
    if (_pool.count(plane.key) < max_idle_per_key)
        _pool.emplace(plane.key, std::move(plane.image));
}

std::size_t core_video_texture_cache_t::idle_images() const {
    std::lock_guard lock(_mutex);
    return _pool.size();
}

core_video_scrubber_frame_t::counted_t::counted_t() {
    const std::size_t now = frames_alive.fetch_add(1, std::memory_order_relaxed) + 1;
    std::size_t peak = peak_frames_alive.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this count is stored or another thread
    // has stored one at least as high. With a count of 6 here and 7 stored elsewhere first, the 7
    // stays.
    while (now > peak && !peak_frames_alive.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

core_video_scrubber_frame_t::counted_t::~counted_t() {
    frames_alive.fetch_sub(1, std::memory_order_relaxed);
}

// The two values are read one after the other, so they may not describe the same instant while
// other threads make or drop frames.
core_video_scrubber_frame_t::live_count_t core_video_scrubber_frame_t::live_frames() {
    return {frames_alive.load(std::memory_order_relaxed), peak_frames_alive.load(std::memory_order_relaxed)};
}

// The peak restarts from the frames alive now and not from zero, because those still count towards
// the next peak.
void core_video_scrubber_frame_t::reset_peak_live_frames() {
    peak_frames_alive.store(frames_alive.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

core_video_scrubber_frame_t::core_video_scrubber_frame_t(const pts_interval_t& interval,
                                                         pixel_buffer_guard_t image,
                                                         std::shared_ptr<core_video_texture_cache_t> cache,
                                                         my_rtsp::timing_t timing)
    : generic_scrubber_frame_t(interval, std::move(timing)), _image(std::move(image)),
      _cache(std::move(cache)) {
    // A direct cache makes the texture at once, so its errors come out of the constructor.
    // Otherwise the work and its errors wait for the first call of texture().
    if (_cache->direct())
        _texture = _cache->make_texture(_image.get());
}

// The texture is made once and reused by later calls. Nothing here locks, so calls on one frame
// must not overlap. The returned info shares ownership of the texture, which lets a draw outlive
// the frame.
vulkan_texture_info_t core_video_scrubber_frame_t::texture() {
    if (!_texture)
        _texture = _cache->make_texture(_image.get());
    auto info = _texture->vulkan_texture();
    info.keep_alive = _texture;
    return info;
}

} // namespace korvane
