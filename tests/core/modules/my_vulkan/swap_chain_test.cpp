/*
 * The first tests feed made-up surface properties and result codes to the functions that choose
 * format, present mode, image count and extent and that interpret acquiring and presenting, with
 * no window needed. The later ones draw real frames into a window through standard_swap_chain_t: a
 * frame drawer uses the chain's render target, update() rebuilds the chain after a resize, and
 * owners handed to keep() stay alive with the frame slot they were given in. A frame must have
 * begun before keep() is called.
 */
#include "my_vulkan/helpers/standard_swap_chain.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"
#include "support/vulkan_window.hpp"

namespace {

using my_vulkan::acquisition_failure_t;

// Vulkan reports UINT32_MAX in the current extent when the swap chain may choose its own size. The
// default carries it in the width alone, with a height of 0, so choose_extent() has to decide by
// the width.
VkSurfaceCapabilitiesKHR capabilities(uint32_t min_images, uint32_t max_images,
                                      VkExtent2D current = {UINT32_MAX, 0}, VkExtent2D min_extent = {1, 1},
                                      VkExtent2D max_extent = {4096, 4096}) {
    VkSurfaceCapabilitiesKHR c{};
    c.minImageCount = min_images;
    // A maximum of 0 is Vulkan's way of saying there is no upper limit.
    c.maxImageCount = max_images;
    c.currentExtent = current;
    c.minImageExtent = min_extent;
    c.maxImageExtent = max_extent;
    return c;
}

TEST(SwapChainChoices, SurfaceFormat) {
    const VkSurfaceFormatKHR rgba{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR bgra{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR wide{VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
    const VkSurfaceFormatKHR open{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const auto choose = [](std::vector<VkSurfaceFormatKHR> formats) {
        return my_vulkan::choose_surface_format(formats).format;
    };
    // The preferred format wins although it is listed second.
    EXPECT_EQ(choose({rgba, bgra}), VK_FORMAT_B8G8R8A8_UNORM);
    // Without the preferred format the first one listed is taken, together with its colour space.
    EXPECT_EQ(choose({wide}), VK_FORMAT_R16G16B16A16_SFLOAT);
    EXPECT_EQ(my_vulkan::choose_surface_format(std::vector{wide}).colorSpace,
              VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT);
    // A single undefined entry means the surface accepts any format, so a real format has to come
    // back and not the undefined one.
    EXPECT_EQ(choose({open}), VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(choose({rgba, wide}), VK_FORMAT_R8G8B8A8_UNORM);
}

TEST(SwapChainChoices, PresentModeImageCountAndExtent) {
    const auto mode = [](std::vector<VkPresentModeKHR> modes) {
        return my_vulkan::choose_present_mode(modes);
    };
    // Mailbox is preferred, then immediate; FIFO is the fallback, which Vulkan requires each
    // surface to support.
    EXPECT_EQ(mode({VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}), VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(mode({VK_PRESENT_MODE_FIFO_KHR}), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(mode({VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR}),
              VK_PRESENT_MODE_MAILBOX_KHR);

    // One image more than the minimum, limited by the maximum: 2 + 1 = 3 fits, 3 + 1 = 4 is cut to
    // 3, and with a maximum of 0 the sum is not cut.
    EXPECT_EQ(my_vulkan::choose_image_count(capabilities(2, 3)), 3u);
    EXPECT_EQ(my_vulkan::choose_image_count(capabilities(3, 3)), 3u);
    EXPECT_EQ(my_vulkan::choose_image_count(capabilities(2, 0)), 3u);

    // A size fixed by the surface overrules the requested one.
    const auto fixed = my_vulkan::choose_extent(capabilities(2, 3, {1280, 720}), {1920, 1080});
    EXPECT_EQ(fixed.width, 1280u);
    EXPECT_EQ(fixed.height, 720u);
    // Each side is clamped separately: 5000 is cut to 4096, while 100 lies between 64 and 4096 and
    // stays.
    const auto clamped =
        my_vulkan::choose_extent(capabilities(2, 3, {UINT32_MAX, 0}, {1, 64}, {4096, 4096}), {5000, 100});
    EXPECT_EQ(clamped.width, 4096u);
    EXPECT_EQ(clamped.height, 100u);
}

TEST(SwapChainChoices, AcquisitionResults) {
    // Suboptimal is the one row with both an image and a failure: the image was acquired and can
    // still be drawn to. In the rows without an image the index passed in must be dropped.
    const struct {
        VkResult result;
        bool image;
        std::optional<acquisition_failure_t> failure;
    } cases[] = {
        {VK_SUCCESS, true, std::nullopt},
        {VK_SUBOPTIMAL_KHR, true, acquisition_failure_t::suboptimal},
        {VK_NOT_READY, false, acquisition_failure_t::not_ready},
        {VK_TIMEOUT, false, acquisition_failure_t::timeout},
        {VK_ERROR_OUT_OF_DATE_KHR, false, acquisition_failure_t::out_of_date},
    };
    for (const auto& c : cases) {
        const auto acquired = my_vulkan::acquisition_result(c.result, 2);
        EXPECT_EQ(acquired.index.has_value(), c.image) << c.result;
        if (c.image) {
            EXPECT_EQ(*acquired.index, 2u);
        }
        EXPECT_EQ(acquired.failure, c.failure) << c.result;
    }
    try {
        my_vulkan::acquisition_result(VK_ERROR_SURFACE_LOST_KHR, 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "acquiring image from swap chain: VK_ERROR_SURFACE_LOST_KHR (-1000000000)\n");
    }
}

TEST(SwapChainChoices, FailuresOfBeginAndEnd) {
    try {
        my_vulkan::helpers::throw_acquisition_failure(acquisition_failure_t::out_of_date);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "swap chain acquisition failed: out_of_date");
    }
    // Suboptimal stays silent like success, since the image was still presented.
    const struct {
        std::optional<acquisition_failure_t> outcome;
        const char* line_end; // after the log timestamp; empty for nothing logged
    } cases[] = {
        {std::nullopt, ""},
        {acquisition_failure_t::suboptimal, ""},
        {acquisition_failure_t::out_of_date, ": presentation failure: out_of_date\n"},
        {acquisition_failure_t::timeout, ": presentation failure: timeout\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        my_vulkan::helpers::report_presentation(c.outcome);
        const auto written = testing::internal::GetCapturedStderr();
        const std::string end = c.line_end;
        if (end.empty()) {
            EXPECT_EQ(written, "");
        } else {
            // The timestamp in front varies, so just the end is compared; the size check makes
            // sure that something stands before it.
            EXPECT_TRUE(written.size() > end.size() && written.ends_with(end)) << written;
        }
    }
}

using swap_chain_test = vulkan_test::window_test;

TEST_F(swap_chain_test, PresentsFramesAndReportsRecreationOnce) {
    my_vulkan::helpers::standard_swap_chain_t chain(*_device, _surface, {160, 120});
    EXPECT_EQ(chain.extent().width, 160u);
    EXPECT_GE(chain.depth(), 2u);
    EXPECT_EQ(chain.frames_in_flight(), chain.depth());
    auto target = chain.render_target();
    EXPECT_EQ(target.depth, chain.depth());
    // Filled by the callback that the drawer runs in each frame. It is cleared after the resize,
    // while `indices` keeps counting across both parts.
    std::vector<bool> recreated;
    std::vector<std::size_t> indices;
    const auto record = [&](my_vulkan::helpers::render_scope_t& scope) {
        recreated.push_back(scope.recreated);
        indices.push_back(scope.index);
        EXPECT_LT(scope.index, chain.depth());
        EXPECT_FALSE(scope.external_memory);
    };
    {
        vulkan_test::frame_drawer_t drawer(_device->get(), chain.color_format(), target);
        // Declared after the drawer and so destroyed before it, and before the chain outside this
        // block.
        vulkan_test::idle_guard_t idle{*_device};
        for (int frame = 0; frame < 100; ++frame)
            drawer.frame({frame / 100.0f, 0.2f, 0.4f, 1.0f}, record);
        // Not even the first frame reports a recreation: building the chain for the first time
        // does not count as one.
        EXPECT_EQ(std::count(recreated.begin(), recreated.end(), true), 0);

        resize_window(200, 150);
        // The window gets its new size first, so the chain is rebuilt for a surface that already
        // has it.
        chain.update({200, 150});
        EXPECT_EQ(chain.extent().width, 200u);
        EXPECT_EQ(chain.extent().height, 150u);
        recreated.clear();
        for (int frame = 0; frame < 3; ++frame)
            drawer.frame({0.0f, 1.0f, 0.0f, 1.0f}, record);
        // The first frame after the update carries the flag and clears it for the following ones.
        EXPECT_EQ(recreated, (std::vector<bool>{true, false, false}));
    }
    // 100 frames before the resize and 3 after it: none was dropped without reaching the callback.
    EXPECT_EQ(indices.size(), 103u);
}

TEST_F(swap_chain_test, OwnersLiveUntilTheirFrameSlotIsReusedOrTheChainIsGone) {
    using my_vulkan::helpers::render_target_t;
    // Weak pointers let the test watch the owners without keeping them alive itself.
    std::vector<std::weak_ptr<int>> owners;
    // Builds a callback for the drawer that makes a new owner and hands it over during the frame.
    // It holds `target` by reference, so the target has to outlive it.
    const auto keeping = [&owners](render_target_t& target) {
        return [&owners, &target](my_vulkan::helpers::render_scope_t&) {
            auto owner = std::make_shared<int>(0);
            owners.push_back(owner);
            // The owner is moved and not copied, so after keep() the test holds no strong
            // reference to it.
            render_target_t::owners_t list{std::move(owner)};
            target.keep(list);
        };
    };
    const std::array<float, 4> grey{0.5f, 0.5f, 0.5f, 1.0f};
    {
        my_vulkan::helpers::standard_swap_chain_t chain(*_device, _surface, {160, 120});
        auto target = chain.render_target();
        // No frame has begun yet, so there is no frame slot to attach owners to and the call
        // throws, even for an empty list.
        render_target_t::owners_t early;
        try {
            target.keep(early);
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "keep before begin in standard_swap_chain_t");
        }
        vulkan_test::frame_drawer_t drawer(_device->get(), chain.color_format(), target);
        vulkan_test::idle_guard_t idle{*_device};
        drawer.frame(grey, keeping(target));
        // Draws once in each of the other slots. With 3 frames in flight this is 2 frames, and the
        // next one below comes back to the slot that holds the first owner.
        for (std::size_t frame = 1; frame < chain.frames_in_flight(); ++frame)
            drawer.frame(grey);
        EXPECT_FALSE(owners[0].expired()) << "kept while the other frame slots are drawn";
        drawer.frame(grey);
        EXPECT_TRUE(owners[0].expired()) << "released once its frame slot's fence was waited on";

        // No further frame follows before the update, so the release of this owner comes from the
        // rebuild and not from its slot being used again.
        drawer.frame(grey, keeping(target));
        resize_window(200, 150);
        chain.update({200, 150});
        EXPECT_TRUE(owners[1].expired()) << "the device is idle when the chain is rebuilt";
        // Shows that keeping works on the rebuilt chain as well; this owner is still held when the
        // block ends and the chain is destroyed.
        drawer.frame(grey, keeping(target));
        EXPECT_FALSE(owners[2].expired());
    }
    EXPECT_TRUE(owners[2].expired()) << "released with the chain";
}

} // namespace
