#include "Classes/VulkanView.hpp"

#include "Classes/VulkanGraphics.hpp"

#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "utils/log.hpp"

#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGMaterial>
#include <QSGMaterialShader>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QScreen>
// The scene's own textures over native images are RGBA8 in this Qt; ours are BGRA8.
#include <QtGui/private/qrhi_p.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

// The baked shaders are compiled into this library; a static library's resources are registered
// by a call, which also keeps them in every program that draws a view.
static void init_shader_resources() {
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(view_picture_shaders); });
}

namespace {

my_vulkan::device_t& process_device() {
    auto* graphics = VulkanGraphics::shared();
    if (!graphics)
        throw std::runtime_error("a Vulkan view needs the process's graphics started first");
    return graphics->device();
}

bool operator!=(VkExtent2D a, VkExtent2D b) {
    return a.width != b.width || a.height != b.height;
}

} // namespace

struct VulkanView::state_t {
    explicit state_t(my_vulkan::device_t& device) : device(device) {}

    using target_t = my_vulkan::helpers::offscreen_render_target_t;

    struct retired_t {
        std::shared_ptr<target_t> target;
        // Shown frames to wait until the scene no longer samples its images.
        std::size_t frames_left = 0;
    };

    my_vulkan::device_t& device;
    mutable std::mutex mutex;
    bool destroyed = false;
    // Taken over at the sync point.
    VkExtent2D wanted{0, 0};
    // Shared with the scene's node that shows it: the render thread may draw the node again
    // before the next sync, after the item has let go.
    std::shared_ptr<target_t> target;
    std::vector<retired_t> retired;
    // Bumped with every new set of images: the node's textures are made again.
    std::size_t generation = 0;
    std::atomic<float> left_margin{0};
    std::atomic<float> right_margin{0};
    std::optional<float> fixed_aspect_ratio;

    my_vulkan::helpers::render_scope_t begin(VkRect2D rect) {
        std::lock_guard lock(mutex);
        if (destroyed || wanted.width == 0 || wanted.height == 0)
            throw std::runtime_error("no frame: the view has no image to draw into");
        bool recreated = false;
        if (!target || target->extent() != wanted) {
            const VkExtent2D old_extent = target ? target->extent() : wanted;
            if (target) {
                // The drawing code drops what it made for the old images once told: our frames
                // that used them end first.
                target->wait_frames();
                retired.push_back({std::move(target), frames_in_flight + 1});
            }
            target = std::make_shared<target_t>(device, color_format, wanted, false, frames_in_flight);
            rect = scaled_rect(rect, old_extent, wanted);
            ++generation;
            recreated = true;
            korvane::log_message(boost::format("view images %ux%u depth:%zu") % wanted.width % wanted.height %
                                 frames_in_flight);
        }
        auto scope = target->begin(rect);
        // The scene sampled this image a few frames ago on the same queue: those reads come first.
        vkCmdPipelineBarrier(scope.scope.get(), VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                             VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 0,
                             nullptr);
        scope.recreated = scope.recreated || recreated;
        return scope;
    }

    void end(my_vulkan::helpers::render_target_t::wait_list_t waits,
             my_vulkan::helpers::render_target_t::signal_list_t signals) {
        // The submit takes the device's queue, which the showing window's render thread holds
        // through its sync, where it takes this state: the queue first here too.
        std::lock_guard queue(device.graphics_queue());
        std::lock_guard lock(mutex);
        if (!target)
            throw std::runtime_error("end without a begun frame");
        target->end(std::move(waits), std::move(signals));
    }

    VkRect2D rect() const {
        std::lock_guard lock(mutex);
        if (destroyed)
            return VkRect2D{{0, 0}, {0, 0}};
        const VkExtent2D extent = target ? target->extent() : wanted;
        return viewport_rect(extent, left_margin, right_margin);
    }
};

VulkanView::VulkanView(QQuickItem* parent) : VulkanView(process_device(), parent) {}

VulkanView::VulkanView(my_vulkan::device_t& device, QQuickItem* parent)
    : QQuickItem(parent), _device(device), _state(std::make_shared<state_t>(device)) {
    setFlag(ItemHasContents, true);
}

VulkanView::~VulkanView() {
    korvane::log_message(boost::format("vulkanview %p deallocating") % static_cast<const void*>(this));
    VulkanView::destroy();
}

