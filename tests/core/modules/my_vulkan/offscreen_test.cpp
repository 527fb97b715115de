#include "my_vulkan/helpers/offscreen_render_target.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"

namespace {

using my_vulkan::helpers::offscreen_render_target_t;
using vulkan_test::bgra_t;

constexpr VkFormat bgra = VK_FORMAT_B8G8R8A8_UNORM;

// Frame k clears to blue = 10 k, so a read names the frame it came from.
std::array<float, 4> frame_colour(int k) {
    return {0.0f, 0.0f, float(10 * k) / 255.0f, 1.0f};
}
bgra_t frame_pixel(int k) {
    return {uint8_t(10 * k), 0, 0, 255};
}

class offscreen_test : public vulkan_test::device_test {};

TEST_F(offscreen_test, ReadsTheOldestFinishedFrame) {
    offscreen_render_target_t target(device(), bgra, {8, 4}, true, 2);
    vulkan_test::frame_drawer_t drawer(device().get(), bgra, target.render_target());
    vulkan_test::idle_guard_t idle{device()};
    drawer.frame(frame_colour(1));
    EXPECT_FALSE(target.read_bgra(false)) << "one frame of two is not enough without any";
    auto first = target.read_bgra(true);
    ASSERT_TRUE(first);
    EXPECT_TRUE(vulkan_test::image_is(*first, frame_pixel(1), 0, "offscreen_first"));
    EXPECT_FALSE(target.read_bgra(true));

    drawer.frame(frame_colour(2));
    drawer.frame(frame_colour(3));
    auto older = target.read_bgra(false);
    ASSERT_TRUE(older);
    EXPECT_TRUE(vulkan_test::image_is(*older, frame_pixel(2), 0, "offscreen_older"));
}

TEST_F(offscreen_test, FiveFramesUnreadLeaveTheLastTwo) {
    offscreen_render_target_t target(device(), bgra, {4, 4}, true, 2);
    vulkan_test::frame_drawer_t drawer(device().get(), bgra, target.render_target());
    vulkan_test::idle_guard_t idle{device()};
    for (int k = 1; k <= 5; ++k)
        drawer.frame(frame_colour(k));
    auto fourth = target.read_bgra(false);
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(vulkan_test::image_is(*fourth, frame_pixel(4), 0, "offscreen_fourth"));
    EXPECT_FALSE(target.read_bgra(false));
    auto fifth = target.read_bgra(true);
    ASSERT_TRUE(fifth);
    EXPECT_TRUE(vulkan_test::image_is(*fifth, frame_pixel(5), 0, "offscreen_fifth"));
    EXPECT_FALSE(target.read_bgra(true));
}

TEST_F(offscreen_test, ReadBackRowsAndSlotIndices) {
    offscreen_render_target_t target(device(), bgra, {640, 360}, true, 2);
    auto render_target = target.render_target();
    EXPECT_EQ(render_target.depth, 2u);
    std::vector<std::size_t> indices;
    vulkan_test::frame_drawer_t drawer(device().get(), bgra, render_target);
    vulkan_test::idle_guard_t idle{device()};
    for (int k = 0; k < 3; ++k)
        drawer.frame(frame_colour(k + 1), [&](my_vulkan::helpers::render_scope_t& scope) {
            indices.push_back(scope.index);
            EXPECT_FALSE(scope.recreated);
            EXPECT_FALSE(scope.external_memory);
            EXPECT_EQ(scope.extent.width, 640u);
        });
    EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 0}));
    auto image = target.read_bgra(false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height, 360u);
    EXPECT_EQ(image->width, 640u);
    EXPECT_EQ(image->row_bytes, 2560u);
    EXPECT_EQ(image->pixels.size(), 360u * 2560u);
    EXPECT_TRUE(vulkan_test::image_is(*image, frame_pixel(2), 0, "offscreen_640x360"));
}

TEST_F(offscreen_test, MisuseIsRefused) {
    const auto error = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no throw)";
    };
    EXPECT_EQ(error([&] {
                  offscreen_render_target_t(device(), bgra, {4, 4}, true, 2, std::nullopt, {{}});
              }),
              "Number of input sync points must equal to depth.");
    offscreen_render_target_t target(device(), bgra, {4, 4}, false, 2);
    auto render_target = target.render_target();
    EXPECT_EQ(error([&] { render_target.end({}, {}); }),
              "finish before begin in vulkan::offscreen_render_target_t");
    vulkan_test::frame_drawer_t drawer(device().get(), bgra, render_target);
    vulkan_test::idle_guard_t idle{device()};
    drawer.frame(frame_colour(1), [&](my_vulkan::helpers::render_scope_t&) {
        EXPECT_EQ(error([&] { render_target.begin({}); }),
                  "double begin in vulkan::offscreen_render_target_t");
    });
    EXPECT_EQ(error([&] { target.read_bgra(true); }), "no readback enabled");
    EXPECT_FALSE(target.read_bgra(true));
    EXPECT_THROW(target.set_texture(2, VK_NULL_HANDLE), std::out_of_range);
    EXPECT_EQ(target.texture_descriptors().size(), 2u);
    EXPECT_EQ(target.texture_descriptors()[1].imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

TEST_F(offscreen_test, GivenViewsInOrderAndReplacedViews) {
    std::vector<my_vulkan::image_t> images;
    std::vector<my_vulkan::image_view_t> views;
    for (int i = 0; i < 4; ++i) {
        images.emplace_back(device(), VkExtent3D{4, 4, 1}, bgra, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        views.push_back(images.back().view(VK_IMAGE_ASPECT_COLOR_BIT));
    }
    offscreen_render_target_t target(device(), {views[0].get(), views[1].get(), views[2].get()}, {4, 4});
    auto render_target = target.render_target();
    EXPECT_EQ(render_target.depth, 3u);
    std::vector<VkImageView> seen;
    vulkan_test::frame_drawer_t drawer(device().get(), bgra, render_target);
    vulkan_test::idle_guard_t idle{device()};
    const auto record = [&](my_vulkan::helpers::render_scope_t& scope) { seen.push_back(scope.image_view); };
    for (int k = 0; k < 3; ++k)
        drawer.frame(frame_colour(k), record);
    target.set_texture(1, views[3].get());
    for (int k = 0; k < 2; ++k)
        drawer.frame(frame_colour(k), record);
    EXPECT_EQ(seen, (std::vector<VkImageView>{views[0].get(), views[1].get(), views[2].get(), views[0].get(),
                                              views[3].get()}));
    EXPECT_EQ(target.consume_read_slot(false), 2u);
}

TEST_F(offscreen_test, CallbacksRunOnceAfterTheSubmission) {
    offscreen_render_target_t target(device(), bgra, {4, 4}, true, 2);
    std::vector<std::string> calls;
    auto wrapped = target.render_target()
                       .with_callback([&] {
                           // The frame was submitted: its slot is counted as finished and completes.
                           const auto slot = target.consume_read_slot(true);
                           calls.push_back(slot ? "c1 after slot " + std::to_string(*slot) : "c1 too early");
                       })
                       .with_callback([&] { calls.push_back("c2"); });
    vulkan_test::frame_drawer_t drawer(device().get(), bgra, wrapped);
    vulkan_test::idle_guard_t idle{device()};
    drawer.frame(frame_colour(1));
    EXPECT_EQ(calls, (std::vector<std::string>{"c1 after slot 0", "c2"}));
}

} // namespace
