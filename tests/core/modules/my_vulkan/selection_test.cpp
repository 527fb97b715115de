/*
 * Tests the choice of queue families and of a physical device on plain structs, so no driver is
 * involved. find_queue_families() turns family properties into graphics, present and transfer
 * indices; is_device_suitable() judges the facts of one device; choose_physical_device() skips
 * unsuitable devices and ranks the rest by type unless a name is forced. Helpers build good input,
 * and the tests then spoil one property at a time.
 */
#include "my_vulkan/selection.hpp"

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using my_vulkan::find_queue_families;
using my_vulkan::queue_family_indices_t;

constexpr VkQueueFlags graphics = VK_QUEUE_GRAPHICS_BIT;
constexpr VkQueueFlags transfer = VK_QUEUE_TRANSFER_BIT;

// A count of 0 describes a family without queues, which must not be picked whatever its flags say.
VkQueueFamilyProperties family(VkQueueFlags flags, uint32_t count = 1) {
    VkQueueFamilyProperties properties{};
    properties.queueFlags = flags;
    properties.queueCount = count;
    return properties;
}

using indices_t = std::tuple<std::optional<uint32_t>, std::optional<uint32_t>, std::optional<uint32_t>>;

// A tuple of optionals compares all three roles at once, including the ones that stay unset.
indices_t as_tuple(const queue_family_indices_t& indices) {
    return {indices.graphics_family, indices.present_family, indices.transfer_family};
}

TEST(QueueFamilies, RolesFromFamilyProperties) {
    const std::optional<uint32_t> none;
    // Families are scanned in order and a later match replaces an earlier one until the three
    // roles are filled. In the second case family 0 gives graphics and transfer but cannot
    // present, so the scan goes on and family 1 takes present and transfer. Without a surface the
    // present role stays empty, the scan runs to the end, and graphics moves from family 0 to 2.
    const struct {
        const char* name;
        std::vector<VkQueueFamilyProperties> families;
        // Entry i tells whether family i can present; no vector at all means there is no surface.
        std::optional<std::vector<bool>> present;
        indices_t expected; // graphics, present, transfer
    } cases[] = {
        {"one family does everything, scan stops at it",
         {family(graphics | transfer), family(graphics | transfer)},
         std::vector<bool>{true, true},
         {0u, 0u, 0u}},
        {"present and transfer come from the second family",
         {family(graphics | transfer), family(transfer)},
         std::vector<bool>{false, true},
         {0u, 1u, 1u}},
        {"no queues: ignored for every role",
         {family(graphics | transfer, 0), family(transfer)},
         std::vector<bool>{true, false},
         {none, none, 1u}},
        {"without a surface the last capable family wins",
         {family(graphics), family(transfer), family(graphics)},
         std::nullopt,
         {2u, none, 1u}},
        {"a graphics family without the transfer bit is not a transfer family",
         {family(graphics)},
         std::nullopt,
         {0u, none, none}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(as_tuple(find_queue_families(c.families, c.present)), c.expected) << c.name;
}

TEST(QueueFamilies, UniqueIndicesAndRequests) {
    // Two roles share family 2, so it is listed once, and the result is sorted: 0, 2.
    queue_family_indices_t indices{2u, 0u, 2u};
    EXPECT_EQ(indices.unique_indices(), (std::vector<uint32_t>{0, 2}));
    const auto requests = indices.request_one_each();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].family_index, 0u);
    EXPECT_EQ(requests[1].family_index, 2u);
    EXPECT_EQ(requests[1].queue_count, 1u);
    // Roles without a family add nothing to the list.
    EXPECT_TRUE(queue_family_indices_t{}.unique_indices().empty());
}

// Starts from a device that passes the suitability test, so a rejection in a test below comes from
// the one thing it changed.
my_vulkan::physical_device_facts_t suitable(std::string name, VkPhysicalDeviceType type) {
    my_vulkan::physical_device_facts_t device;
    device.name = std::move(name);
    device.type = type;
    device.families = {0u, 0u, 0u};
    device.extensions = {"VK_KHR_swapchain"};
    device.has_surface_formats = true;
    device.has_present_modes = true;
    device.sampler_anisotropy = true;
    return device;
}

