/*
 * Checks a ring of offscreen render slots: which slot each frame is drawn into, which finished
 * frame a read returns, and how long objects attached to a frame stay alive. A frame drawer runs
 * begin, a recording callback and end on the render target; reads then take unread slots, oldest
 * first. The bool given to a read decides whether it may take a frame before every slot holds an
 * unread one. Slots are reused in turn, so unread frames are lost once drawing laps them.
 */
#include "my_vulkan/helpers/offscreen_render_target.hpp"

#include <memory>
#include <optional>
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
    // Clear colours are red, green, blue, alpha, so blue is the third value. Dividing by 255 lets
    // the 8-bit format store exactly 10 k: frame 2 clears to 20/255 and is read back as byte 20.
    return {0.0f, 0.0f, float(10 * k) / 255.0f, 1.0f};
}
bgra_t frame_pixel(int k) {
    // Blue comes first in this pixel type. The value fits a byte up to k = 25.
    return {uint8_t(10 * k), 0, 0, 255};
}

class offscreen_test : public vulkan_test::device_test {};

TEST_F(offscreen_test, ReadsTheOldestFinishedFrame) {
    // The last two arguments switch readback on and set the number of slots.
    offscreen_render_target_t target(device(), bgra, {8, 4}, true, 2);
    vulkan_test::frame_drawer_t drawer(device().get(), bgra, target.render_target());
    // Declared last and therefore destroyed first, while the drawer and the target still exist.
    vulkan_test::idle_guard_t idle{device()};
    drawer.frame(frame_colour(1));
    EXPECT_FALSE(target.read_bgra(false)) << "one frame of two is not enough without any";
    auto first = target.read_bgra(true);
    ASSERT_TRUE(first);
    EXPECT_TRUE(vulkan_test::image_is(*first, frame_pixel(1), 0, "offscreen_first"));
    // Reading consumes the frame, so even a read that accepts any frame finds nothing more.
    EXPECT_FALSE(target.read_bgra(true));

    drawer.frame(frame_colour(2));
    drawer.frame(frame_colour(3));
    // Frames 2 and 3 now fill both slots, which is enough for the stricter read, and the older of
    // the two comes out.
    auto older = target.read_bgra(false);
    ASSERT_TRUE(older);
    EXPECT_TRUE(vulkan_test::image_is(*older, frame_pixel(2), 0, "offscreen_older"));
}

TEST_F(offscreen_test, FiveFramesUnreadLeaveTheLastTwo) {
    offscreen_render_target_t target(device(), bgra, {4, 4}, true, 2);
    vulkan_test::frame_drawer_t drawer(device().get(), bgra, target.render_target());
    vulkan_test::idle_guard_t idle{device()};
    // With two slots the frames land in 0, 1, 0, 1, 0. Frame 5 replaces frame 3 in slot 0 and
    // frame 4 stays in slot 1, so 4 is the oldest still unread.
    for (int k = 1; k <= 5; ++k)
        drawer.frame(frame_colour(k));
    auto fourth = target.read_bgra(false);
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(vulkan_test::image_is(*fourth, frame_pixel(4), 0, "offscreen_fourth"));
    // One unread frame is left, fewer than the two slots, so it takes the looser read below to get
    // it.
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
    // The third frame wraps around to slot 0 and overwrites the first, so the read below must
    // return the second frame, from slot 1.
    EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 0}));
    auto image = target.read_bgra(false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height, 360u);
    EXPECT_EQ(image->width, 640u);
    // 640 pixels of 4 bytes make 2560, so rows come back without padding.
    EXPECT_EQ(image->row_bytes, 2560u);
    EXPECT_EQ(image->pixels.size(), 360u * 2560u);
    EXPECT_TRUE(vulkan_test::image_is(*image, frame_pixel(2), 0, "offscreen_640x360"));
}

