/*
 * Checks images, buffers, views and samplers, from the barrier table for layout changes up to real
 * uploads, copies and exported memory. The table is first compared as plain data, then its
 * transitions are recorded on real images through one-shot commands from the fixture's pool. An
 * image tracks its own layout, which changes when a transition is recorded and not when it runs,
 * so recording order has to match execution order. The later tests cover ownership: what a move, a
 * failed constructor or a wrapper around a foreign image leaves behind.
 */
#include "my_vulkan/image.hpp"

#include <cstring>
#include <numeric>
#include <stdexcept>
#include <unistd.h>

#include <gtest/gtest.h>

#include "my_vulkan/device.hpp"
#include "my_vulkan/formats.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"

namespace {

constexpr auto undefined = VK_IMAGE_LAYOUT_UNDEFINED;
constexpr auto transfer_dst = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
constexpr auto shader_read = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
constexpr auto general = VK_IMAGE_LAYOUT_GENERAL;
constexpr auto depth_attachment = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;

TEST(LayoutTransitions, SupportedPairs) {
    // The source access is 0 where the old layout is undefined, as there are no earlier contents
    // to make available. Otherwise it names the access that has to finish first. A depth format
    // with stencil must name both aspects: D24 with S8 expects depth and stencil, D32 depth alone.
    const struct {
        VkImageLayout from, to;
        VkFormat format;
        my_vulkan::layout_barrier_t expected;
    } cases[] = {
        {undefined,
         depth_attachment,
         VK_FORMAT_D32_SFLOAT,
         {VK_IMAGE_ASPECT_DEPTH_BIT, 0,
          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
          VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT}},
        {undefined,
         depth_attachment,
         VK_FORMAT_D24_UNORM_S8_UINT,
         {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0,
          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
          VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT}},
        {undefined,
         transfer_dst,
         VK_FORMAT_R8_UNORM,
         {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT}},
        {transfer_dst,
         shader_read,
         VK_FORMAT_R8_UNORM,
         {VK_IMAGE_ASPECT_COLOR_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT}},
        {shader_read,
         transfer_dst,
         VK_FORMAT_R8_UNORM,
         {VK_IMAGE_ASPECT_COLOR_BIT, VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
          VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT}},
        {undefined,
         shader_read,
         VK_FORMAT_R8_UNORM,
         {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT}},
        {transfer_dst,
         general,
         VK_FORMAT_R8_UNORM,
         {VK_IMAGE_ASPECT_COLOR_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT}},
    };
    for (const auto& c : cases) {
        const auto barrier = my_vulkan::layout_transition(c.from, c.to, c.format);
        // Fields are compared one at a time, so a failure shows which part of the barrier differs
        // and for which pair of layouts.
        EXPECT_EQ(barrier.aspect, c.expected.aspect) << c.from << " -> " << c.to;
        EXPECT_EQ(barrier.source_access, c.expected.source_access) << c.from << " -> " << c.to;
        EXPECT_EQ(barrier.destination_access, c.expected.destination_access) << c.from << " -> " << c.to;
        EXPECT_EQ(barrier.source_stage, c.expected.source_stage) << c.from << " -> " << c.to;
        EXPECT_EQ(barrier.destination_stage, c.expected.destination_stage) << c.from << " -> " << c.to;
    }
}

// Adds small factories for images and buffers, and a command pool on the graphics queue, to the
// device fixture.
class image_test : public vulkan_test::device_test {
protected:
    // Transfer destination is needed for uploads and transfer source for copying out. Vulkan also
    // requires a usage such as sampled before an image may enter the shader-read layout.
    my_vulkan::image_t colour_image(VkExtent3D extent, VkFormat format = VK_FORMAT_R8G8B8A8_UNORM) {
        return my_vulkan::image_t(device(), extent, format,
                                  VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                      VK_IMAGE_USAGE_SAMPLED_BIT);
    }
    // Host-visible memory lets a test map the buffer and read what the GPU copied into it.
    my_vulkan::buffer_t host_buffer(VkDeviceSize size) {
        return my_vulkan::buffer_t(
            device(), size, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    }
    // The base class is constructed before this member, so the initializer can already call
    // device().
    my_vulkan::command_pool_t pool{device().get(), device().graphics_queue()};
};

TEST_F(image_test, EveryTableTransitionRecordsOnARealImage) {
    auto colour = colour_image({4, 4, 1});
    my_vulkan::image_t depth(device(), {4, 4, 1}, my_vulkan::find_depth_format(device().physical_device()),
                             VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    auto once = pool.begin_oneshot();
    // A new image starts undefined, so this walks undefined to transfer, transfer to shader-read,
    // back to transfer, and then to general.
    for (const auto layout : {transfer_dst, shader_read, transfer_dst, general}) {
        colour.transition_layout(layout, once.commands());
        // Checked before anything has been submitted: the tracked layout is that of the last
        // recorded transition.
        EXPECT_EQ(colour.layout(), layout);
    }
    // This form takes the old layout from the caller. Undefined is a valid old layout for an image
    // in any layout, here general, at the price of its contents.
    colour.transition_layout(undefined, shader_read, once.commands());
    depth.transition_layout(depth_attachment, once.commands());
    EXPECT_EQ(depth.layout(), depth_attachment);
    // The images must outlive this wait, since the recorded commands refer to them.
    once.execute_and_wait();
}

TEST_F(image_test, RefusedTransitionsLeaveTheLayout) {
    auto image = colour_image({2, 2, 1});
    auto once = pool.begin_oneshot();
    // Gives the image a known layout, which each refused call below must leave as it is.
    image.transition_layout(shader_read, once.commands());
    // Some rows name an old layout that the image is not in; the pair alone decides the refusal.
    // Equal layouts print a warning and then throw like the rest, while the other rows must print
    // nothing.
    const struct {
        VkImageLayout from, to;
        const char* warning;
    } cases[] = {
        {shader_read, shader_read, "WARNING: old layout is the same as new layout."},
        {general, transfer_dst, ""},
        {shader_read, general, ""},
        {undefined, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, ""},
    };
    for (const auto& c : cases) {
        // Googletest allows one stderr capture at a time, so each pass has to close its own. The
        // exception is caught before that point for the same reason.
        testing::internal::CaptureStderr();
        try {
            image.transition_layout(c.from, c.to, once.commands());
            ADD_FAILURE() << c.from << " -> " << c.to;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "unsupported layout transition!");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
        EXPECT_EQ(image.layout(), shader_read);
    }
    // The refused calls must leave the command buffer usable: the first, valid transition is still
    // submitted.
    once.execute_and_wait();
}

TEST_F(image_test, LoadedPixelsCopyBackExactly) {
    // One byte per pixel makes 4 x 2 pixels exactly 8 bytes.
    auto image = colour_image({4, 2, 1}, VK_FORMAT_R8_UNORM);
    std::vector<uint8_t> pixels(8);
    // The values run from 11 to 18, all different, so a shifted or swapped pixel shows up.
    std::iota(pixels.begin(), pixels.end(), uint8_t{11});
    image.load_pixels(pool, pixels.data(), pixels.size());
    EXPECT_EQ(image.layout(), shader_read);
    // A second upload goes through SHADER_READ_ONLY -> TRANSFER_DST.
    std::reverse(pixels.begin(), pixels.end());
    // The reversed bytes, 18 down to 11, tell this upload from the first; stale contents would not
    // match.
    image.load_pixels(pool, pixels.data(), pixels.size());

    auto readback = host_buffer(8);
    auto once = pool.begin_oneshot();
    // The layout, access and stage describe how the upload left the image, so that the copy waits
    // for the right work.
    vulkan_test::record_copy_out(once.commands(), image, shader_read, VK_ACCESS_SHADER_READ_BIT,
                                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, readback);
    once.execute_and_wait();
    auto mapping = readback.memory().map();
    EXPECT_EQ(mapping.offset(), 0u);
    // The size is the whole-size marker and not a byte count, which is why the comparison below
    // spells out 8.
    EXPECT_EQ(mapping.size(), VK_WHOLE_SIZE);
    // Has to come after the GPU wait and before the read. The buffer asks for coherent memory, so
    // here the call must simply do no harm.
    mapping.invalidate();
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(mapping.data()),
                                   static_cast<uint8_t*>(mapping.data()) + 8),
              pixels);
}

TEST_F(image_test, ShortPixelBufferIsRejectedBeforeRecording) {
    auto image = colour_image({4, 2, 1});
    // The image needs 4 x 2 x 4 = 32 bytes, so this is one byte short.
    std::vector<uint8_t> pixels(31);
    try {
        image.load_pixels(pool, pixels.data(), pixels.size());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "load_pixels: 31 bytes given, 32 needed");
    }
    // Still undefined, so the size was checked before any transition was recorded.
    EXPECT_EQ(image.layout(), undefined);
}

