#include "Classes/VulkanGraphics.hpp"

#include "my_vulkan/selection.hpp"
#include "utils/log.hpp"

#include <QQuickGraphicsDevice>
#include <QQuickWindow>
#include <QVulkanInstance>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

std::mutex start_mutex;
std::unique_ptr<VulkanGraphics> graphics;

// The windowing systems' surface extensions that the loader offers.
std::vector<const char*> surface_extensions() {
    static const char* const wanted[] = {"VK_KHR_xcb_surface", "VK_KHR_xlib_surface",
                                         "VK_KHR_wayland_surface"};
    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> offered(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, offered.data());
    std::vector<const char*> found;
    for (const char* name : wanted)
        if (std::any_of(offered.begin(), offered.end(), [&](const VkExtensionProperties& p) {
                return std::strcmp(p.extensionName, name) == 0;
            }))
            found.push_back(name);
    return found;
}

} // namespace

VulkanGraphics& VulkanGraphics::start(config_t config) {
    std::lock_guard lock(start_mutex);
    if (!graphics)
        graphics.reset(new VulkanGraphics(std::move(config)));
    return *graphics;
}

VulkanGraphics& VulkanGraphics::start() {
    return start(config_t{});
}

VulkanGraphics* VulkanGraphics::shared() {
    std::lock_guard lock(start_mutex);
    return graphics.get();
}

void VulkanGraphics::stop() {
    std::unique_ptr<VulkanGraphics> gone;
    {
        std::lock_guard lock(start_mutex);
        gone = std::move(graphics);
    }
}

VulkanGraphics::VulkanGraphics(config_t config) {
    auto extensions = surface_extensions();
    extensions.insert(extensions.end(), config.instance_extensions.begin(), config.instance_extensions.end());
    _instance =
        std::make_unique<my_vulkan::instance_t>("korvane", extensions, config.layers, config.instance_next);
    const VkPhysicalDevice physical = my_vulkan::pick_physical_device(
        _instance->get(), VK_NULL_HANDLE, {}, my_vulkan::device_preference_t{config.device_name});
    // On the software driver the scene's depth buffer costs a clear and a depth test at every
    // pixel of every window's frame, and saves nothing there: without it the scene draws back to
    // front. Windows read this when their scene graph starts.
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physical, &properties);
    if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU &&
        !qEnvironmentVariableIsSet("QSG_NO_DEPTH_BUFFER"))
        qputenv("QSG_NO_DEPTH_BUFFER", "1");
    _device =
        std::make_unique<my_vulkan::device_t>(physical, my_vulkan::find_queue_families(physical, nullptr),
                                              std::vector<const char*>{}, std::vector<const char*>{});
    _qt_instance = std::make_unique<QVulkanInstance>();
    _qt_instance->setVkInstance(_instance->get());
    if (!_qt_instance->create())
        throw std::runtime_error("the toolkit does not take the Vulkan instance");
    korvane::log_message("vulkan graphics started");
}

VulkanGraphics::~VulkanGraphics() {
    if (_device)
        _device->wait_idle();
    _qt_instance.reset();
    _device.reset();
    _instance.reset();
}

void VulkanGraphics::adopt(QQuickWindow& window) {
    window.setVulkanInstance(_qt_instance.get());
    auto& queue = _device->graphics_queue();
    // The toolkit's frame takes the first queue of the graphics family, which is ours.
    window.setGraphicsDevice(QQuickGraphicsDevice::fromDeviceObjects(
        _device->physical_device(), _device->get(), int(queue.family_index()), 0));
    // The toolkit makes the window's first swap chain after its scene graph starts and before its
    // first frame, and waits for the whole device there: the render thread holds the queue from the
    // start on and lets go at the end of that frame, or when the scene graph stops without one.
    // All of these run on the window's render thread.
    auto held_from_start = std::make_shared<bool>(false);
    QObject::connect(
        &window, &QQuickWindow::sceneGraphInitialized, &window,
        [&queue, held_from_start] {
            if (!*held_from_start) {
                queue.lock();
                *held_from_start = true;
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::beforeFrameBegin, &window,
        [&queue, held_from_start] {
            if (*held_from_start)
                *held_from_start = false;
            else
                queue.lock();
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::afterFrameEnd, &window, [&queue] { queue.unlock(); }, Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::sceneGraphAboutToStop, &window,
        [&queue, held_from_start] {
            if (*held_from_start) {
                *held_from_start = false;
                queue.unlock();
            }
        },
        Qt::DirectConnection);
}
