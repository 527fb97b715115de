#pragma once

// The item a player's picture is shown in. Renderers draw into images of its own (BGRA8, one
// per frame in flight) at its rendering size; a texture node shows the newest finished one,
// cropped to the item, so that the scene's other items blend over the picture.
//
// Threads: properties and margins are set on the main thread. The item's size and pixel ratio
// reach the render thread only at the scene graph's sync point (updatePaintNode, main thread
// blocked), where renderFrame runs too; a size change recreates the images at the next begin of
// the render target. The render target's callbacks hold the item's drawing state, not the item,
// so a target that outlives the item answers an empty rectangle and begins no frame.

#include "Classes/IVulkanRenderTarget.hpp"

#include "my_vulkan/device.hpp"
#include "my_vulkan/helpers/render_target.hpp"

#include <QQuickItem>
#include <QRectF>
#include <QSizeF>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

#include <vulkan/vulkan.h>

class VulkanView : public QQuickItem, public IVulkanRenderTarget {
    Q_OBJECT
    Q_PROPERTY(QSizeF renderingSize READ renderingSize NOTIFY renderingSizeChanged)
    Q_PROPERTY(float left_margin READ left_margin WRITE set_left_margin)
    Q_PROPERTY(float right_margin READ right_margin WRITE set_right_margin)

public:
    static constexpr std::size_t frames_in_flight = 3;

    // On the device of the process's graphics (VulkanGraphics).
    explicit VulkanView(QQuickItem* parent = nullptr);
    VulkanView(my_vulkan::device_t& device, QQuickItem* parent = nullptr);
    ~VulkanView() override;

    // Its own images as a target whose size follows the item's.
    my_vulkan::helpers::render_target_t render_target() override;

    // Width over height; engaged for the life of the view.
    void setFixedAspectRatio(float ratio);
    // The images' size: the backing size, at the fixed ratio where one is set.
    QSizeF renderingSize() const;
    // Item size times the window's pixel ratio (the primary screen's without a window).
    QSizeF getBackingSize() const;
    // The window's own format: on the software driver the scene copies a picture of it that lands
    // on the window's pixels one to one at a fraction of the cost of sampling it.
    static constexpr VkFormat color_format = VK_FORMAT_B8G8R8A8_UNORM;
    VkFormat getColorFormat() const { return color_format; }
    std::size_t getDepth() const { return frames_in_flight; }
    my_vulkan::device_t& device() const { return _device; }
    void waitForIdle();
    // Releases the images (once the scene no longer shows them); later begins answer no frame. A
    // second call does nothing.
    virtual void destroy();

    float left_margin() const;
    float right_margin() const;
    void set_left_margin(float margin);
    void set_right_margin(float margin);

    // The drawable covering a backing size at the ratio; a zero side or no ratio leaves it.
    static QSizeF covering_size(QSizeF backing, std::optional<float> ratio);
    // The viewport within an extent the margins (fractions of its width) leave.
    static VkRect2D viewport_rect(VkExtent2D extent, float left_margin, float right_margin);
    // Whether the image's source rectangle lands on the window's pixels one to one (`shown` in
    // device pixels of the window, from the item's top left to its bottom right corner): whole
    // pixels at the same size, neither scaled nor turned.
    static bool samples_one_to_one(QRectF source, QRectF shown);
    // A rectangle asked for on the old extent, moved onto the new one.
    static VkRect2D scaled_rect(VkRect2D rect, VkExtent2D old_extent, VkExtent2D new_extent);

    // What the images were last made at, on the render thread; zero before the first frame.
    VkExtent2D imageExtent() const;
    // Whether a frame can begin now: not destroyed and a size above zero at the last sync.
    bool canBeginFrame() const;

Q_SIGNALS:
    void renderingSizeChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;
    // At the sync point, after the size was taken over and before the node shows the newest
    // image: where a renderer draws its frame.
    virtual void renderFrame() {}
    // Whether to ask for another frame once one has been shown.
    virtual bool wantsFrames() const { return false; }
    // Asks the window for a frame (any thread).
    void requestFrame();

private:
    struct state_t;

    my_vulkan::device_t& _device;
    std::shared_ptr<state_t> _state;
    std::atomic<bool> _frame_requested{false};
    QMetaObject::Connection _frame_connection;
};