my_vulkan::helpers::render_target_t VulkanView::render_target() {
    std::weak_ptr<state_t> weak = _state;
    my_vulkan::helpers::render_target_t target(
        [weak](VkRect2D rect) {
            const auto state = weak.lock();
            if (!state)
                throw std::runtime_error("no frame: the view is gone");
            return state->begin(rect);
        },
        [weak](my_vulkan::helpers::render_target_t::wait_list_t waits,
               my_vulkan::helpers::render_target_t::signal_list_t signals) {
            if (const auto state = weak.lock())
                state->end(std::move(waits), std::move(signals));
        },
        frames_in_flight, false,
        [weak] {
            const auto state = weak.lock();
            return state ? state->rect() : VkRect2D{{0, 0}, {0, 0}};
        },
        {1.0f, 1.0f});
    target.color_format = color_format;
    target.keep = [weak](my_vulkan::helpers::render_target_t::owners_t& owners) {
        if (const auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            if (state->target)
                state->target->keep(owners);
        }
    };
    target.wait_frames = [weak] {
        if (const auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            if (state->target)
                state->target->wait_frames();
        }
    };
    return target;
}

void VulkanView::setFixedAspectRatio(float ratio) {
    {
        std::lock_guard lock(_state->mutex);
        _state->fixed_aspect_ratio = ratio;
    }
    Q_EMIT renderingSizeChanged();
    update();
}

QSizeF VulkanView::covering_size(QSizeF backing, std::optional<float> ratio) {
    const double w = backing.width(), h = backing.height();
    if (!ratio || !(w > 0) || !(h > 0))
        return backing;
    if (w / h > double(*ratio))
        return {w, w / double(*ratio)};
    return {double(*ratio) * h, h};
}

VkRect2D VulkanView::viewport_rect(VkExtent2D extent, float left_margin, float right_margin) {
    const auto left = static_cast<int32_t>(left_margin * float(extent.width));
    const auto right = static_cast<int32_t>(right_margin * float(extent.width));
    const int32_t width = std::max<int32_t>(0, int32_t(extent.width) - (left + right));
    return VkRect2D{{left, 0}, {uint32_t(width), extent.height}};
}

VkRect2D VulkanView::scaled_rect(VkRect2D rect, VkExtent2D old_extent, VkExtent2D new_extent) {
    if (old_extent.width == 0 || old_extent.height == 0)
        return VkRect2D{{0, 0}, new_extent};
    const float sx = float(new_extent.width) / float(old_extent.width);
    const float sy = float(new_extent.height) / float(old_extent.height);
    return VkRect2D{{int32_t(float(rect.offset.x) * sx), int32_t(float(rect.offset.y) * sy)},
                    {uint32_t(float(rect.extent.width) * sx), uint32_t(float(rect.extent.height) * sy)}};
}

bool VulkanView::samples_one_to_one(QRectF source, QRectF shown) {
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-3; };
    const auto same = [](double a, double b) { return std::abs(a - b) < 1e-3; };
    return whole(source.x()) && whole(source.y()) && whole(source.width()) && whole(source.height()) &&
           whole(shown.x()) && whole(shown.y()) && same(source.width(), shown.width()) &&
           same(source.height(), shown.height());
}

QSizeF VulkanView::getBackingSize() const {
    qreal ratio = 1;
    if (window())
        ratio = window()->effectiveDevicePixelRatio();
    else if (const auto* screen = QGuiApplication::primaryScreen())
        ratio = screen->devicePixelRatio();
    return QSizeF(width() * ratio, height() * ratio);
}

QSizeF VulkanView::renderingSize() const {
    std::optional<float> ratio;
    {
        std::lock_guard lock(_state->mutex);
        ratio = _state->fixed_aspect_ratio;
    }
    return covering_size(getBackingSize(), ratio);
}

VkExtent2D VulkanView::imageExtent() const {
    std::lock_guard lock(_state->mutex);
    return _state->target ? _state->target->extent() : VkExtent2D{0, 0};
}

bool VulkanView::canBeginFrame() const {
    std::lock_guard lock(_state->mutex);
    return !_state->destroyed && _state->wanted.width > 0 && _state->wanted.height > 0;
}

void VulkanView::waitForIdle() {
    // Device-wide waits need every queue held.
    auto& queue = _device.graphics_queue();
    std::lock_guard lock(queue);
    _device.wait_idle();
}

void VulkanView::destroy() {
    std::shared_ptr<state_t::target_t> target;
    std::vector<state_t::retired_t> retired;
    {
        std::lock_guard lock(_state->mutex);
        if (_state->destroyed)
            return;
        korvane::log_message("vulkanview destroying");
        _state->destroyed = true;
        target = std::move(_state->target);
        retired = std::move(_state->retired);
    }
    if (target || !retired.empty())
        waitForIdle();
}

float VulkanView::left_margin() const {
    return _state->left_margin;
}

float VulkanView::right_margin() const {
    return _state->right_margin;
}

void VulkanView::set_left_margin(float margin) {
    _state->left_margin = margin;
    update();
}

void VulkanView::set_right_margin(float margin) {
    _state->right_margin = margin;
    update();
}

void VulkanView::requestFrame() {
    if (_frame_requested.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _frame_requested = false;
            update();
        },
        Qt::QueuedConnection);
}

