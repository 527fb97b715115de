#pragma once

// One instance with validation and synchronisation validation, a debug messenger that records
// every warning and error, and a device on the software driver. A test fails when anything was
// recorded while it ran.

#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "my_vulkan/device.hpp"
#include "my_vulkan/instance.hpp"
#include "my_vulkan/selection.hpp"

namespace vulkan_test {

inline constexpr const char* validation_layer = "VK_LAYER_KHRONOS_validation";
inline constexpr const char* software_device = "llvmpipe";

struct message_log_t {
    std::mutex mutex;
    std::vector<std::string> messages;

    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(messages, {});
    }
};

inline VKAPI_ATTR VkBool32 VKAPI_CALL record_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                     VkDebugUtilsMessageTypeFlagsEXT,
                                                     const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                     void* user) {
    auto& log = *static_cast<message_log_t*>(user);
    std::lock_guard lock(log.mutex);
    log.messages.emplace_back(data && data->pMessage ? data->pMessage : "(no text)");
    return VK_FALSE;
}

// The loader unloads the driver and the layer with each instance. Kept resident, what they leak
// at exit is still named by library, which the leak checker's suppressions need.
inline void keep_vulkan_libraries_loaded() {
    for (const char* library : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"})
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
}

// What a validated instance chains to its creation record: synchronisation validation and a
// messenger that records every warning and error into the log. Lives as long as the instance.
struct validation_chain_t {
    explicit validation_chain_t(message_log_t& log) {
        messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
        messenger.messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        messenger.pfnUserCallback = record_message;
        messenger.pUserData = &log;
        features.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
        features.pNext = &messenger;
        features.enabledValidationFeatureCount = 1;
        features.pEnabledValidationFeatures = &synchronisation;
    }
    validation_chain_t(const validation_chain_t&) = delete;
    validation_chain_t& operator=(const validation_chain_t&) = delete;

    // The messenger the chain describes, on that instance; destroyed with destroy_messenger.
    VkDebugUtilsMessengerEXT make_messenger(VkInstance instance) const {
        const auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        VkDebugUtilsMessengerEXT made = VK_NULL_HANDLE;
        if (create(instance, &messenger, nullptr, &made) != VK_SUCCESS)
            throw std::runtime_error("no debug messenger");
        return made;
    }
    static void destroy_messenger(VkInstance instance, VkDebugUtilsMessengerEXT made) {
        const auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        destroy(instance, made, nullptr);
    }

    VkDebugUtilsMessengerCreateInfoEXT messenger{};
    VkValidationFeatureEnableEXT synchronisation =
        VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
    VkValidationFeaturesEXT features{};
};

class validated_instance_t {
public:
    explicit validated_instance_t(std::vector<const char*> extensions = {}) {
        keep_vulkan_libraries_loaded();
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        instance = std::make_unique<my_vulkan::instance_t>(
            "korvane tests", extensions, std::vector<const char*>{validation_layer}, &_chain.features);
        _messenger = _chain.make_messenger(instance->get());
    }
    ~validated_instance_t() { validation_chain_t::destroy_messenger(instance->get(), _messenger); }

    VkPhysicalDevice software_physical_device(VkSurfaceKHR surface = VK_NULL_HANDLE) const {
        return my_vulkan::pick_physical_device(instance->get(), surface, {},
                                               my_vulkan::device_preference_t{software_device});
    }

    message_log_t log;
    std::unique_ptr<my_vulkan::instance_t> instance;

private:
    validation_chain_t _chain{log};
    VkDebugUtilsMessengerEXT _messenger = VK_NULL_HANDLE;
};

// A SPIR-V module the test binary's build compiled into its shaders/ folder.
inline std::vector<std::byte> test_shader(const std::string& name) {
    std::ifstream file(std::string(KORVANE_TEST_BINARY_DIR) + "/shaders/" + name + ".spv", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        throw std::runtime_error("no test shader " + name);
    std::vector<std::byte> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// Declared after the objects a test submits work with: waits for the device before they go.
struct idle_guard_t {
    my_vulkan::device_t& device;
    ~idle_guard_t() { device.wait_idle(); }
};

// Suites share one instance and one device, made for the first suite and dropped after the last.
class device_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        _instance = std::make_unique<validated_instance_t>();
        const auto physical = _instance->software_physical_device();
        _device =
            std::make_unique<my_vulkan::device_t>(physical, my_vulkan::find_queue_families(physical, nullptr),
                                                  std::vector<const char*>{}, std::vector<const char*>{});
    }
    // Objects still alive when the device goes are reported here, against the whole suite.
    static void TearDownTestSuite() {
        _device.reset();
        for (const auto& message : _instance->log.take())
            ADD_FAILURE() << "validation at device destruction: " << message;
        _instance.reset();
    }
    void TearDown() override {
        _device->wait_idle();
        for (const auto& message : _instance->log.take())
            ADD_FAILURE() << "validation: " << message;
    }

    static my_vulkan::device_t& device() { return *_device; }
    static validated_instance_t& validated() { return *_instance; }
    // What validation wrote so far, emptied; for tests that expect a message.
    static std::vector<std::string> take_messages() { return _instance->log.take(); }

    static inline std::unique_ptr<validated_instance_t> _instance;
    static inline std::unique_ptr<my_vulkan::device_t> _device;
};

} // namespace vulkan_test