TEST(DeviceChoice, SuitabilityTests) {
    const char* swapchain[] = {"VK_KHR_swapchain"};
    const auto base = suitable("gpu", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU);
    EXPECT_TRUE(my_vulkan::is_device_suitable(base, true, swapchain));
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(my_vulkan::physical_device_facts_t&);
        // False where the flaw counts even without a surface, true where it matters only for
        // presenting. The missing extension case offers a longer name that begins with the
        // required one, so names have to match in full.
        bool with_surface;
    } cases[] = {
        {"no graphics family", [](auto& d) { d.families.graphics_family.reset(); }, false},
        {"no transfer family", [](auto& d) { d.families.transfer_family.reset(); }, false},
        {"no present family with a surface", [](auto& d) { d.families.present_family.reset(); }, true},
        {"missing extension", [](auto& d) { d.extensions = {"VK_KHR_swapchain_mutable_format"}; }, false},
        {"no surface formats", [](auto& d) { d.has_surface_formats = false; }, true},
        {"no present modes", [](auto& d) { d.has_present_modes = false; }, true},
        {"no sampler anisotropy", [](auto& d) { d.sampler_anisotropy = false; }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps the flaws from adding up.
        auto device = base;
        c.spoil(device);
        EXPECT_FALSE(my_vulkan::is_device_suitable(device, c.with_surface, swapchain)) << c.name;
    }
    // The same gaps that reject a device with a surface are accepted without one.
    auto offscreen = base;
    offscreen.families.present_family.reset();
    offscreen.has_surface_formats = false;
    EXPECT_TRUE(my_vulkan::is_device_suitable(offscreen, false, swapchain));
}

TEST(DeviceChoice, PrefersGpusOverTheSoftwareDriverAndHonoursTheForcedName) {
    using my_vulkan::choose_physical_device;
    // Listed from least to most preferred type, so taking the first n devices makes the best
    // remaining one the expected answer.
    const std::vector devices = {
        suitable("llvmpipe (LLVM 15.0.6, 256 bits)", VK_PHYSICAL_DEVICE_TYPE_CPU),
        suitable("virtual", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU),
        suitable("integrated", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU),
        suitable("discrete", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU),
        suitable("second discrete", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU),
    };
    const auto first = [&](std::size_t count, std::optional<std::string> forced = std::nullopt) {
        return choose_physical_device(std::span(devices).first(count), false, {}, forced);
    };
    // Of the two discrete GPUs at 3 and 4 the earlier one wins. Shorter lists fall back to
    // integrated, then virtual, and the software driver is taken when it is alone.
    EXPECT_EQ(first(5), 3u);
    EXPECT_EQ(first(3), 2u);
    EXPECT_EQ(first(2), 1u);
    EXPECT_EQ(first(1), 0u);
    // The forced name is matched as part of the device name, ignoring case, and goes before the
    // ranking by type.
    EXPECT_EQ(first(5, "LLVMPIPE"), 0u);
    EXPECT_EQ(first(5, "discrete"), 3u);

    auto weak = devices;
    weak[3].sampler_anisotropy = false;
    // The unsuitable device at 3 is passed over, and the result still counts positions in the full
    // list.
    EXPECT_EQ(choose_physical_device(weak, false, {}, std::nullopt), 4u);

    // A forced name that matches nothing throws, although a usable device is in the list.
    try {
        choose_physical_device(std::span(devices).first(1), false, {}, "radeon");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed to find a suitable GPU!");
    }
    auto only = std::vector{devices[3]};
    only[0].sampler_anisotropy = false;
    EXPECT_THROW(choose_physical_device(only, false, {}, std::nullopt), std::runtime_error);
    try {
        // An empty list has its own message, which tells a missing driver apart from devices that
        // were rejected.
        choose_physical_device({}, false, {}, std::nullopt);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed to find GPUs with Vulkan support!");
    }
}

} // namespace