void VulkanView::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
    QQuickItem::geometryChange(new_geometry, old_geometry);
    if (new_geometry.size() != old_geometry.size()) {
        Q_EMIT renderingSizeChanged();
        update();
    }
}

void VulkanView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange)
        return;
    QObject::disconnect(_frame_connection);
    if (value.window) {
        // Frames are paced by the window: each shown frame asks for the next one.
        _frame_connection = QObject::connect(value.window, &QQuickWindow::frameSwapped, this, [this] {
            if (wantsFrames())
                requestFrame();
        });
        Q_EMIT renderingSizeChanged();
        update();
    }
}

namespace {

// The scene's texture over one of the view's BGRA8 images, which it does not own.
class picture_texture_t : public QSGTexture {
public:
    // Null where the window's scene has no Vulkan rendering or does not take the image.
    static picture_texture_t* over(QQuickWindow* window, VkImage image, QSize size) {
        auto* rhi = window ? static_cast<QRhi*>(window->rendererInterface()->getResource(
                                 window, QSGRendererInterface::RhiResource))
                           : nullptr;
        if (!rhi || rhi->backend() != QRhi::Vulkan)
            return nullptr;
        std::unique_ptr<QRhiTexture> texture(rhi->newTexture(QRhiTexture::BGRA8, size, 1, {}));
        if (!texture->createFrom({quint64(image), int(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)}))
            return nullptr;
        return new picture_texture_t(std::move(texture), size);
    }
    qint64 comparisonKey() const override { return qint64(quintptr(_texture.get())); }
    QRhiTexture* rhiTexture() const override { return _texture.get(); }
    QSize textureSize() const override { return _size; }
    bool hasAlphaChannel() const override { return true; }
    bool hasMipmaps() const override { return false; }

private:
    picture_texture_t(std::unique_ptr<QRhiTexture> texture, QSize size)
        : _texture(std::move(texture)), _size(size) {}
    std::unique_ptr<QRhiTexture> _texture;
    QSize _size;
};

// The picture: at full opacity drawn without blending, so that its alpha (below 1 where the view
// blended overlays in) shows nothing beneath, also in a scene without a depth buffer, which
// blends every node (as on the software driver); below full opacity blended by that opacity.
class picture_material_t : public QSGMaterial {
public:
    class shader_t : public QSGMaterialShader {
    public:
        explicit shader_t(bool opaque) : _opaque(opaque) {
            init_shader_resources();
            setShaderFileName(VertexStage, QStringLiteral(":/korvane/shaders/view_picture.vert.qsb"));
            setShaderFileName(FragmentStage,
                              opaque ? QStringLiteral(":/korvane/shaders/view_picture.frag.qsb")
                                     : QStringLiteral(":/korvane/shaders/view_picture_faded.frag.qsb"));
            if (opaque)
                setFlag(UpdatesGraphicsPipelineState);
        }
        bool updateUniformData(RenderState& state, QSGMaterial*, QSGMaterial*) override {
            QByteArray* data = state.uniformData();
            bool changed = false;
            if (state.isMatrixDirty()) {
                const QMatrix4x4 matrix = state.combinedMatrix();
                std::memcpy(data->data(), matrix.constData(), 64);
                changed = true;
            }
            if (!_opaque && state.isOpacityDirty()) {
                const float opacity = state.opacity();
                std::memcpy(data->data() + 64, &opacity, sizeof(opacity));
                changed = true;
            }
            return changed;
        }
        // Also where the scene would blend it: nothing beneath is read, or shows through.
        bool updateGraphicsPipelineState(RenderState&, GraphicsPipelineState* pipeline, QSGMaterial*,
                                         QSGMaterial*) override {
            if (!pipeline->blendEnable)
                return false;
            pipeline->blendEnable = false;
            return true;
        }
        void updateSampledImage(RenderState& state, int, QSGTexture** texture, QSGMaterial* current,
                                QSGMaterial*) override {
            auto* material = static_cast<picture_material_t*>(current);
            if (!material->texture)
                return;
            material->texture->setFiltering(material->filtering);
            material->texture->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
            *texture = material->texture;
        }

    private:
        bool _opaque;
    };

    explicit picture_material_t(bool opaque) : opaque(opaque) {
        if (!opaque)
            setFlag(Blending);
    }
    QSGMaterialType* type() const override {
        static QSGMaterialType opaque_type, faded_type;
        return opaque ? &opaque_type : &faded_type;
    }
    QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override {
        return new shader_t(opaque);
    }
    int compare(const QSGMaterial* other) const override {
        const auto* that = static_cast<const picture_material_t*>(other);
        if (texture != that->texture)
            return std::less<const QSGTexture*>()(texture, that->texture) ? -1 : 1;
        return int(filtering) - int(that->filtering);
    }

