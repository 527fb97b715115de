#include "Classes/GLPlayerViewItem.hpp"

#include "Classes/PlayerViewUI.hpp"

#include "transforms/load_perspective.hpp"
#include "utils/log.hpp"
#include "videotools/scrubber/frames/render_context.hpp"

#include <boost/format.hpp>

#include <QQuickItem>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <variant>

namespace {

using transform_t = Coordinates::PlayerViewTransform;
using Coordinates::DisplayMode;

std::string vector_text(const glm::vec3& v) {
    return (boost::format("(%g, %g, %g)") % v.x % v.y % v.z).str();
}

} // namespace

GLPlayerViewItem::GLPlayerViewItem(GLPlayerView::config_t config, PlayerViewController::factory_t controllers,
                                   QQuickItem* parent)
    : VulkanView(parent), _config(std::move(config)), _controller_factory(std::move(controllers)),
      _texture_keepalive_buffer(VulkanView::getDepth() + 1) {
    setDefaults();
}

GLPlayerViewItem::~GLPlayerViewItem() {
    korvane::log_message(boost::format("GLPlayerView %p deallocating") % static_cast<const void*>(this));
    GLPlayerViewItem::destroy();
}

PlayerViewController::factory_t GLPlayerViewItem::gestureControllers() {
    return PlayerViewUI::factory();
}

GLPlayerView::factory_t GLPlayerViewItem::factory(QQuickItem* area,
                                                  PlayerViewController::factory_t controllers) {
    return [area, controllers](GLPlayerView::config_t config) {
        auto view = std::make_unique<GLPlayerViewItem>(std::move(config), controllers);
        if (area) {
            view->setParentItem(area);
            view->setSize(area->size());
            QObject::connect(area, &QQuickItem::widthChanged, view.get(),
                             [area, item = view.get()] { item->setWidth(area->width()); });
            QObject::connect(area, &QQuickItem::heightChanged, view.get(),
                             [area, item = view.get()] { item->setHeight(area->height()); });
        }
        return std::unique_ptr<GLPlayerView>(std::move(view));
    };
}

void GLPlayerViewItem::setDefaults() {
    auto options = std::make_unique<CameraViewOptions>();
    _current_options = options.get();
    _options.push_back(std::move(options));
    _drag_mode = 0;
}

CameraViewOptions& GLPlayerViewItem::options() {
    return *_current_options.load();
}

void GLPlayerViewItem::connect(const korvane::server_config_t& server, boost::asio::io_context* io_context) {
    if (const auto ui = getCppViewUI(); ui && io_context)
        ui->connect(*io_context, server);
}

void GLPlayerViewItem::disconnect() {
    if (const auto ui = getCppViewUI())
        ui->disconnect();
}

std::optional<korvane::schemas::view_t> GLPlayerViewItem::getCurrentView() const {
    std::lock_guard lock(_lock);
    return _current_view;
}

QString GLPlayerViewItem::current_view_id() const {
    std::lock_guard lock(_lock);
    return _current_view_id;
}

std::size_t GLPlayerViewItem::numStreams() const {
    std::lock_guard lock(_lock);
    return _num_streams.value_or(0);
}

std::optional<korvane::time_point_t> GLPlayerViewItem::getCurrentVideoTime() const {
    std::lock_guard lock(_lock);
    return _current_video_time;
}

double GLPlayerViewItem::lostTime() const {
    std::lock_guard lock(_lock);
    return _lost_time;
}

std::shared_ptr<korvane::view_t> GLPlayerViewItem::getCppView() const {
    return std::atomic_load(&_view);
}

std::shared_ptr<PlayerViewController> GLPlayerViewItem::getCppViewUI() const {
    return std::atomic_load(&_view_ui);
}

bool GLPlayerViewItem::hasView() const {
    std::lock_guard lock(_lock);
    return _current_view.has_value();
}

bool GLPlayerViewItem::hasColorCorrection() const {
    std::lock_guard lock(_lock);
    return _view && _has_valid_color_correction;
}

bool GLPlayerViewItem::hasFieldCalibration() const {
    const auto view = getCppView();
    return view && view->calibrated_view.transform().read(
                       [](const transform_t& t) { return t.has_field_calibration(); });
}

bool GLPlayerViewItem::isFadedOut() const {
    const auto view = getCppView();
    return view && view->drawing_options.read(
                       [](const korvane::view_drawing_options_t& o) { return o.scene_alpha == 0; });
}

bool GLPlayerViewItem::isBirdviewVisible() const {
    const auto ui = getCppViewUI();
    return ui && ui->is_birdview_visible();
}

std::optional<std::array<float, 3>> GLPlayerViewItem::getPTZ() const {
    const auto view = getCppView();
    if (!view)
        return std::nullopt;
    const glm::vec3 ptz = view->calibrated_view.transform().read(
        [&](const transform_t& t) { return view->calibrated_view.ptz(t); });
    return std::array<float, 3>{ptz.x, ptz.y, ptz.z};
}

