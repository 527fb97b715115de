/*
 * Checks render_target_t, a value that bundles begin, end and keep callbacks with an extent, a
 * depth and flags, without touching Vulkan. A helper builds a target whose begin throws and whose
 * end writes the lengths of its two lists into a log of strings. The tests derive variants with
 * with_begin() and with_callback(), call them, and read from the log what ran and in which order.
 * They also check that the target a variant came from stays as it was.
 */
#include "my_vulkan/helpers/render_target.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using my_vulkan::helpers::render_scope_t;
using my_vulkan::helpers::render_target_t;

// The end callback holds a reference to `calls`, so the vector has to outlive the target and the
// copies made of it.
render_target_t recording_target(std::vector<std::string>& calls) {
    return render_target_t(
        [](VkRect2D) -> render_scope_t { throw std::runtime_error("not drawn here"); },
        [&calls](render_target_t::wait_list_t waits, render_target_t::signal_list_t signals) {
            calls.push_back("end " + std::to_string(waits.size()) + " " + std::to_string(signals.size()));
        },
        VkExtent2D{800, 600}, 2, false, {1.0f, 1.0f});
}

TEST(RenderTarget, ExtentGivesTheFullRectangle) {
    std::vector<std::string> calls;
    const auto target = recording_target(calls);
    // Asking twice shows that rect() gives the same answer on a later call.
    for (int i = 0; i < 2; ++i) {
        const auto rect = target.rect();
        EXPECT_EQ(rect.offset.x, 0);
        EXPECT_EQ(rect.offset.y, 0);
        EXPECT_EQ(rect.extent.width, 800u);
        EXPECT_EQ(rect.extent.height, 600u);
    }
    EXPECT_EQ(target.depth, 2u);
    EXPECT_FALSE(target.flip_y);
    EXPECT_TRUE(target.enabled);
}

TEST(RenderTarget, CallbacksRunAfterEndInTheOrderAdded) {
    std::vector<std::string> calls;
    auto target = recording_target(calls);
    // Switched off to show that the derived target starts enabled whatever its source says.
    target.enabled = false;
    const auto chained =
        target.with_callback([&] { calls.push_back("c1"); }).with_callback([&] { calls.push_back("c2"); });
    EXPECT_TRUE(chained.enabled);
    // Two wait entries and one signal entry, hence "end 2 1" in the log; the callbacks follow in
    // the order they were added.
    chained.end({{}, {}}, {VK_NULL_HANDLE});
    EXPECT_EQ(calls, (std::vector<std::string>{"end 2 1", "c1", "c2"}));
    // The target it was made from is unchanged.
    calls.clear();
    target.end({}, {});
    EXPECT_EQ(calls, (std::vector<std::string>{"end 0 0"}));
    EXPECT_FALSE(target.enabled);
}

TEST(RenderTarget, WithBeginReplacesOnlyBeginAndEnables) {
    std::vector<std::string> calls;
    auto target = recording_target(calls);
    target.enabled = false;
    bool begun = false;
    auto copy = target.with_begin([&](VkRect2D) -> render_scope_t {
        begun = true;
        throw std::runtime_error("stop");
    });
    EXPECT_TRUE(copy.enabled);
    EXPECT_THROW(copy.begin({}), std::runtime_error);
    EXPECT_TRUE(begun);
    copy.end({}, {});
    // The one entry comes from the end callback the copy took over from `target`.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(copy.rect().extent.width, 800u);
    begun = false;
    // Both begin callbacks throw the same type, so the flag is what tells them apart: it stays
    // false when the original one runs.
    EXPECT_THROW(target.begin({}), std::runtime_error);
    EXPECT_FALSE(begun);
}

TEST(RenderTarget, CopiesAndVariantsAreTheSameTargetAndOthersNot) {
    std::vector<std::string> calls;
    const auto target = recording_target(calls);
    const auto copy = target;
    EXPECT_TRUE(copy.same_target(target));
    EXPECT_TRUE(target.with_begin(target.begin).same_target(target));
    EXPECT_TRUE(target.with_callback([] {}).same_target(target));
    // This target has the same extent, depth and flags as the other, so identity does not come
    // from comparing values.
    EXPECT_FALSE(recording_target(calls).same_target(target));
}

TEST(RenderTarget, CopiesKeepOwnersThroughTheSameTarget) {
    std::vector<std::string> calls;
    auto target = recording_target(calls);
    render_target_t::owners_t kept;
    // Set before the variants are made, since they take over the keep callback that the target has
    // at that moment.
    target.keep = [&kept](render_target_t::owners_t& owners) {
        my_vulkan::helpers::keep_owners(owners, kept);
    };
    const auto with_begin =
        target.with_begin([](VkRect2D) -> render_scope_t { throw std::runtime_error(""); });
    const auto with_callback = target.with_callback([] {});
    const auto a = std::make_shared<int>(1), b = std::make_shared<int>(2), c = std::make_shared<int>(3);
    // The second hand-over of a frame adds to the first instead of replacing it.
    for (const auto& [copy, owner] : {std::pair{&with_begin, a}, std::pair{&with_callback, b}}) {
        ASSERT_TRUE(copy->keep);
        render_target_t::owners_t owners{owner, c};
        // Two owners need no room for eight, so the capacity marks this list's storage and can be
        // recognised in `kept` afterwards.
        owners.reserve(8);
        copy->keep(owners);
        EXPECT_TRUE(owners.empty());
    }
    // `c` was handed over twice and is kept twice: lists are appended without removing duplicates.
    EXPECT_EQ(kept, (render_target_t::owners_t{a, c, b, c}));
    EXPECT_GE(kept.capacity(), 8u) << "the first list was taken whole, not copied";
}

} // namespace