    const bool opaque;
    QSGTexture* texture = nullptr;
    QSGTexture::Filtering filtering = QSGTexture::Linear;
};

// The node and the textures over the images it may show, one per image. It holds those images:
// the render thread draws it until the sync that removes it, which may come after the item was
// destroyed (frames of render-thread animations need no sync).
class view_node_t : public QSGGeometryNode {
public:
    explicit view_node_t(my_vulkan::device_t& device)
        : device(device), geometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 4), material(false),
          opaque_material(true) {
        geometry.setDrawingMode(QSGGeometry::DrawTriangleStrip);
        setGeometry(&geometry);
        // The scene takes the opaque one while the node's inherited opacity is 1.
        setMaterial(&material);
        setOpaqueMaterial(&opaque_material);
    }
    ~view_node_t() override {
        clear();
        // The frames that sampled the images end first; recursive, so inside a frame too.
        if (images)
            device.wait_idle();
    }
    void clear() {
        material.texture = nullptr;
        opaque_material.texture = nullptr;
        for (auto* texture : textures)
            delete texture;
        textures.clear();
    }
    // The part of the image at source (in its pixels) over rect, read through the filter.
    void show(QSGTexture* texture, const QRectF& rect, const QRectF& source, QSGTexture::Filtering filter) {
        if (texture != material.texture || filter != material.filtering) {
            for (auto* each : {&material, &opaque_material}) {
                each->texture = texture;
                each->filtering = filter;
            }
            markDirty(DirtyMaterial);
        }
        const QSizeF size = texture->textureSize();
        const QRectF normalised(source.x() / size.width(), source.y() / size.height(),
                                source.width() / size.width(), source.height() / size.height());
        if (rect != shown_rect || normalised != shown_source) {
            QSGGeometry::updateTexturedRectGeometry(&geometry, rect, normalised);
            shown_rect = rect;
            shown_source = normalised;
            markDirty(DirtyGeometry);
        }
    }
    my_vulkan::device_t& device;
    std::shared_ptr<my_vulkan::helpers::offscreen_render_target_t> images;
    std::vector<QSGTexture*> textures;
    std::size_t generation = 0;

private:
    QSGGeometry geometry;
    picture_material_t material;
    picture_material_t opaque_material;
    QRectF shown_rect;
    QRectF shown_source;
};

} // namespace

QSGNode* VulkanView::updatePaintNode(QSGNode* old_node, UpdatePaintNodeData*) {
    // The main thread is blocked: the item's size is consistent here.
    const QSizeF size = renderingSize();
    {
        std::lock_guard lock(_state->mutex);
        _state->wanted = VkExtent2D{uint32_t(std::max(0.0, std::floor(size.width()))),
                                    uint32_t(std::max(0.0, std::floor(size.height())))};
    }
    renderFrame();

    auto* node = static_cast<view_node_t*>(old_node);
    std::lock_guard lock(_state->mutex);
    for (auto& retired : _state->retired)
        --retired.frames_left;
    std::erase_if(_state->retired, [](const state_t::retired_t& r) { return r.frames_left == 0; });
    const auto shown = _state->target ? _state->target->last_ended() : std::nullopt;
    if (_state->destroyed || !shown || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node)
        node = new view_node_t(_device);
    const VkExtent2D extent = _state->target->extent();
    if (node->generation != _state->generation || node->textures.empty()) {
        node->clear();
        for (std::size_t i = 0; i < _state->target->depth(); ++i) {
            auto* texture = picture_texture_t::over(window(), _state->target->image(i),
                                                    QSize(int(extent.width), int(extent.height)));
            if (!texture) {
                korvane::log_message("vulkanview: the window's scene does not take the view's images");
                delete node;
                return nullptr;
            }
            node->textures.push_back(texture);
        }
        node->generation = _state->generation;
        node->images = _state->target;
    }
    // The images cover the item at the fixed ratio: what overhangs is cut off evenly.
    const QSizeF backing = getBackingSize();
    const double crop_w = std::min<double>(extent.width, backing.width());
    const double crop_h = std::min<double>(extent.height, backing.height());
    const QRectF source((extent.width - crop_w) / 2, (extent.height - crop_h) / 2, crop_w, crop_h);
    // Pixel for pixel, the nearest texel is what linear filtering gives too, and the software
    // driver samples it at a fraction of the cost: the window's frame over a 1080p picture.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QRectF in_window(mapToScene(QPointF(0, 0)) * ratio, mapToScene(QPointF(width(), height())) * ratio);
    node->show(node->textures.at(*shown), QRectF(0, 0, width(), height()), source,
               samples_one_to_one(source, in_window) ? QSGTexture::Nearest : QSGTexture::Linear);
    return node;
}

#include "moc_VulkanView.cpp"
