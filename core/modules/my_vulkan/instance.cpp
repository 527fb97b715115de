#include "my_vulkan/instance.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "my_vulkan/results.hpp"

namespace my_vulkan {

namespace {

bool layers_available(const std::vector<const char*>& requested) {
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> available(count);
    vkEnumerateInstanceLayerProperties(&count, available.data());
    available.resize(count);
    return std::all_of(requested.begin(), requested.end(), [&](const char* name) {
        return std::any_of(available.begin(), available.end(), [&](const VkLayerProperties& layer) {
            return std::strcmp(layer.layerName, name) == 0;
        });
    });
}

} // namespace

instance_t::instance_t(const std::string& application_name, const std::vector<const char*>& extensions,
                       const std::vector<const char*>& layers, const void* next) {
    if (!layers.empty() && !layers_available(layers))
        throw std::runtime_error("validation layers requested, but not available!");
    // Every device enables the swap-chain extension, which needs the surface extension here.
    std::vector<const char*> names = extensions;
    if (std::none_of(names.begin(), names.end(),
                     [](const char* name) { return std::strcmp(name, VK_KHR_SURFACE_EXTENSION_NAME) == 0; }))
        names.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = application_name.c_str();
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    create.pNext = next;
    create.pApplicationInfo = &application;
    create.enabledExtensionCount = static_cast<uint32_t>(names.size());
    create.ppEnabledExtensionNames = names.data();
    create.enabledLayerCount = static_cast<uint32_t>(layers.size());
    create.ppEnabledLayerNames = layers.data();
    vk_require(vkCreateInstance(&create, nullptr, _instance.out()), "creating instance");
}

void instance_t::destroy(std::nullptr_t, VkInstance instance, const VkAllocationCallbacks* allocator) {
    vkDestroyInstance(instance, allocator);
}

} // namespace my_vulkan