void GLPlayerViewItem::prepareWithView(const korvane::schemas::view_t& view,
                                       std::optional<glm::vec2> court_size, korvane::field_type_t field_type,
                                       bool keep_shapes, std::optional<std::size_t> num_streams) {
    std::lock_guard lock(_lock);
    if (_current_view && _view) {
        const glm::vec3 position = _view->calibrated_view.transform().read([](const transform_t& t) {
            const auto& state = t.view_state();
            const glm::vec2 place = t.simulates_ptz() ? state.pan_tilt : state.surface_offset;
            return glm::vec3(place, state.scale);
        });
        korvane::log_message(boost::format("setting %s for view %s") % vector_text(position) %
                             _current_view->id);
        _view_positions[_current_view->id] = position;
    }
    _current_view = view;
    _current_view_id = QString::fromStdString(view.id);
    Q_EMIT current_view_idChanged();
    _field_type = field_type;
    waitForIdle();
    // The old core view goes with its targets: callers add theirs again.
    _capture_targets.clear();
    _render_target_reference.reset();

    std::optional<korvane::player_view_shapes_t> kept_shapes;
    std::any kept_annotations;
    if (_view) {
        // The old controller goes first, its drawings copied: what it drew into the old view
        // (the bird view's field drawing) must leave with that view, before its shapes do.
        if (auto old_ui = std::atomic_exchange(&_view_ui, std::shared_ptr<PlayerViewController>())) {
            if (keep_shapes)
                kept_annotations = old_ui->annotations();
            old_ui.reset();
        }
        if (keep_shapes)
            kept_shapes = _view->release_shapes();
    }
    if (!_shared_view_resources)
        _shared_view_resources =
            std::make_shared<korvane::view_backend_vulkan_t::shared_resource_t>(VulkanView::device());

    const korvane::vulkan::render_context_t context{{0, true, VulkanView::device()}, getColorFormat()};
    auto made = std::make_shared<korvane::view_t>(korvane::load_perspective(view, num_streams, {}, {}),
                                                  context, _shared_view_resources);
    std::atomic_store(&_view, made);
    setDefaults();
    if (kept_shapes)
        made->use_shapes(std::move(*kept_shapes));
    _render_target_reference = made->add_target(render_target());
    if (court_size)
        made->calibrated_view.transform()([&](transform_t& t) {
            t.set_field_size(korvane::coordinates::Field(court_size->x, court_size->y));
        });
    prepareTransform();
    made->drawing_options([&](korvane::view_drawing_options_t& o) {
        o.clip_top_cylindrical =
            !view.clipping || view.clipping->top_type == korvane::schemas::clipping_t::type_t::cylindrical;
        o.clip_bottom_cylindrical =
            !view.clipping || view.clipping->bottom_type == korvane::schemas::clipping_t::type_t::cylindrical;
        o.feather = view.raw_layout && view.raw_layout->rows ? 0.05f : 0.0f;
    });
    if (_controller_factory) {
        auto ui = _controller_factory(made, field_type);
        if (ui && kept_annotations.has_value())
            ui->set_annotations(std::move(kept_annotations));
        std::atomic_store(&_view_ui, std::move(ui));
    }
    _view_initialized = false;
    _current_frame.clear();
    _next_frame.clear();
    _lost_time = 0;
    _num_streams = num_streams;
}

void GLPlayerViewItem::prepareTransform() {
    if (!_view || !_render_target_reference)
        return;
    const VkRect2D rect = (*_render_target_reference)->rect();
    const auto& options = this->options();
    _view->calibrated_view.transform()([&](transform_t& t) {
        t.set_viewport(korvane::coordinates::Window(float(rect.offset.x), float(rect.offset.y)),
                       korvane::Size2D{rect.extent.width, rect.extent.height}, false);
        if (!t.has_field_calibration())
            t.set_display_mode(DisplayMode::lens_corrected);
        else if (options.showRawVideo)
            t.set_display_mode(DisplayMode::raw_video);
        else if (_config.distortion > 0) {
            t.set_display_mode(DisplayMode::simulated_ptz_lens);
            t.set_lens_strength(_config.distortion);
        } else
            t.set_display_mode(DisplayMode::simulated_ptz);

        if (!(_synced_size.width() * _synced_size.height() > 0))
            return;
        const glm::vec2 ui_scale(float(_synced_size.width() / _synced_backing.width()),
                                 float(_synced_size.height() / _synced_backing.height()));
        t.view_state().ui_scale = ui_scale;
        (*_render_target_reference)->scale = ui_scale;

        if (!_view_initialized) {
            // The PTZ reference the initial PTZ is relative to comes from this viewport, not from
            // the one the view was made with (none yet while the item had no size).
            _view->calibrated_view.update_view_defaults(t);
            const auto id = _current_view ? _current_view->id : std::string();
            if (const auto found = _view_positions.find(id); found != _view_positions.end()) {
                korvane::log_message(boost::format("getting %s for view %s") % vector_text(found->second) %
                                     id);
                auto& state = t.view_state();
                state.scale = found->second.z;
                if (t.simulates_ptz())
                    state.pan_tilt = glm::vec2(found->second);
                else
                    state.surface_offset = glm::vec2(found->second);
            } else
                t.default_view(false);
            const auto& ptz = _config.initial_ptz;
            _view->calibrated_view.set_ptz(t, glm::vec3(ptz[0], ptz[1], ptz[2]), true);
            if (_show_overview_on_initialization) {
                t.default_view(false);
                _show_overview_on_initialization = false;
            }
        }
        if (!_config.allow_gestures)
            t.default_view(false);
        _view->calibrated_view.update_view_defaults(t);
        _view_initialized = true;
    });
}