TEST_F(image_test, ExportedMemoryHasDescriptors) {
    if (!device().can_export_memory())
        GTEST_SKIP() << "the driver cannot export memory";
    constexpr uint32_t opaque = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    my_vulkan::buffer_t buffer(device(), 256, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                               VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, opaque);
    const auto info = buffer.memory().external_info(VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT);
    ASSERT_TRUE(info);
    // Alignment can make the allocation larger than the buffer, so its size is a lower bound here
    // and not an exact match.
    EXPECT_GE(info->size, 256u);
    // Zero is a valid descriptor number.
    EXPECT_GE(info->fd, 0);
    // The memory was made exportable as an opaque descriptor alone; another handle type gives an
    // empty result instead of an exception.
    EXPECT_FALSE(buffer.memory().external_info(VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT));

    my_vulkan::image_t image(device(), {8, 8, 1}, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT,
                             undefined, VK_IMAGE_TILING_OPTIMAL, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, opaque);
    // Storage usage was not requested: an exportable image has it added to what the caller asked
    // for.
    EXPECT_TRUE(image.usage() & VK_IMAGE_USAGE_STORAGE_BIT);
    ASSERT_NE(image.memory(), nullptr);
    EXPECT_TRUE(image.memory()->external_info(VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT));

    // A moved-from buffer holds nothing; the descriptor moves with the memory.
    auto moved = std::move(buffer);
    EXPECT_EQ(buffer.get(), VK_NULL_HANDLE);
    // The number is unchanged, so the move passed the descriptor on without exporting the memory a
    // second time.
    EXPECT_EQ(moved.memory().external_info(VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT)->fd, info->fd);
}

