/*
 * Reduces each physical device to a plain record and picks one by filtering and ranking those
 * records. pick_physical_device lists the handles, describe_physical_device fills a record per
 * handle from the queue family, extension, surface and feature queries, and choose_physical_device
 * returns the index of the winner, which is then used on the handle list. A null surface switches
 * off the present family and swap chain requirements along the whole path.
 */
#include "my_vulkan/selection.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace my_vulkan {

// The linear search is enough for at most three entries. Graphics 2, present 0 and transfer 2
// collect as {2, 0} and come out sorted as {0, 2}.
std::vector<uint32_t> queue_family_indices_t::unique_indices() const {
    std::vector<uint32_t> indices;
    for (const auto& family : {graphics_family, present_family, transfer_family})
        if (family && std::find(indices.begin(), indices.end(), *family) == indices.end())
            indices.push_back(*family);
    std::sort(indices.begin(), indices.end());
    return indices;
}

// Vulkan does not accept the same family twice in a device's plain queue requests, so roles that
// share a family must collapse into one entry here.
std::vector<queue_request_t> queue_family_indices_t::request_one_each() const {
    std::vector<queue_request_t> requests;
    for (const auto index : unique_indices())
        requests.push_back({index, 1});
    return requests;
}

// Take family 0 with graphics and transfer, and family 1 with transfer alone. Without a surface
// the result is graphics 0, transfer 1, as the later family wins. With a surface that both can
// present to, family 0 fills all three roles, the scan stops, and transfer stays 0.
queue_family_indices_t find_queue_families(std::span<const VkQueueFamilyProperties> families,
                                           const std::optional<std::vector<bool>>& present_support) {
    queue_family_indices_t indices;
    for (uint32_t i = 0; i < families.size(); ++i) {
        const auto& family = families[i];
        if (family.queueCount > 0) {
            if (family.queueFlags & VK_QUEUE_GRAPHICS_BIT)
                indices.graphics_family = i;
            if (family.queueFlags & VK_QUEUE_TRANSFER_BIT)
                indices.transfer_family = i;
        }
        if (present_support) {
            // The size check makes a support list shorter than the family list count as "cannot
            // present" for the remaining families.
            if (family.queueCount > 0 && i < present_support->size() && (*present_support)[i])
                indices.present_family = i;
            if (indices.graphics_family && indices.present_family && indices.transfer_family)
                break;
        }
    }
    return indices;
}

namespace {

std::vector<VkQueueFamilyProperties> queue_families_of(VkPhysicalDevice device) {
    uint32_t count = 0;
    // The call with a null array reports the count; the second fills the array and writes back how
    // many entries it stored, which the resize then applies.
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
    families.resize(count);
    return families;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Lower ranks win in choose_physical_device, so changing these numbers changes which kind of
// device is preferred.
int kind_rank(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return 3;
    default:
        return 4;
    }
}

} // namespace

queue_family_indices_t find_queue_families(VkPhysicalDevice device, VkSurfaceKHR surface) {
    const auto families = queue_families_of(device);
    // Left disengaged without a surface, which differs from a list of false values: the overload
    // above then ignores presentation and scans to the end.
    std::optional<std::vector<bool>> present;
    if (surface != VK_NULL_HANDLE) {
        present.emplace(families.size(), false);
        for (uint32_t i = 0; i < families.size(); ++i) {
            VkBool32 supported = VK_FALSE;
            vkGetPhysicalDeviceSurfaceSupportKHR(device, i, surface, &supported);
            (*present)[i] = supported == VK_TRUE;
        }
    }
    return find_queue_families(families, present);
}

swap_chain_support_t query_swap_chain_support(VkPhysicalDevice device, VkSurfaceKHR surface) {
    swap_chain_support_t support;
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device, surface, &support.capabilities);
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device, surface, &count, nullptr);
    support.formats.resize(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device, surface, &count, support.formats.data());
    support.formats.resize(count);
    // The count is shared by both queries and now starts again for the present modes.
    count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device, surface, &count, nullptr);
    support.present_modes.resize(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device, surface, &count, support.present_modes.data());
    support.present_modes.resize(count);
    return support;
}

