#pragma once

// Choosing a physical device and its queue families. The choices are pure functions over plain
// lists of what each device reports; the forms taking Vulkan handles gather those lists first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace my_vulkan {

struct queue_request_t {
    uint32_t family_index = 0;
    uint32_t queue_count = 0;
};

struct queue_family_indices_t {
    std::optional<uint32_t> graphics_family;
    std::optional<uint32_t> present_family;
    std::optional<uint32_t> transfer_family;

    // The distinct family indices that are set, ascending.
    std::vector<uint32_t> unique_indices() const;
    // One request of one queue per distinct family index, ascending.
    std::vector<queue_request_t> request_one_each() const;
};

// Families are visited in index order and a later family replaces an earlier one for each role.
// `present_support` is empty without a surface (the scan then never stops early); with one it
// holds each family's surface support and the scan stops once all three roles are known.
queue_family_indices_t find_queue_families(std::span<const VkQueueFamilyProperties> families,
                                           const std::optional<std::vector<bool>>& present_support);
queue_family_indices_t find_queue_families(VkPhysicalDevice device, VkSurfaceKHR surface);

struct swap_chain_support_t {
    VkSurfaceCapabilitiesKHR capabilities{};
    std::vector<VkSurfaceFormatKHR> formats;
    std::vector<VkPresentModeKHR> present_modes;
};

swap_chain_support_t query_swap_chain_support(VkPhysicalDevice device, VkSurfaceKHR surface);
std::vector<VkExtensionProperties> get_device_exts(VkPhysicalDevice device);

// What device choice looks at, per physical device.
struct physical_device_facts_t {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    queue_family_indices_t families;
    std::vector<std::string> extensions;
    bool has_surface_formats = false;
    bool has_present_modes = false;
    bool sampler_anisotropy = false;
};

// Forces one device by a case-insensitive part of its name. Without a name the environment
// variable KORVANE_VULKAN_DEVICE is read; without either the best suitable device wins.
struct device_preference_t {
    std::optional<std::string> name;
};

inline constexpr const char* forced_device_variable = "KORVANE_VULKAN_DEVICE";

bool is_device_suitable(const physical_device_facts_t& device, bool with_surface,
                        std::span<const char* const> required_extensions);

// Among the suitable devices: discrete, then integrated, then virtual, then CPU, then any other,
// and the first in enumeration order within a kind. Throws "failed to find GPUs with Vulkan
// support!" for an empty list and "failed to find a suitable GPU!" when none qualifies.
std::size_t choose_physical_device(std::span<const physical_device_facts_t> devices, bool with_surface,
                                   std::span<const char* const> required_extensions,
                                   const std::optional<std::string>& forced_name);

physical_device_facts_t describe_physical_device(VkPhysicalDevice device, VkSurfaceKHR surface);

VkPhysicalDevice pick_physical_device(VkInstance instance, VkSurfaceKHR surface,
                                      std::span<const char* const> required_extensions,
                                      const device_preference_t& preference = {});

} // namespace my_vulkan