void GLPlayerViewItem::suspend() {
    _suspended = true;
    std::lock_guard lock(_lock);
    _last_display_time.reset();
}

void GLPlayerViewItem::resume() {
    _suspended = false;
    requestFrame();
}

void GLPlayerViewItem::showOverview() {
    std::lock_guard lock(_lock);
    if (_view && _view_initialized)
        _view->calibrated_view.transform()([](transform_t& t) { t.default_view(false); });
    else
        _show_overview_on_initialization = true;
}

void GLPlayerViewItem::addTarget(const my_vulkan::helpers::render_target_t& target) {
    std::lock_guard lock(_lock);
    const bool known = std::any_of(_capture_targets.begin(), _capture_targets.end(),
                                   [&](const auto& entry) { return entry.first.same_target(target); });
    if (!_view || known) {
        korvane::log_message("not actually adding capture target to gl player view");
        return;
    }
    korvane::log_message("actually adding capture target to gl player view");
    _capture_targets.emplace_back(target, _view->add_target(target));
}

void GLPlayerViewItem::removeTarget(const my_vulkan::helpers::render_target_t& target) {
    std::lock_guard lock(_lock);
    const auto found = std::find_if(_capture_targets.begin(), _capture_targets.end(),
                                    [&](const auto& entry) { return entry.first.same_target(target); });
    if (!_view || found == _capture_targets.end())
        return;
    _view->remove_target(found->second);
    _capture_targets.erase(found);
}

bool GLPlayerViewItem::consumeVideo(
    const NewScrubber::frames_type& frames, korvane::time_point_t time,
    const std::optional<korvane::schemas::color_calibration_t>& color_calibration) {
    std::lock_guard lock(_lock);
    if (_next_frame.size() != frames.size())
        _next_frame.assign(frames.size(), nullptr);
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (const auto* frame = std::get_if<frame_ptr_t>(&frames[i]))
            _next_frame[i] = *frame;
    if (_next_frame.empty() ||
        std::any_of(_next_frame.begin(), _next_frame.end(), [](const auto& f) { return !f; }))
        return false;
    _current_frame = std::move(_next_frame);
    _next_frame.clear();
    _current_video_time = time;
    if (const auto ui = getCppViewUI())
        ui->notify_playhead(time);
    _has_valid_color_correction = color_calibration.has_value();
    if (color_calibration && _view)
        _view->set_color_calibration(*color_calibration);
    return true;
}

void GLPlayerViewItem::processTrackingDataFrame(const std::shared_ptr<TrackingDataFrame>& frame,
                                                const std::vector<TrackedItem>& valid_items_to_follow) {
    std::lock_guard lock(_lock);
    if (!_view)
        return;
    korvane::view_interface_t::tracked_items_t items;
    if (frame)
        for (const auto& item : frame->itemsInSelectedTracksForPlayers()) {
            if (!item.has_valid_position())
                continue;
            korvane::tracked_item_render_info_t info;
            info.position = korvane::coordinates::Field(item.position().x, item.position().y);
            info.primary_color = {item.primary_color().r, item.primary_color().g, item.primary_color().b};
            info.secondary_color = {item.secondary_color().r, item.secondary_color().g,
                                    item.secondary_color().b};
            info.label = item.label();
            for (const auto& point : item.history())
                info.history.emplace_back(point.x, point.y);
            info.is_ball = item.is_ball();
            info.distance = item.distance();
            info.speed = item.speed();
            info.is_pass_option = item.is_pass_option();
            info.has_possession = item.has_possession();
            items.emplace(item.ID(), std::move(info));
        }
    _view->set_tracked_items(std::move(items));

    const auto ui = getCppViewUI();
    if (!ui || ui->is_following_gyro())
        return;
    if (valid_items_to_follow.empty()) {
        ui->stop_following();
        return;
    }
    const TrackedItem& first = valid_items_to_follow.front();
    const bool zoom = options().autoFollowZoom;
    if (first.is_joystick()) {
        if (std::isnan(first.position().x) || std::isnan(first.position().y))
            ui->follow_ptz(std::nullopt, true, 1.0f);
        else
            ui->follow_ptz(first.position(), zoom, 1.0f);
    } else if (first.is_virtual_director())
        ui->follow_ptz(first.position(), zoom, 1.0f);
    else {
        glm::vec2 sum(0.0f);
        for (const auto& item : valid_items_to_follow)
            sum += glm::vec2(item.position());
        const glm::vec2 mean = sum / float(valid_items_to_follow.size());
        ui->follow_item(korvane::coordinates::Field(mean.x, mean.y));
    }
}

