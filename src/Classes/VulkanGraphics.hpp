#pragma once

// The process's one Vulkan instance and device. Every window adopts them (the toolkit renders
// with our instance and device instead of making its own), so pictures, decoders, mirrors and
// capture targets all live on one device. Made on the main thread before the first window.
//
// Submissions: the device may have a single queue (the software driver has), shared with the
// toolkit's renderers. Every submitter of ours takes the queue's lock; each window holds it from
// the beginning of its frame to the end of it (see adopt), so the toolkit's own submissions and
// presentations are serialised with ours.

#include "my_vulkan/device.hpp"
#include "my_vulkan/instance.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QQuickWindow;
class QVulkanInstance;

class VulkanGraphics {
public:
    struct config_t {
        // Besides the surface extensions the windowing system needs.
        std::vector<const char*> instance_extensions;
        std::vector<const char*> layers;
        // Chained to the instance's creation record (validation settings).
        const void* instance_next = nullptr;
        // A part of the device's name; none: KORVANE_VULKAN_DEVICE, else the best device.
        std::optional<std::string> device_name;
    };

    // The first call makes them; later calls answer the same object whatever they pass.
    static VulkanGraphics& start(config_t config);
    static VulkanGraphics& start();
    // None before start and after stop.
    static VulkanGraphics* shared();
    // Drops them; every window and view that used them is gone before.
    static void stop();

    ~VulkanGraphics();
    VulkanGraphics(const VulkanGraphics&) = delete;
    VulkanGraphics& operator=(const VulkanGraphics&) = delete;

    my_vulkan::instance_t& instance() { return *_instance; }
    my_vulkan::device_t& device() { return *_device; }
    QVulkanInstance& qt_instance() { return *_qt_instance; }

    // Before the window is first shown: it renders with our instance and device, and holds the
    // queue's lock for each of its frames.
    void adopt(QQuickWindow& window);

private:
    explicit VulkanGraphics(config_t config);

    std::unique_ptr<my_vulkan::instance_t> _instance;
    std::unique_ptr<my_vulkan::device_t> _device;
    std::unique_ptr<QVulkanInstance> _qt_instance;
};