TEST_F(offscreen_test, MisuseIsRefused) {
    // Turns a call into its error message, or into a marker that matches no expected message, so
    // each misuse is one comparison.
    const auto error = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no throw)";
    };
    EXPECT_EQ(error([&] {
                  // One entry of sync points is passed for a depth of two.
                  offscreen_render_target_t(device(), bgra, {4, 4}, true, 2, std::nullopt, {{}});
              }),
              "Number of input sync points must equal to depth.");
    offscreen_render_target_t target(device(), bgra, {4, 4}, false, 2);
    auto render_target = target.render_target();
    EXPECT_EQ(error([&] { render_target.end({}, {}); }),
              "finish before begin in vulkan::offscreen_render_target_t");
    EXPECT_EQ(error([&] {
                  my_vulkan::helpers::render_target_t::owners_t owners;
                  render_target.keep(owners);
              }),
              "keep before begin in vulkan::offscreen_render_target_t");
    vulkan_test::frame_drawer_t drawer(device().get(), bgra, render_target);
    vulkan_test::idle_guard_t idle{device()};
    // The callback runs while the drawer's frame is open, so a second begin must be refused. The
    // exception is caught inside it, which lets the drawer go on to end its frame normally.
    drawer.frame(frame_colour(1), [&](my_vulkan::helpers::render_scope_t&) {
        EXPECT_EQ(error([&] { render_target.begin({}); }),
                  "double begin in vulkan::offscreen_render_target_t");
    });
    EXPECT_EQ(error([&] { target.read_bgra(true); }), "no readback enabled");
    // The refused read before this had already consumed the frame. With none pending, the call
    // returns empty instead of throwing again.
    EXPECT_FALSE(target.read_bgra(true));
    // Two slots make 0 and 1 the valid indices, so 2 is the first one out of range.
    EXPECT_THROW(target.set_texture(2, VK_NULL_HANDLE), std::out_of_range);
    EXPECT_EQ(target.texture_descriptors().size(), 2u);
    EXPECT_EQ(target.texture_descriptors()[1].imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

TEST_F(offscreen_test, GivenViewsInOrderAndReplacedViews) {
    // Locals are destroyed in reverse order, so the target goes before the views it was given, and
    // the views before their images.
    std::vector<my_vulkan::image_t> images;
    std::vector<my_vulkan::image_view_t> views;
    for (int i = 0; i < 4; ++i) {
        images.emplace_back(device(), VkExtent3D{4, 4, 1}, bgra, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        views.push_back(images.back().view(VK_IMAGE_ASPECT_COLOR_BIT));
    }
    // The number of views sets the depth, so three views make three slots.
    offscreen_render_target_t target(device(), {views[0].get(), views[1].get(), views[2].get()}, {4, 4});
    auto render_target = target.render_target();
    EXPECT_EQ(render_target.depth, 3u);
    std::vector<VkImageView> seen;
    vulkan_test::frame_drawer_t drawer(device().get(), bgra, render_target);
    vulkan_test::idle_guard_t idle{device()};
    const auto record = [&](my_vulkan::helpers::render_scope_t& scope) { seen.push_back(scope.image_view); };
    for (int k = 0; k < 3; ++k)
        drawer.frame(frame_colour(k), record);
    // Frames 0 to 2 used each slot once. The fourth frame takes slot 0 with its old view, and the
    // fifth takes slot 1, where the replacement must appear.
    target.set_texture(1, views[3].get());
    for (int k = 0; k < 2; ++k)
        drawer.frame(frame_colour(k), record);
    EXPECT_EQ(seen, (std::vector<VkImageView>{views[0].get(), views[1].get(), views[2].get(), views[0].get(),
                                              views[3].get()}));
    // Five frames went to slots 0, 1, 2, 0, 1. The last three are unread, and the oldest of them
    // is in slot 2.
    EXPECT_EQ(target.consume_read_slot(false), 2u);
}

TEST_F(offscreen_test, CallbacksRunOnceAfterTheSubmission) {
    offscreen_render_target_t target(device(), bgra, {4, 4}, true, 2);
    std::vector<std::string> calls;
    auto wrapped = target.render_target()
                       .with_callback([&] {
                           // The frame was submitted: its slot is counted as finished and completes.
                           const auto slot = target.consume_read_slot(true);
                           // An empty result would mean that the callback ran before its frame was
                           // counted as finished.
                           calls.push_back(slot ? "c1 after slot " + std::to_string(*slot) : "c1 too early");
                       })
                       .with_callback([&] { calls.push_back("c2"); });
    // The drawer has to be given the wrapped target, as the callbacks belong to that value.
    vulkan_test::frame_drawer_t drawer(device().get(), bgra, wrapped);
    vulkan_test::idle_guard_t idle{device()};
    drawer.frame(frame_colour(1));
    EXPECT_EQ(calls, (std::vector<std::string>{"c1 after slot 0", "c2"}));
}

// Each frame k keeps one owner; after the steps, the frames whose owners are still alive.
TEST_F(offscreen_test, OwnersLiveUntilTheirSlotsFenceIsWaitedOn) {
    using step_t = std::function<void(offscreen_render_target_t&, vulkan_test::frame_drawer_t&)>;
    // Makes a step that draws frames without keeping owners; the count is captured by value
    // because the step runs after this call has returned.
    const auto frames = [](int count) {
        return [count](offscreen_render_target_t&, vulkan_test::frame_drawer_t& drawer) {
            for (int k = 0; k < count; ++k)
                drawer.frame(frame_colour(k));
        };
    };
    // A failed assertion returns from this lambda alone, so the case goes on to its final
    // comparison.
    const step_t read = [](offscreen_render_target_t& target, vulkan_test::frame_drawer_t&) {
        ASSERT_TRUE(target.read_bgra(true));
    };
    const step_t consume = [](offscreen_render_target_t& target, vulkan_test::frame_drawer_t&) {
        ASSERT_TRUE(target.consume_read_slot(true));
    };
    // An owner is released when its slot's fence is waited on, not when the GPU happens to finish.
    // With two slots, a third frame waits on slot 0 and frees frame 0's owner, and a read or a
    // consume waits on the oldest slot. After one owned frame, a single plain frame goes to slot 1
    // and frees nothing, while a second one reuses slot 0 and frees the owner although it keeps
    // none itself.
    const struct {
        const char* name;
        int frames; // drawn first, each keeping its own owner
        std::vector<step_t> steps;
        std::vector<bool> alive; // per frame, after the steps
    } cases[] = {
        {"submitted, no wait", 2, {}, {true, true}},
        {"the slot's next begin", 3, {}, {false, true, true}},
        {"read back", 2, {read}, {false, true}},
        {"read slot consumed", 2, {consume, consume}, {false, false}},
        {"later frames without owners", 1, {frames(1)}, {true}},
        {"later frames without owners reuse the slot", 1, {frames(2)}, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offscreen_render_target_t target(device(), bgra, {4, 4}, true, 2);
        auto render_target = target.render_target();
        // Weak pointers observe the owners without prolonging their lives.
        std::vector<std::weak_ptr<int>> owners;
        vulkan_test::frame_drawer_t keeping(device().get(), bgra, render_target);
        // Both drawers share one target, so the plain frames continue the slot order where the
        // keeping ones stopped.
        vulkan_test::frame_drawer_t plain(device().get(), bgra, render_target);
        vulkan_test::idle_guard_t idle{device()};
        for (int k = 0; k < c.frames; ++k)
            keeping.frame(frame_colour(k), [&](my_vulkan::helpers::render_scope_t&) {
                auto owner = std::make_shared<int>(k);
                owners.push_back(owner);
                // The only strong reference is moved into the list, so from here the target alone
                // decides how long the owner lives.
                my_vulkan::helpers::render_target_t::owners_t list{std::move(owner)};
                render_target.keep(list);
                // The owners are taken out of the caller's list; a reference left in it would blur
                // who holds them.
                EXPECT_TRUE(list.empty());
            });
        for (const auto& step : c.steps)
            step(target, plain);
        std::vector<bool> alive;
        for (const auto& owner : owners)
            alive.push_back(!owner.expired());
        EXPECT_EQ(alive, c.alive);
    }
}

TEST_F(offscreen_test, DestructionReleasesOwnersInFlightAndOfAnOpenFrame) {
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "frame left open" : "frames in flight");
        std::vector<std::weak_ptr<int>> owners;
        // Outlives the target, whose teardown alone must see its frames finished.
        std::optional<vulkan_test::frame_drawer_t> drawer;
        {
            offscreen_render_target_t target(device(), bgra, {64, 64}, true, 2);
            auto render_target = target.render_target();
            // The drawer needs the render target and can be built only here, although it is
            // declared outside the scope to outlive the target.
            drawer.emplace(device().get(), bgra, render_target);
            const auto keep = [&] {
                auto owner = std::make_shared<int>(0);
                owners.push_back(owner);
                my_vulkan::helpers::render_target_t::owners_t list{std::move(owner)};
                render_target.keep(list);
            };
            const auto keeping = [&](my_vulkan::helpers::render_scope_t&) { keep(); };
            drawer->frame(frame_colour(1), keeping);
            if (open) {
                // This frame is opened by hand and never ended, so its owner belongs to a slot
                // whose commands are not submitted.
                render_target.begin(render_target.rect());
                keep();
            } else {
                drawer->frame(frame_colour(2), keeping);
            }
            // Two frames in two slots mean no slot was reused, and nothing was read, so no owner
            // may be gone before the scope closes.
            for (const auto& owner : owners)
                EXPECT_FALSE(owner.expired());
        }
        for (const auto& owner : owners)
            EXPECT_TRUE(owner.expired());
        // Both variants keep one owner in each of two frames. Without this count, the loops above
        // would also pass on an empty list.
        EXPECT_EQ(owners.size(), 2u);
    }
}

} // namespace