void GLPlayerViewItem::renderFrame() {
    {
        std::lock_guard lock(_lock);
        _synced_size = size();
        _synced_backing = getBackingSize();
    }
    if (!wantsFrames())
        return;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    renderWithTimestamp(now);
}

void GLPlayerViewItem::renderWithTimestamp(double timestamp) {
    std::lock_guard lock(_lock);
    if (_destroyed)
        return;
    double step = 0;
    if (!_last_display_time)
        _last_display_time = timestamp;
    else if (timestamp > *_last_display_time) {
        step = timestamp - *_last_display_time;
        _last_display_time = timestamp;
    }
    auto* delegate = _config.renderer_delegate;
    const bool draw_now = delegate && delegate->prepareRendering(timestamp, step);
    const double total = step + _lost_time;
    if (draw_now) {
        advanceAnimation(float(std::min(total, max_animation_step)));
        _lost_time = 0;
        draw();
    } else
        _lost_time = total;
}

void GLPlayerViewItem::advanceAnimation(float dt) {
    // Pan, tilt and zoom velocities come with the view's input; until then the view holds still.
    if (const auto ui = getCppViewUI())
        ui->advance_animation(dt);
}

bool GLPlayerViewItem::hasFrame() const {
    std::lock_guard lock(_lock);
    if (!_view || _current_frame.empty())
        return false;
    const std::size_t cameras =
        _view->calibrated_view.transform().read([](const transform_t& t) { return t.camera_count(); });
    return _current_frame.size() == cameras && std::all_of(_current_frame.begin(), _current_frame.end(),
                                                           [](const auto& f) { return f != nullptr; });
}

void GLPlayerViewItem::draw() {
    if (!hasFrame())
        return;
    prepareTransform();
    _texture_keepalive_buffer.push_back(_current_frame);
    std::vector<korvane::view_t::texture_reference_t> textures;
    textures.reserve(_current_frame.size());
    for (const auto& frame : _current_frame)
        textures.push_back(frame->texture());
    _view->set_textures(std::move(textures));
    const auto& o = options();
    _view->drawing_options([&](korvane::view_drawing_options_t& d) {
        d.enable_color_correction = o.enableColorCorrection;
        d.enable_crossfade = o.enableCrossfade;
        d.show_all_player_markers = o.showAllPlayerMarkers;
        d.show_all_player_labels = o.showAllPlayerLabels;
        d.show_motion_trails = o.showMotionTrails;
        d.show_fatigue = o.showFatigue;
        d.show_soccer_lines = o.showSoccerLines;
        d.motion_blur = o.motionBlur;
        d.smooth = o.smooth;
        d.constrain_view = o.constrainView;
        d.auto_follow_overruled = o.autoFollowOverruled;
        d.field_type = _field_type;
        d.show_initials_in_labels = o.showInitialsInLabels;
        d.no_clip = o.noClip;
    });
    // A zero-sized or destroyed item has no image: its target sits this frame out.
    if (_render_target_reference)
        (*_render_target_reference)->enabled = canBeginFrame();
    try {
        _view->draw(false);
    } catch (const std::exception& e) {
        korvane::log_message(boost::format("player view draw failed: %s") % e.what());
    }
    if (const auto ui = getCppViewUI())
        ui->notify_draw();
}

void GLPlayerViewItem::destroy() {
    if (_destroyed.exchange(true))
        return;
    korvane::log_message("GLPlayerView destroying");
    {
        std::lock_guard lock(_lock);
        _texture_keepalive_buffer.clear();
        std::atomic_store(&_view_ui, std::shared_ptr<PlayerViewController>());
        if (_view && _render_target_reference)
            _view->remove_target(*_render_target_reference);
        _render_target_reference.reset();
        _capture_targets.clear();
        std::atomic_store(&_view, std::shared_ptr<korvane::view_t>());
        _current_frame.clear();
        _next_frame.clear();
        _shared_view_resources.reset();
    }
    VulkanView::destroy();
}