std::vector<VkExtensionProperties> get_device_exts(VkPhysicalDevice device) {
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data());
    extensions.resize(count);
    return extensions;
}

// The graphics and transfer families, the required extensions and anisotropic sampling are needed
// with or without a surface; the present family, formats and present modes matter only with one.
bool is_device_suitable(const physical_device_facts_t& device, bool with_surface,
                        std::span<const char* const> required_extensions) {
    const auto& families = device.families;
    if (!families.graphics_family || !families.transfer_family || (with_surface && !families.present_family))
        return false;
    for (const char* name : required_extensions)
        if (std::find(device.extensions.begin(), device.extensions.end(), name) == device.extensions.end())
            return false;
    if (with_surface && (!device.has_surface_formats || !device.has_present_modes))
        return false;
    return device.sampler_anisotropy;
}

std::size_t choose_physical_device(std::span<const physical_device_facts_t> devices, bool with_surface,
                                   std::span<const char* const> required_extensions,
                                   const std::optional<std::string>& forced_name) {
    if (devices.empty())
        throw std::runtime_error("failed to find GPUs with Vulkan support!");
    // Lowered once, ahead of the loop. An engaged but empty name is found at position 0 of any
    // device name and so filters nothing out.
    const auto forced = forced_name ? std::optional(lower(*forced_name)) : std::nullopt;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!is_device_suitable(devices[i], with_surface, required_extensions))
            continue;
        // The name narrows the suitable devices and does not override suitability: if the named
        // device fails the check above, the function throws rather than falling back to another.
        if (forced && lower(devices[i].name).find(*forced) == std::string::npos)
            continue;
        // The strict comparison keeps the earlier device on a tie. For integrated, discrete,
        // discrete the best index goes from 0 to 1 and stays at 1.
        if (!best || kind_rank(devices[i].type) < kind_rank(devices[*best].type))
            best = i;
    }
    if (!best)
        throw std::runtime_error("failed to find a suitable GPU!");
    return *best;
}

physical_device_facts_t describe_physical_device(VkPhysicalDevice device, VkSurfaceKHR surface) {
    physical_device_facts_t facts;
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(device, &properties);
    facts.name = properties.deviceName;
    facts.type = properties.deviceType;
    facts.families = find_queue_families(device, surface);
    for (const auto& extension : get_device_exts(device))
        facts.extensions.emplace_back(extension.extensionName);
    // Without a surface both flags keep their false defaults, which is_device_suitable does not
    // look at in that case.
    if (surface != VK_NULL_HANDLE) {
        const auto support = query_swap_chain_support(device, surface);
        facts.has_surface_formats = !support.formats.empty();
        facts.has_present_modes = !support.present_modes.empty();
    }
    VkPhysicalDeviceFeatures features{};
    vkGetPhysicalDeviceFeatures(device, &features);
    facts.sampler_anisotropy = features.samplerAnisotropy == VK_TRUE;
    return facts;
}

VkPhysicalDevice pick_physical_device(VkInstance instance, VkSurfaceKHR surface,
                                      std::span<const char* const> required_extensions,
                                      const device_preference_t& preference) {
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> handles(count);
    vkEnumeratePhysicalDevices(instance, &count, handles.data());
    handles.resize(count);
    std::vector<physical_device_facts_t> devices;
    devices.reserve(handles.size());
    // Records are appended in handle order, one per handle, so the index chosen from the records
    // is also valid for the handles.
    for (const auto handle : handles)
        devices.push_back(describe_physical_device(handle, surface));
    auto forced = preference.name;
    // An explicit preference, even an empty string, keeps the environment from being read. A
    // variable that is set but empty counts as unset.
    if (!forced)
        if (const char* from_environment = std::getenv(forced_device_variable);
            from_environment && *from_environment)
            forced = from_environment;
    // With no devices at all the choice throws before the handle list is indexed.
    return handles[choose_physical_device(devices, surface != VK_NULL_HANDLE, required_extensions, forced)];
}

} // namespace my_vulkan
