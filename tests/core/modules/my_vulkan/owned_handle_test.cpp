/*
 * Gives an owner of a handle and its parent a destroy function that only writes down the (parent,
 * handle) pair, so no Vulkan device is needed. Owners are moved, released, reset and left to go
 * out of scope, and the log is then compared as a whole, which makes the order of destruction
 * count too. The log is a global shared by the tests, so each test clears it first.
 */
#include "my_vulkan/owned_handle.hpp"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct fake_object_t {};
using fake_handle_t = fake_object_t*;

fake_object_t objects[3];
std::vector<std::pair<int, fake_handle_t>> destroyed;

// Takes parent, handle and allocator, the argument order of Vulkan's own destroy functions, since
// it is called through the owner's template argument.
void destroy_fake(int parent, fake_handle_t handle, const VkAllocationCallbacks* allocator) {
    EXPECT_EQ(allocator, nullptr);
    destroyed.emplace_back(parent, handle);
}

using owned_t = my_vulkan::owned_handle_t<fake_handle_t, int, destroy_fake>;
using record_t = std::vector<std::pair<int, fake_handle_t>>;

TEST(OwnedHandle, EachHandleIsDestroyedOnceWithItsOwnParent) {
    destroyed.clear();
    {
        owned_t first(1, &objects[0]);
        owned_t second(2, &objects[1]);
        owned_t moved(std::move(first));
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_EQ(moved.get(), &objects[0]);
        EXPECT_EQ(moved.parent(), 1);
        EXPECT_TRUE(destroyed.empty()) << "a move destroys nothing";

        // The target's own handle goes first, on its own parent.
        second = std::move(moved);
        EXPECT_EQ(destroyed, (record_t{{2, &objects[1]}}));
        EXPECT_EQ(second.get(), &objects[0]);
        EXPECT_EQ(second.parent(), 1);
        auto& same = second;
        second = std::move(same);
        EXPECT_EQ(second.get(), &objects[0]) << "moving onto itself keeps the handle";

        owned_t empty(3);
        EXPECT_FALSE(empty);
        *empty.out() = &objects[2];
        EXPECT_TRUE(empty);
    }
    // Locals die in reverse order: `empty` logs handle 2 with parent 3, the moved-from `moved` and
    // `first` log nothing, and `second` logs handle 0 with parent 1, which it took over with the
    // handle.
    EXPECT_EQ(destroyed, (record_t{{2, &objects[1]}, {3, &objects[2]}, {1, &objects[0]}}));
}

TEST(OwnedHandle, ReleaseGivesTheHandleUpWithoutDestroyingIt) {
    destroyed.clear();
    {
        owned_t owned(4, &objects[0]);
        EXPECT_EQ(owned.release(), &objects[0]);
        EXPECT_EQ(owned.get(), nullptr);
        EXPECT_EQ(owned.release(), nullptr);
        owned_t reset(5, &objects[1]);
        reset.reset();
        EXPECT_EQ(reset.get(), nullptr);
    }
    // The released handle is missing, and the reset one appears once: leaving the scope adds no
    // second entry for it.
    EXPECT_EQ(destroyed, (record_t{{5, &objects[1]}}));
}

} // namespace