TEST_F(image_test, ThrowingConstructorsLeaveNothingBehind) {
    // No memory type of this driver is both protected and host-visible: the buffer or image is
    // made, then its memory cannot be, and the handle must go again (validation names any object
    // left when the device is destroyed).
    constexpr VkMemoryPropertyFlags impossible =
        VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    try {
        my_vulkan::buffer_t buffer(device(), 64, VK_BUFFER_USAGE_TRANSFER_DST_BIT, impossible);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed to find suitable memory type!");
    }
    // The same failure is checked for images, whose handle is likewise created before the memory
    // search.
    EXPECT_THROW(my_vulkan::image_t(device(), {4, 4, 1}, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT,
                                    undefined, VK_IMAGE_TILING_OPTIMAL, impossible),
                 std::runtime_error);
}

TEST_F(image_test, ViewsAndSamplers) {
    auto image = colour_image({2, 2, 1});
    auto view = image.view(VK_IMAGE_ASPECT_COLOR_BIT);
    EXPECT_NE(view.get(), VK_NULL_HANDLE);
    auto other = image.view(VK_IMAGE_ASPECT_COLOR_BIT);
    // The target already owns a view, so this replaces a live handle as well as emptying the
    // source.
    view = std::move(other);
    EXPECT_EQ(other.get(), VK_NULL_HANDLE);
    using mode = my_vulkan::texture_sampler_t::filter_mode_t;
    my_vulkan::texture_sampler_t linear(device(), mode::linear);
    my_vulkan::texture_sampler_t nearest(device(), mode::nearest);
    EXPECT_NE(linear.get(), nearest.get());
    // Where the driver offers the extension a cubic sampler may succeed, so the refusal is checked
    // without it.
    if (!device().has_extension("VK_EXT_filter_cubic")) {
        try {
            my_vulkan::texture_sampler_t cubic(device(), mode::cubic);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "a cubic sampler needs the cubic-filter extension enabled on the device");
        }
    }
    // A foreign image is never destroyed by its wrapper.
    {
        // The inner scope ends the wrapper's life while the real owner is still in use.
        my_vulkan::image_t foreign(device().get(), device().physical_device(), image.get(), image.format(),
                                   {2, 2}, undefined);
        EXPECT_EQ(foreign.memory(), nullptr);
        // A foreign image is given a flat extent, and its depth is filled in as 1.
        EXPECT_EQ(foreign.extent().depth, 1u);
    }
    // Making a view needs a live image, so this would go wrong had the wrapper destroyed the
    // handle.
    auto again = image.view(VK_IMAGE_ASPECT_COLOR_BIT);
    EXPECT_NE(again.get(), VK_NULL_HANDLE);
}

} // namespace
