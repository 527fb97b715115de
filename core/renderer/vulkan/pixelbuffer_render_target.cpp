/*
 * Renders frames into pixel buffers that the host can read, drawing straight into a buffer's
 * memory where the device allows it and otherwise drawing into a separate image and copying. A
 * shared pool creates the storage, and each slot pairs one pixel buffer with the image view that
 * the offscreen target draws through. The wrapped begin callback remembers the open command scope,
 * and the end callback adds the copy or host barrier to it before the frame is finished. Consuming
 * a finished slot gives its buffer to the caller and attaches a new one in its place, so every
 * buffer change goes through attach to keep slot and view in step.
 */
#include "renderer/vulkan/pixelbuffer_render_target.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "my_vulkan/memory.hpp"
#include "utils/log.hpp"

namespace korvane::vulkan {

namespace {

// Shared by the storage images, the slots' own images and the format reported to the renderer, so
// the copy path moves texels without conversion. Four bytes per texel, which the row length
// computed for the copy relies on.
constexpr VkFormat bgra_format = VK_FORMAT_B8G8R8A8_UNORM;

// Device memory of one 'BGRA' picture, mapped for the host: the memory of a linear image the
// frame is drawn into, or a buffer the frame is copied into.
class device_pixel_storage_t : public platform::video::pixel_storage_t {
public:
    // Ends with either an image or a buffer, never both, and a mapping in each case. Any failure
    // to get a suitable image falls through to the buffer.
    device_pixel_storage_t(my_vulkan::device_t& device, const platform::video::pixel_storage_shape_t& shape,
                           bool allow_image)
        : pixel_storage_t(shape) {
        if (allow_image)
            make_image(device);
        if (!image) {
            buffer.emplace(device, shape.size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
            // Only host visibility was requested for the buffer, so coherence depends on the
            // memory type actually chosen. The image path requests coherent memory and leaves the
            // flag false.
            needs_invalidate = !(buffer->memory_properties() & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
            mapping.emplace(buffer->memory().map());
        }
        // The offset is where the driver places the first row of a linear image within its memory;
        // for a buffer it stays 0.
        _data = static_cast<std::uint8_t*>(mapping->data()) + offset;
    }

    std::uint8_t* data() override { return _data; }

    // Makes the GPU's writes visible to the host; a no-op on coherent memory.
    void invalidate() {
        if (needs_invalidate)
            mapping->invalidate();
    }

    // Members are destroyed in reverse order, so the mapping goes before the buffer or image whose
    // memory it maps, and the view before its image. Keep this order when adding members.
    std::optional<my_vulkan::image_t> image;
    std::optional<my_vulkan::image_view_t> view;
    std::optional<my_vulkan::buffer_t> buffer;
    std::optional<my_vulkan::device_memory_t::mapping_t> mapping;
    VkDeviceSize offset = 0;
    bool needs_invalidate = false;

private:
    // Only where the device renders into a linear image whose rows are the picture's rows.
    void make_image(my_vulkan::device_t& device) {
        const auto& shape = this->shape();
        VkImageFormatProperties properties{};
        // Linear images often support fewer uses and smaller sizes than optimal ones, so both the
        // combination and the extent are checked before creation.
        if (vkGetPhysicalDeviceImageFormatProperties(
                device.physical_device(), bgra_format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_LINEAR,
                VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, &properties) != VK_SUCCESS ||
            properties.maxExtent.width < shape.width || properties.maxExtent.height < shape.height)
            return;
        try {
            my_vulkan::image_t made(
                device, {shape.width, shape.height, 1}, bgra_format, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_TILING_LINEAR,
                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
            const VkImageSubresource colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
            VkSubresourceLayout layout{};
            vkGetImageSubresourceLayout(device.get(), made.get(), &colour, &layout);
            // Host code walks the picture by the shape's bytes per row, so a driver that pads
            // differently can't be used directly: with rows of 7680 bytes, a pitch of 7936 is
            // refused and the buffer path taken.
            if (layout.rowPitch != shape.bytes_per_row || layout.size < shape.size || !made.memory())
                return;
            auto made_view = made.view(VK_IMAGE_ASPECT_COLOR_BIT);
            // The steps that can fail on the device come before any member is set, so a throw here
            // leaves the image empty and the constructor makes a buffer instead.
            mapping.emplace(made.memory()->map());
            offset = layout.offset;
            image.emplace(std::move(made));
            view.emplace(std::move(made_view));
        } catch (const std::exception& e) {
            // No host-visible memory for such an image: copied instead.
            log_message(std::string("pixel buffers are copied: ") + e.what());
        }
    }

    std::uint8_t* _data = nullptr;
};

// Reads the status as four characters, highest byte first: 0x61626364 becomes "abcd". Small or
// negative codes give unprintable bytes, which is why the caller logs the decimal value too.
std::string fourcc_text(platform::video::status_t status) {
    const auto code = static_cast<std::uint32_t>(status);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text.push_back(static_cast<char>((code >> shift) & 0xff));
    return text;
}

// The buffer must not be empty, as it is dereferenced before the storage type is checked.
device_pixel_storage_t& device_storage(const pixel_buffer_guard_t& buffer) {
    // The pool falls back on plain memory when the device has none left.
    auto* storage = dynamic_cast<const device_pixel_storage_t*>(&buffer.get()->storage());
    if (storage == nullptr)
        throw std::runtime_error("no device memory for a bgra8 pixelbuffer");
    return const_cast<device_pixel_storage_t&>(*storage);
}

} // namespace

// Returns a buffer or throws, never an empty guard. Success without a buffer counts as a failure
// too.
pixel_buffer_guard_t make_pixel_buffer(VkExtent2D extent,
                                       const std::shared_ptr<platform::video::pixel_storage_pool_t>& pool) {
    platform::video::pixel_buffer_t* created = nullptr;
    const auto status = platform::video::pixel_buffer_create(
        extent.width, extent.height, platform::video::pixel_format_bgra, pool, &created);
    if (status != platform::media::status_ok || created == nullptr) {
        const std::string message =
            "operation 'allocating bgra8 pixelbuffer for texture transfer' failed with "
            "error: " +
            std::to_string(status) + " fourcc " + fourcc_text(status);
        log_message(message);
        throw std::runtime_error(message);
    }
    // Creation gave the reference: not retained again.
    return pixel_buffer_guard_t(created, false);
}

struct pixelbuffer_render_target_t::slot_t {
    pixel_buffer_guard_t buffer;
    // Drawn into and copied from when the buffer's storage is not an image.
    std::optional<my_vulkan::image_t> own_image;
    // Made by attach together with the image, the first time a buffer without an image arrives,
    // then kept for later buffers.
    std::optional<my_vulkan::image_view_t> own_view;

    VkImageView view() const {
        auto& storage = device_storage(buffer);
        return storage.view ? storage.view->get() : own_view->get();
    }
};

pixelbuffer_render_target_t::pixelbuffer_render_target_t(my_vulkan::device_t& device, VkRenderPass,
                                                         VkExtent2D extent, std::size_t depth,
                                                         options_t options)
    : _device(device), _extent(extent), _options(options) {
    if (depth == 0)
        throw std::invalid_argument("a pixel-buffer target needs at least one slot");
    const bool allow_image = !options.force_copy;
    // The factory keeps a reference to the device, so the device must outlive any use of the pool.
    _pool = std::make_shared<platform::video::pixel_storage_pool_t>(
        depth,
        [&device, allow_image](const platform::video::pixel_storage_shape_t& shape)
            -> std::unique_ptr<platform::video::pixel_storage_t> {
            if (shape.pixel_format != platform::video::pixel_format_bgra)
                return nullptr;
            return std::make_unique<device_pixel_storage_t>(device, shape, allow_image);
        });
    std::vector<VkImageView> views;
    for (std::size_t i = 0; i < depth; ++i) {
        _slots.push_back(std::make_unique<slot_t>());
        // The offscreen target doesn't exist yet, so attach only fills the slot here; the views
        // collected in slot order are handed over together below.
        attach(i, make_pixel_buffer(extent, _pool));
        views.push_back(_slots.back()->view());
    }
    _offscreen =
        std::make_unique<my_vulkan::helpers::offscreen_render_target_t>(device, std::move(views), extent);
}

pixelbuffer_render_target_t::~pixelbuffer_render_target_t() {
    // Pending frames still write into the slots' memory.
    if (_offscreen)
        _offscreen->wait_frames();
    // The offscreen target was given raw view handles owned by the slots and their buffers, so it
    // has to go first.
    _offscreen.reset();
    _slots.clear();
}

// Counted afresh on each call, because a replacement buffer may have a different kind of storage
// from the one before it.
std::size_t pixelbuffer_render_target_t::direct_slots() const {
    std::size_t count = 0;
    for (const auto& slot : _slots)
        count += device_storage(slot->buffer).image.has_value();
    return count;
}

void pixelbuffer_render_target_t::attach(std::size_t index, pixel_buffer_guard_t buffer) {
    auto& slot = *_slots.at(index);
    // Checked before the slot is touched: unsuitable storage throws while the slot still holds its
    // old buffer.
    auto& storage = device_storage(buffer);
    if (!storage.image && !slot.own_image) {
        slot.own_image.emplace(_device, VkExtent3D{_extent.width, _extent.height, 1}, bgra_format,
                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
        slot.own_view.emplace(slot.own_image->view(VK_IMAGE_ASPECT_COLOR_BIT));
    }
    slot.buffer = std::move(buffer);
    if (_offscreen)
        _offscreen->set_texture(index, slot.view());
}

// The callbacks capture this object, so the returned target must not be used after it is
// destroyed.
my_vulkan::helpers::render_target_t pixelbuffer_render_target_t::render_target() {
    auto target = _offscreen->render_target();
    auto begin = [this, inner = target.begin](VkRect2D rect) {
        auto opened = inner(rect);
        _open = &opened.scope;
        _open_index = opened.index;
        return opened;
    };
    auto end = [this, inner = target.end](my_vulkan::helpers::render_target_t::wait_list_t waits,
                                          my_vulkan::helpers::render_target_t::signal_list_t signals) {
        // Exchanging the pointer for null makes each begin good for one transfer; an end without a
        // begin records none.
        if (_open != nullptr)
            record_transfer(*std::exchange(_open, nullptr), _open_index);
        inner(std::move(waits), std::move(signals));
    };
    my_vulkan::helpers::render_target_t wrapped(std::move(begin), std::move(end), _extent, _slots.size(),
                                                false, {1.0f, 1.0f});
    wrapped.keep = target.keep;
    wrapped.wait_frames = target.wait_frames;
    wrapped.color_format = bgra_format;
    // Both barriers in record_transfer start from this layout, so the two must change together.
    wrapped.final_layout = VK_IMAGE_LAYOUT_GENERAL;
    return wrapped;
}

void pixelbuffer_render_target_t::record_transfer(my_vulkan::command_buffer_t::scope_t& scope,
                                                  std::size_t index) {
    auto& slot = *_slots.at(index);
    auto& storage = device_storage(slot.buffer);
    // The frame is already in the buffer's own memory: only the colour writes need to be made
    // available to host reads, with no layout change.
    if (storage.image) {
        const auto to_host = my_vulkan::image_barrier(
            storage.image->get(), VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
        scope.pipeline_barrier(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                               std::span(&to_host, 1));
        return;
    }
    // The next frame starts from an undefined layout: nothing turns it back.
    const auto to_transfer =
        my_vulkan::image_barrier(slot.own_image->get(), VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL,
                                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                 VK_ACCESS_TRANSFER_READ_BIT);
    scope.pipeline_barrier(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           std::span(&to_transfer, 1));
    VkBufferImageCopy region{};
    // Counted in texels, not bytes, so padded rows land where the host expects them: 7744 bytes
    // per row gives 1936 texels, even for a picture 1920 wide.
    region.bufferRowLength = static_cast<uint32_t>(storage.shape().bytes_per_row / 4);
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {_extent.width, _extent.height, 1};
    scope.copy(slot.own_image->get(), storage.buffer->get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
               std::span(&region, 1));
    VkBufferMemoryBarrier to_host{};
    to_host.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    to_host.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_host.buffer = storage.buffer->get();
    to_host.size = VK_WHOLE_SIZE;
    scope.pipeline_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                           std::span(&to_host, 1));
}

// Returns an empty guard when no slot is ready to read.
pixel_buffer_guard_t pixelbuffer_render_target_t::consume_pixelbuffer() {
    const auto index = _offscreen->consume_read_slot(false);
    if (!index)
        return {};
    auto& slot = *_slots[*index];
    // A failure here leaves the slot with its buffer: that frame is not handed out, and the
    // slot draws its next frames over it.
    auto result = slot.buffer;
    // The local guard still holds the finished frame while the slot moves on to a new buffer, so
    // later frames are drawn elsewhere and the caller's picture stays unchanged.
    attach(*index, make_pixel_buffer(_extent, _pool));
    device_storage(result).invalidate();
    return result;
}

} // namespace korvane::vulkan
