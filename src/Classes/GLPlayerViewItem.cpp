/*
 * Shows a recording view in a Qt Quick item and turns mouse, wheel, pinch and key input into
 * gestures on it. prepareWithView builds the core view and its controller, and gestures have no
 * effect until that has happened. A refresh then runs from renderFrame through renderWithTimestamp
 * to the renderer delegate and, when that agrees, to advanceAnimation and draw. Pictures come in
 * through consumeLiveVideo, and draw needs a complete set of them. _lock guards the frames,
 * targets and prepared view, while the core view and controller are also swapped atomically, so
 * getters can hold them without the lock.
 */
#include "Classes/GLPlayerViewItem.hpp"

#include "Classes/PlayerViewOverlays.hpp"
#include "Classes/PlayerViewUI.hpp"
#include "Classes/ShapeColors.hpp"

#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"
#include "renderer/player_view_ui.hpp"
#include "renderer/shapes/label.hpp"
#include "renderer/shapes/text_data.hpp"
#include "transforms/load_perspective.hpp"
#include "utils/log.hpp"
#include "videotools/scrubber/frames/render_context.hpp"

#include <boost/format.hpp>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QQuickItem>
#include <QStyleHints>
#include <QWheelEvent>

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

korvane::coordinates::user_interface ui_point(QPointF p) {
    return {float(p.x()), float(p.y())};
}

// How far back the pan's velocity looks.
constexpr auto velocity_window = std::chrono::milliseconds(100);

} // namespace

const QString GLPlayerViewItem::zoom_step_gain_key = QStringLiteral("joystick_zoom_step_gain");
const QString GLPlayerViewItem::tap_event_notification = QStringLiteral("tapEventInPlayerView");

// The keep-alive buffer is a ring of getDepth() + 1 picture sets: once it is full, each draw
// pushes the oldest set out. The connections made here use this item as their context, so they end
// with it.
GLPlayerViewItem::GLPlayerViewItem(GLPlayerView::config_t config, PlayerViewController::factory_t controllers,
                                   QQuickItem* parent)
    : VulkanView(parent), _config(std::move(config)), _controller_factory(std::move(controllers)),
      _texture_keepalive_buffer(VulkanView::getDepth() + 1),
      _sensitivities(std::make_shared<const PTZMovement::sensitivities_t>()),
      _joystick(std::make_unique<JoystickController>()) {
    setDefaults();
    fetchSensitivityValues();
    // Any settings change rereads the sensitivities and the zoom gain, so new values apply without
    // building the view again.
    QObject::connect(platform::settings_store_t::shared().get(), &platform::settings_store_t::changed, this,
                     [this] { fetchSensitivityValues(); });
    _click_timer.setSingleShot(true);
    // Runs when no second click came in time. The exchange empties the pending click before the
    // tap is delivered, so one click can't be delivered twice.
    QObject::connect(&_click_timer, &QTimer::timeout, this, [this] {
        if (const auto p = std::exchange(_pending_click, std::nullopt))
            tap(*p);
    });
    _long_press_timer.setSingleShot(true);
    // A press that has already become a pan is no long press. The mark left in the press tells the
    // move and release handlers to report its end.
    QObject::connect(&_long_press_timer, &QTimer::timeout, this, [this] {
        if (_press && !_press->panning) {
            _press->long_pressed = true;
            longPress();
        }
    });
    if (_config.allow_gestures)
        setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
}

// The qualified call names this class's destroy, which is also what a virtual call would reach
// from a destructor. When the owner has destroyed the view already, it returns at once.
GLPlayerViewItem::~GLPlayerViewItem() {
    korvane::log_message(boost::format("GLPlayerView %p deallocating") % static_cast<const void*>(this));
    GLPlayerViewItem::destroy();
}

PlayerViewController::factory_t GLPlayerViewItem::gestureControllers() {
    return PlayerViewUI::factory();
}

// The factory keeps a plain pointer to the area, so the area must outlive it. The area becomes
// only the visual parent: the returned unique_ptr still owns the item. Both size connections have
// the item as context, so they are gone before their captured item pointer could dangle.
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
            // The arrow and zoom keys reach the view without a click first.
            view->setFocus(true);
        }
        return std::unique_ptr<GLPlayerView>(std::move(view));
    };
}

// Each call appends a fresh options object and moves the current pointer to it. Earlier objects
// stay in _options, so a reference somebody got from options() before a new preparation remains
// valid, though it no longer steers the view. Drag mode goes back to 0, which is panning, and held
// arrows and Shift are forgotten.
void GLPlayerViewItem::setDefaults() {
    auto options = std::make_unique<CameraViewOptions>();
    _current_options = options.get();
    _options.push_back(std::move(options));
    _drag_mode = 0;
    _fps_averager._tau = PlayerViewOverlays::fps_time_constant;
    _key_flags &= ~unsigned(key_shift | key_down | key_up | key_right | key_left);
}

CameraViewOptions& GLPlayerViewItem::options() {
    return *_current_options.load();
}

// Reaches only the controller that exists at this moment, so it has to follow prepareWithView. A
// later preparation makes another controller, which this call has not connected.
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

// The caller gets an owner of its own: the view stays alive while it is used, even if
// prepareWithView or destroy replaces the member meanwhile. Several calls in a row may therefore
// see different views, so take it once and keep it.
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

// The flag follows the last complete picture set, so it turns false again when a set arrives
// without a calibration.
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

// Holds the lock from start to end, so no refresh draws a half-built view. The order matters: save
// the old position, let the device finish, take the old controller and shapes off the old view,
// then build the new view, give it its target and transform, and only then make the controller
// that works on it.
void GLPlayerViewItem::prepareWithView(const korvane::schemas::view_t& view,
                                       std::optional<glm::vec2> court_size, korvane::field_type_t field_type,
                                       bool keep_shapes, std::optional<std::size_t> num_streams) {
    std::lock_guard lock(_lock);
    // Remembers where the outgoing view was looking, under its own id, so that coming back to it
    // restores the place. The x and y are pan and tilt in the simulated PTZ modes and the surface
    // offset in the others; z is the scale.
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
    // The device may still be reading the old view's resources, which are let go below, so this
    // wait has to come first.
    waitForIdle();
    // The old core view goes with its targets: callers add theirs again.
    _capture_targets.clear();
    _render_target_reference.reset();

    // The user's drawings travel in two parts: the shapes move from the old view to the new one,
    // while the controller's own record of them passes as an opaque value from the old controller
    // to the new. Both parts are kept or dropped together, according to keep_shapes.
    std::optional<korvane::player_view_shapes_t> kept_shapes;
    std::any kept_annotations;
    if (_view && !_annotations.empty())
        // The view's own overlays stay behind, even with the user's shapes kept.
        _view->shapes().erase(std::exchange(_annotations, {}));
    _annotations.clear();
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
    // Made at the first preparation and handed to every later view, so switching views doesn't
    // build these resources again. destroy gives up the item's share.
    if (!_shared_view_resources)
        _shared_view_resources =
            std::make_shared<korvane::view_backend_vulkan_t::shared_resource_t>(VulkanView::device());

    const korvane::vulkan::render_context_t context{{0, true, VulkanView::device()}, getColorFormat()};
    auto made = std::make_shared<korvane::view_t>(korvane::load_perspective(view, num_streams, {}, {}),
                                                  context, _shared_view_resources);
    // Stored before the steps below because prepareTransform and options work on the members, not
    // on the local pointer.
    std::atomic_store(&_view, made);
    setDefaults();
    if (kept_shapes)
        made->use_shapes(std::move(*kept_shapes));
    // prepareTransform returns at once without this reference, so the target has to be added
    // before it is called. The reference is also what destroy needs to take the target off again.
    _render_target_reference = made->add_target(render_target());
    if (court_size)
        made->calibrated_view.transform()([&](transform_t& t) {
            t.set_field_size(korvane::coordinates::Field(court_size->x, court_size->y));
        });
    prepareTransform();
    // A view without clipping data counts as cylindrical at both edges. Feathering is 0.05 only
    // when a raw layout gives rows, and 0 otherwise.
    made->drawing_options([&](korvane::view_drawing_options_t& o) {
        o.clip_top_cylindrical =
            !view.clipping || view.clipping->top_type == korvane::schemas::clipping_t::type_t::cylindrical;
        o.clip_bottom_cylindrical =
            !view.clipping || view.clipping->bottom_type == korvane::schemas::clipping_t::type_t::cylindrical;
        o.feather = view.raw_layout && view.raw_layout->rows ? 0.05f : 0.0f;
    });
    // With no factory, or one that returns null, the view still draws but takes no gestures. The
    // kept annotations go in before the controller is published, so other threads don't see it
    // without them.
    if (_controller_factory) {
        auto ui = _controller_factory(made, field_type);
        if (ui && kept_annotations.has_value())
            ui->set_annotations(std::move(kept_annotations));
        std::atomic_store(&_view_ui, std::move(ui));
    }
    // Makes the next prepareTransform that knows the item's size place the view again, from the
    // saved position or the default.
    _view_initialized = false;
    // Pictures of the previous view must not be drawn with the new one. hasFrame now answers false
    // until consumeLiveVideo has gathered a full set for the new view.
    _current_frame.clear();
    _next_frame.clear();
    _lost_time = 0;
    _num_streams = num_streams;
}

// Brings the transform in line with the target's rectangle, the options and the item's size. It
// runs once in a preparation and again before every draw, which is how a resize or a changed
// option takes effect. The caller holds _lock.
void GLPlayerViewItem::prepareTransform() {
    if (!_view || !_render_target_reference)
        return;
    const VkRect2D rect = (*_render_target_reference)->rect();
    const auto& options = this->options();
    _view->calibrated_view.transform()([&](transform_t& t) {
        t.set_viewport(korvane::coordinates::Window(float(rect.offset.x), float(rect.offset.y)),
                       korvane::Size2D{rect.extent.width, rect.extent.height}, false);
        // The first match wins. Without a field calibration the picture is lens corrected even if
        // raw video is asked for. With one, raw video comes before the simulated PTZ, and a
        // distortion above 0 picks the PTZ variant with a lens, using the distortion as its
        // strength.
        if (!t.has_field_calibration())
            t.set_display_mode(DisplayMode::lens_corrected);
        else if (options.showRawVideo)
            t.set_display_mode(DisplayMode::raw_video);
        else if (_config.distortion > 0) {
            t.set_display_mode(DisplayMode::simulated_ptz_lens);
            t.set_lens_strength(_config.distortion);
        } else
            t.set_display_mode(DisplayMode::simulated_ptz);

        // Without a size there is no scale to compute, and _view_initialized stays as it is, so a
        // later draw does the placing. The return leaves only the lambda. Written as a negated
        // comparison, the test also catches NaN.
        if (!(_synced_size.width() * _synced_size.height() > 0))
            return;
        // Item units per backing pixel: an item 800 wide with a backing 1600 wide gives 0.5. The
        // transform and the render target get the same value so that they agree on positions.
        const glm::vec2 ui_scale(float(_synced_size.width() / _synced_backing.width()),
                                 float(_synced_size.height() / _synced_backing.height()));
        t.view_state().ui_scale = ui_scale;
        (*_render_target_reference)->scale = ui_scale;

        if (!_view_initialized) {
            // The PTZ reference the initial PTZ is relative to comes from this viewport, not from
            // the one the view was made with (none yet while the item had no size).
            _view->calibrated_view.update_view_defaults(t);
            const auto id = _current_view ? _current_view->id : std::string();
            // A view seen before gets its saved place and scale back; any other starts from the
            // default view. For a saved (0.2, -0.1, 1.5) the scale becomes 1.5 and (0.2, -0.1)
            // goes to pan and tilt or to the surface offset, depending on the present mode.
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
            // The configured PTZ is applied after either branch above. A waiting overview request
            // comes last so that it wins, and its flag is cleared so that it works once.
            const auto& ptz = _config.initial_ptz;
            _view->calibrated_view.set_ptz(t, glm::vec3(ptz[0], ptz[1], ptz[2]), true);
            if (_show_overview_on_initialization) {
                t.default_view(false);
                _show_overview_on_initialization = false;
            }
        }
        // A view without gestures is put back to the default view at each call, so at every draw.
        if (!_config.allow_gestures)
            t.default_view(false);
        _view->calibrated_view.update_view_defaults(t);
        _view_initialized = true;
    });
}

// Forgetting the last display time keeps the pause out of the animation: after a suspension of 10
// s the first refresh counts a step of 0, not 10.
void GLPlayerViewItem::suspend() {
    _suspended = true;
    std::lock_guard lock(_lock);
    _last_display_time.reset();
}

void GLPlayerViewItem::resume() {
    _suspended = false;
    requestFrame();
}

// Before the view is initialised, a default view set here would be overwritten when
// prepareTransform places the view. The request is therefore remembered and carried out at the end
// of that placing.
void GLPlayerViewItem::showOverview() {
    std::lock_guard lock(_lock);
    if (_view && _view_initialized)
        _view->calibrated_view.transform()([](transform_t& t) { t.default_view(false); });
    else
        _show_overview_on_initialization = true;
}

// Stores the target together with the reference the view returned for it, since removal needs that
// reference. A target offered while there is no view is dropped, not queued, so the caller has to
// offer it again after a preparation.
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

// Does nothing for a target that is not in the list, so it may be called after a preparation has
// already cleared the list.
void GLPlayerViewItem::removeTarget(const my_vulkan::helpers::render_target_t& target) {
    std::lock_guard lock(_lock);
    const auto found = std::find_if(_capture_targets.begin(), _capture_targets.end(),
                                    [&](const auto& entry) { return entry.first.same_target(target); });
    if (!_view || found == _capture_targets.end())
        return;
    _view->remove_target(found->second);
    _capture_targets.erase(found);
}

// Passes version 0, which makes the calibration go to the view with every complete set.
bool GLPlayerViewItem::consumeVideo(
    const NewScrubber::frames_type& frames, korvane::time_point_t time,
    const std::optional<korvane::schemas::color_calibration_t>& color_calibration) {
    return consumeLiveVideo(frames, time, color_calibration, 0);
}

// Gathers pictures over several calls until each stream has one. With two streams, a call that
// brings only stream 0 answers false and keeps the picture; the next one, bringing stream 1,
// completes the set and answers true. Until then the current set, the playhead and the calibration
// stay as they were.
bool GLPlayerViewItem::consumeLiveVideo(
    const NewScrubber::frames_type& frames, korvane::time_point_t time,
    const std::optional<korvane::schemas::color_calibration_t>& color_calibration,
    std::uint64_t calibration_version) {
    std::lock_guard lock(_lock);
    // Another number of streams invalidates what was gathered, so collecting starts again with
    // empty slots. That is also the state after a completed set, because the list is cleared then.
    if (_next_frame.size() != frames.size())
        _next_frame.assign(frames.size(), nullptr);
    // A slot without a picture leaves the one gathered earlier in place, and a newer picture
    // replaces it.
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (const auto* frame = std::get_if<frame_ptr_t>(&frames[i]))
            _next_frame[i] = *frame;
    // The empty case needs its own test: any_of finds nothing missing in an empty list and would
    // let it pass as complete.
    if (_next_frame.empty() ||
        std::any_of(_next_frame.begin(), _next_frame.end(), [](const auto& f) { return !f; }))
        return false;
    _current_frame = std::move(_next_frame);
    _next_frame.clear();
    _current_video_time = time;
    if (const auto ui = getCppViewUI())
        ui->notify_playhead(time);
    _has_valid_color_correction = color_calibration.has_value();
    if (color_calibration && _view) {
        // The view copies what it is given: a numbered calibration goes to it once.
        const bool applied = calibration_version != 0 &&
                             calibration_version == _applied_calibration_version &&
                             !_calibrated_view.owner_before(_view) && !_view.owner_before(_calibrated_view);
        // Both owner_before tests being false means _calibrated_view and _view share the same
        // owner. With version 7 applied, another 7 is skipped, but after a new preparation the
        // view differs and 7 is applied again. Without a calibration the view keeps the last one
        // it was given.
        if (!applied) {
            _view->set_color_calibration(*color_calibration);
            _applied_calibration_version = calibration_version;
            _calibrated_view = _view;
        }
    }
    return true;
}

// Replaces the view's tracked items and then decides what the controller follows. A null frame
// yields an empty set, so it clears the items shown but still goes on to the following part.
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

    // Following the gyroscope takes precedence: tracking data changes the items shown but not what
    // is followed.
    const auto ui = getCppViewUI();
    if (!ui || ui->is_following_gyro())
        return;
    // Nothing to follow ends the following. The return also protects the code below, which reads
    // the first item and divides by the number of items.
    if (valid_items_to_follow.empty()) {
        ui->stop_following();
        return;
    }
    // The first item decides the kind of following. A joystick or virtual director item carries
    // its position as a PTZ to follow, and the rest of the list is then ignored.
    const TrackedItem& first = valid_items_to_follow.front();
    const bool zoom = options().autoFollowZoom;
    if (first.is_joystick()) {
        // A NaN in x or y means that the joystick item has no position to give, so following goes
        // on without a target.
        if (std::isnan(first.position().x) || std::isnan(first.position().y))
            ui->follow_ptz(std::nullopt, true, 1.0f);
        else
            ui->follow_ptz(first.position(), zoom, 1.0f);
    } else if (first.is_virtual_director())
        ui->follow_ptz(first.position(), zoom, 1.0f);
    else {
        // Ordinary items are followed at the mean of their positions: (10, 20) and (30, 40) give
        // (20, 30).
        glm::vec2 sum(0.0f);
        for (const auto& item : valid_items_to_follow)
            sum += glm::vec2(item.position());
        const glm::vec2 mean = sum / float(valid_items_to_follow.size());
        ui->follow_item(korvane::coordinates::Field(mean.x, mean.y));
    }
}

// Takes the item's size and backing size together under the lock, before asking whether a frame is
// wanted. prepareTransform uses this stored pair, so a preparation between refreshes works with
// the last sizes seen here.
void GLPlayerViewItem::renderFrame() {
    {
        std::lock_guard lock(_lock);
        _synced_size = size();
        _synced_backing = getBackingSize();
    }
    if (!wantsFrames())
        return;
    // The steady clock doesn't jump when the system time is set, so the steps computed from it
    // stay true.
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    renderWithTimestamp(now);
}

// Handles one refresh. The lock is held across the delegate's call and the whole draw, and
// hasFrame takes it again on the same thread, so it has to be a recursive one.
void GLPlayerViewItem::renderWithTimestamp(double timestamp) {
    std::lock_guard lock(_lock);
    if (_destroyed)
        return;
    // The first refresh, and the first after a suspension, has nothing to measure from and counts
    // as 0. A timestamp that isn't later than the last one also gives 0 and leaves the last one
    // standing.
    double step = 0;
    if (!_last_display_time)
        _last_display_time = timestamp;
    else if (timestamp > *_last_display_time) {
        step = timestamp - *_last_display_time;
        _last_display_time = timestamp;
    }
    auto* delegate = _config.renderer_delegate;
    const bool draw_now = delegate && delegate->prepareRendering(timestamp, step);
    // Time of refreshes that weren't drawn is carried to the next one that is. After two skipped
    // steps of 0.016 s, the third animates by 0.048 s, so motion keeps its speed. The cap stops a
    // long gap from causing a leap; what lies above it is dropped, since the carry restarts at 0.
    const double total = step + _lost_time;
    if (draw_now) {
        advanceAnimation(float(std::min(total, max_animation_step)));
        _lost_time = 0;
        draw();
    } else
        _lost_time = total;
}

// Applies the joystick or held keys for dt seconds and then lets the controller advance its own
// animations. Movement comes first, so those animations start from the moved view.
void GLPlayerViewItem::advanceAnimation(float dt) {
    const auto view = getCppView();
    const auto ui = getCppViewUI();
    if (view && ui) {
        const glm::vec3 velocity = getPTZMovement();
        if (velocity.x != 0 || velocity.y != 0)
            view->calibrated_view.transform()([&](transform_t& t) {
                t.translate_surface({glm::vec2(0.0f), dt * glm::vec2(velocity.x, velocity.y),
                                     Coordinates::translation_t::kind_t::drag});
            });
        // The exponential makes zoom independent of the frame rate, because steps multiply: at
        // speed 1, two steps of 0.5 s give e^0.5 * e^0.5 = e, the same as one step of 1 s.
        if (velocity.z != 0)
            ui->zoom_center_by(std::exp(velocity.z * dt), false);
    }
    if (ui)
        ui->advance_animation(dt);
}

// Guards draw, which reads a texture from each picture: the count has to match the view's streams,
// and no entry may be null.
bool GLPlayerViewItem::hasFrame() const {
    std::lock_guard lock(_lock);
    if (!_view || _current_frame.empty())
        return false;
    // Streams, not cameras: a preview stream may carry every camera of the view in one picture.
    const std::size_t streams =
        _view->calibrated_view.transform().read([](const transform_t& t) { return t.stream_count(); });
    return _current_frame.size() == streams && std::all_of(_current_frame.begin(), _current_frame.end(),
                                                           [](const auto& f) { return f != nullptr; });
}

// Draws the current set, with _lock held by the caller. The steps build on each other: transform,
// textures, this frame's overlays, options, then the drawing itself. Without a complete set
// nothing happens, not even the frame rate count.
void GLPlayerViewItem::draw() {
    if (!hasFrame())
        return;
    updateFPS();
    prepareTransform();
    // Keeps the pictures alive after newer ones replace them in _current_frame, as the device may
    // still be reading them for this and earlier draws.
    _texture_keepalive_buffer.push_back(_current_frame);
    std::vector<korvane::view_t::texture_reference_t> textures;
    textures.reserve(_current_frame.size());
    for (const auto& frame : _current_frame)
        textures.push_back(frame->texture());
    _view->set_textures(std::move(textures));
    // Overlays are made anew for each draw. Without erasing the previous ones first, the status
    // text and labels would pile up in the view.
    if (!_annotations.empty())
        _view->shapes().erase(std::exchange(_annotations, {}));
    drawStatus();
    const auto& o = options();
    if (o.showReferencePoints)
        drawReferencePoints();
    if (o.showWorldRegistration)
        drawWorldRegistration();
    // Copied at each draw, so a changed option shows with the next picture and setters need not
    // touch the view.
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
    // A failed draw costs this one frame: the error is logged and doesn't reach the refresh loop.
    // The controller is notified either way.
    try {
        _view->draw(false);
    } catch (const std::exception& e) {
        korvane::log_message(boost::format("player view draw failed: %s") % e.what());
    }
    if (const auto ui = getCppViewUI())
        ui->notify_draw();
}

// Lets go of everything the view holds. The exchange lets only the first call through, so an
// explicit call followed by the destructor is fine. The timers stop first, so that no delayed tap
// or long press arrives during the teardown.
void GLPlayerViewItem::destroy() {
    if (_destroyed.exchange(true))
        return;
    korvane::log_message("GLPlayerView destroying");
    _click_timer.stop();
    _long_press_timer.stop();
    // What the last draws still read (pictures, the view's pipelines and targets) goes only once
    // the device has finished them.
    boost::circular_buffer<frame_set_t> drawn;
    // These locals live outside the locked block on purpose: they take over the members there but
    // release them only on return, after the wait at the end.
    frame_set_t current, next;
    std::shared_ptr<korvane::view_t> view;
    decltype(_capture_targets) captures;
    decltype(_shared_view_resources) shared;
    {
        // A refresh holds this lock for its whole length, so a running one finishes before the
        // members are emptied, and the next one sees _destroyed and returns.
        std::lock_guard lock(_lock);
        drawn.swap(_texture_keepalive_buffer);
        _annotations.clear();
        // The controller goes before the view, since its drawings live in that view.
        std::atomic_store(&_view_ui, std::shared_ptr<PlayerViewController>());
        if (_view && _render_target_reference)
            _view->remove_target(*_render_target_reference);
        _render_target_reference.reset();
        captures.swap(_capture_targets);
        view = std::atomic_exchange(&_view, std::shared_ptr<korvane::view_t>());
        current.swap(_current_frame);
        next.swap(_next_frame);
        shared.swap(_shared_view_resources);
    }
    VulkanView::destroy();
    waitForIdle();
}

// The first draw only notes the time, because there is no earlier one to measure from. After that
// 16667 microseconds between draws become a dt of 0.016667 s.
void GLPlayerViewItem::updateFPS() {
    const auto now = clock_t::now();
    if (_last_time) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - *_last_time).count();
        const float dt = float(double(us) * 1e-6);
        _fps_averager.consume(dt, 1.0f, dt);
    }
    _last_time = now;
}

// Combines frame rate, PTZ and HUD message into one text, each only as far as it is switched on or
// set. An empty result adds no shape. The handle goes into _annotations so that the next draw
// erases it.
void GLPlayerViewItem::drawStatus() {
    const auto& o = options();
    std::optional<PlayerViewOverlays::ptz_readout_t> ptz;
    if (o.showPTZ)
        ptz = _view->calibrated_view.transform()([&](transform_t& t) {
            return PlayerViewOverlays::ptz_readout_t{_view->calibrated_view.ptz(t), t.calc_fov()};
        });
    std::string text = PlayerViewOverlays::statusText(o.showFPS ? &_fps_averager : nullptr, ptz,
                                                      hud_message().toStdString());
    if (text.empty())
        return;
    _annotations.emplace_back(_view->shapes().push_one(
        korvane::locked_object_t<korvane::shapes::TextData>(
            korvane::shapes::TextData(std::move(text), korvane::coordinates::Viewport(-0.9f, -0.9f, 0.2f),
                                      glm::vec4(1.0f), 0.06f, false)),
        -1));
}

// Labels the reference points with their field position and their pan and tilt. Only the simulated
// PTZ modes have these angles, so the others draw nothing.
void GLPlayerViewItem::drawReferencePoints() {
    _view->calibrated_view.transform().read([&](const transform_t& t) {
        if (!t.simulates_ptz())
            return;
        using namespace korvane::coordinates;
        const glm::vec2 reference = _view->calibrated_view.ptz_reference().first;
        for (const Field& p : t.calc_reference_points()) {
            // The conversion goes one neighbouring coordinate system at a time: field to model,
            // model to camera, camera to pan and tilt.
            const PanTilt pan_tilt = t.convert_chain_step<PanTilt, Camera>(
                t.convert_chain_step<Camera, Model>(t.convert_chain_step<Model, Field>(p)));
            // The angles shown are relative to the PTZ reference: a point at pan 0.5 with a
            // reference of 0.2 reads 0.3.
            const glm::vec2 q = glm::vec2(pan_tilt) - reference;
            _annotations.emplace_back(_view->shapes().push_one(
                korvane::locked_object_t<korvane::shapes::Label>(korvane::shapes::Label(
                    coordinate_system_t::model, p, PlayerViewOverlays::referencePointText(glm::vec2(p), q),
                    glm::vec2(0.0f, 0.05f), glm::vec3(1.0f, 0.0f, 0.0f))),
                0));
        }
    });
}

// Copies the field size out of the transform first, so the transform isn't held while the labels
// are added.
void GLPlayerViewItem::drawWorldRegistration() {
    const glm::vec2 size = _view->calibrated_view.transform().read(
        [](const transform_t& t) { return glm::vec2(t.field_size()); });
    for (const glm::vec2& point : PlayerViewOverlays::worldRegistrationPoints(_field_type, size))
        _annotations.emplace_back(_view->shapes().push_one(
            korvane::locked_object_t<korvane::shapes::Label>(korvane::shapes::Label(
                korvane::coordinates::coordinate_system_t::model, korvane::coordinates::Field(point),
                PlayerViewOverlays::worldRegistrationText(point), glm::vec2(0.0f, 0.05f),
                glm::vec3(1.0f, 0.0f, 1.0f))),
            0));
}

// The message has its own mutex, so setting it need not wait for a draw that holds _lock.
QString GLPlayerViewItem::hud_message() const {
    std::lock_guard lock(_hud_mutex);
    return QString::fromStdString(_hud_message);
}

// The signal goes out after the mutex is released, because a listener that reads hud_message takes
// the mutex again. An unchanged text sends no signal.
void GLPlayerViewItem::setHud_message(const QString& message) {
    {
        std::lock_guard lock(_hud_mutex);
        const std::string text = message.toStdString();
        if (text == _hud_message)
            return;
        _hud_message = text;
    }
    Q_EMIT hud_messageChanged();
}

// Sensitivities and PTZ movement.

void GLPlayerViewItem::fetchSensitivityValues() {
    const auto settings = platform::settings_store_t::shared();
    // The keys depend on both the device and whether this is a PTZ view. A setting that is missing
    // or doesn't convert to a number reads as 0.
    const auto read = [&](bool joystick) {
        const auto keys = PTZMovement::sensitivityKeys(_config.is_ptz, joystick);
        return glm::vec3(settings->value(keys[0]).toFloat(), settings->value(keys[1]).toFloat(),
                         settings->value(keys[2]).toFloat());
    };
    // A complete new set is built and then swapped in, so getPTZMovement on another thread reads
    // either the old three values or the new ones, not a mixture.
    auto next = std::make_shared<PTZMovement::sensitivities_t>();
    next->joystick = read(true);
    next->keyboard = read(false);
    std::atomic_store(&_sensitivities, std::shared_ptr<const PTZMovement::sensitivities_t>(std::move(next)));
    // A gain that is missing, not a number or not finite falls back to the default. The finite
    // test is needed because texts such as "inf" and "nan" do convert.
    bool ok = false;
    const float gain = settings->value(zoom_step_gain_key).toFloat(&ok);
    _joystick->setZoomStepGain(ok && std::isfinite(gain) ? gain : JoystickMapping::default_zoom_step_gain);
}

PTZMovement::sensitivities_t GLPlayerViewItem::sensitivities() const {
    return *std::atomic_load(&_sensitivities);
}

// The flags are read once into a local, so all the keys come from the same moment.
PTZMovement::keys_t GLPlayerViewItem::keyFlags() const {
    const unsigned flags = _key_flags;
    PTZMovement::keys_t keys;
    keys.left = flags & key_left;
    keys.right = flags & key_right;
    keys.up = flags & key_up;
    keys.down = flags & key_down;
    keys.zoom_in = flags & key_zoom_in;
    keys.zoom_out = flags & key_zoom_out;
    keys.shift = flags & key_shift;
    return keys;
}

glm::vec3 GLPlayerViewItem::getPTZMovement() const {
    return PTZMovement::velocity(_joystick->poll(), _enable_joystick, _config.is_ptz, keyFlags(),
                                 *std::atomic_load(&_sensitivities));
}

void GLPlayerViewItem::setKeyFlag(unsigned flag, bool on) {
    if (on)
        _key_flags |= flag;
    else
        _key_flags &= ~flag;
}

// Gyroscope.

void GLPlayerViewItem::startGyro() {
    // Following starts from pan and tilt 0. While it lasts, processTrackingDataFrame leaves the
    // following alone.
    if (const auto ui = inputController())
        ui->gestures()->follow_gyro(korvane::coordinates::PanTilt(0.0f, 0.0f));
}

// The middle angle takes no part: only pitch and yaw are turned into pan and tilt.
void GLPlayerViewItem::applyGyroscopeWithPitch(float pitch, float, float yaw) {
    if (const auto ui = inputController())
        ui->gestures()->follow_gyro(korvane::coordinates::PanTilt(PTZMovement::gyroscopePanTilt(pitch, yaw)));
}

// Ends only a gyroscope following; one that follows items or a PTZ goes on.
void GLPlayerViewItem::stopGyro() {
    if (const auto ui = inputController(); ui && ui->gestures()->is_following_gyro())
        ui->gestures()->stop_following();
}

// Modes and tools.

std::shared_ptr<PlayerViewController> GLPlayerViewItem::inputController() const {
    // Answers only a controller that has gestures, so callers can use gestures() without testing
    // it. Holding the returned pointer keeps the controller alive through the call.
    auto ui = getCppViewUI();
    return ui && ui->gestures() ? ui : nullptr;
}

void GLPlayerViewItem::setDragMode(int mode) {
    if (_drag_mode.exchange(mode) != mode)
        Q_EMIT dragModeChanged();
}

void GLPlayerViewItem::setTapMode(qint64 mode) {
    // Modes 0 to 5 can be cast to the core's tap modes. Any other value is stored and signalled
    // but not passed to the gestures, and it leaves the double click setting alone.
    const bool known = mode >= 0 && mode <= 5;
    if (known)
        if (const auto ui = inputController())
            ui->gestures()->set_tap_mode(korvane::tap_mode_t(mode));
    const bool changed = _tap_mode.exchange(mode) != mode;
    // In the shape modes every click counts at once: no double click to wait for.
    if (known && getCppView())
        _double_click_recognised = mode <= 1;
    if (changed)
        Q_EMIT tapModeChanged();
}

// The two signals bracket the change, so a listener to the first still reads the old mode and a
// listener to the second the new one. Keep the setter between them; setGlobalDragMode follows the
// same order.
void GLPlayerViewItem::setGlobalTapMode(qint64 mode) {
    Q_EMIT willChangeValueForKey(QStringLiteral("tapMode"));
    setTapMode(mode);
    Q_EMIT didChangeValueForKey(QStringLiteral("tapMode"));
}

void GLPlayerViewItem::setGlobalDragMode(qint64 mode) {
    Q_EMIT willChangeValueForKey(QStringLiteral("dragMode"));
    setDragMode(int(mode));
    Q_EMIT didChangeValueForKey(QStringLiteral("dragMode"));
}

// The selected flag matters only to the blob arrow, which is a switch; undo and finish act at
// once. Other items have no effect here.
void GLPlayerViewItem::subMenuAction(SubMenuItem item, bool selected) {
    const auto ui = inputController();
    if (!ui)
        return;
    switch (item) {
    case SubMenuItem::Undo:
        ui->gestures()->undo_last_point_in_shape();
        break;
    case SubMenuItem::Finish:
        ui->gestures()->finish_last_shape();
        break;
    case SubMenuItem::BlobArrow:
        ui->gestures()->set_blob_arrow_enabled(selected);
        break;
    default:
        break;
    }
}

void GLPlayerViewItem::undoLastShape() {
    if (const auto ui = inputController())
        ui->gestures()->undo_last_annotation();
}

void GLPlayerViewItem::clearAllShapes() {
    if (const auto ui = inputController())
        ui->gestures()->clear_annotations();
}

bool GLPlayerViewItem::lastShapeFinishable() const {
    const auto ui = inputController();
    return ui && ui->gestures()->last_shape_finishable();
}

bool GLPlayerViewItem::hasShapes() const {
    const auto ui = inputController();
    return ui && ui->gestures()->has_annotations();
}

glm::vec4 GLPlayerViewItem::getColorFromUserSettings(SubMenuItem item, korvane::Shape shape,
                                                     float alpha) const {
    return ShapeColors::getColorFromUserSettings(item, shape, alpha);
}

glm::vec4 GLPlayerViewItem::getPrimaryColorFromUserSettingsForShape(korvane::Shape shape, float alpha) const {
    return ShapeColors::getPrimaryColorFromUserSettingsForShape(shape, alpha);
}

glm::vec4 GLPlayerViewItem::getSecondaryColorFromUserSettingsForShape(korvane::Shape shape,
                                                                      float alpha) const {
    return ShapeColors::getSecondaryColorFromUserSettingsForShape(shape, alpha);
}

QString GLPlayerViewItem::shapeToString(korvane::Shape shape) {
    return ShapeColors::shapeToString(int(shape)).value_or(QString());
}

// Takes effect when the next draw runs prepareTransform, and changes the picture only if the view
// has a field calibration.
void GLPlayerViewItem::toggleRawVideo() {
    auto& o = options();
    o.showRawVideo = !o.showRawVideo;
}

void GLPlayerViewItem::toggleColorCorrection() {
    auto& o = options();
    o.enableColorCorrection = !o.enableColorCorrection;
}

void GLPlayerViewItem::toggleNoClip() {
    auto& o = options();
    o.noClip = !o.noClip;
}

void GLPlayerViewItem::toggleCrossfade() {
    auto& o = options();
    o.enableCrossfade = !o.enableCrossfade;
}

bool GLPlayerViewItem::toggleBirdview() {
    const auto ui = inputController();
    return ui && ui->gestures()->toggle_birdview();
}

// Drags.

bool GLPlayerViewItem::canPan() const {
    // Panning needs a prepared view with at least one camera, and options that don't forbid it.
    const auto view = getCppView();
    return view && !_current_options.load()->panDisabled &&
           view->calibrated_view.transform().read([](const transform_t& t) { return t.camera_count() > 0; });
}

void GLPlayerViewItem::beginPanAt(QPointF p, bool forceTranslate) {
    const auto ui = inputController();
    if (!ui)
        return;
    auto& gestures = *ui->gestures();
    // Mode 0 pans and is the only one the gesture delegate hears about. Modes 1 to 6 are cast to
    // the core's drag modes; with any other value the gestures keep the mode they had.
    const int mode = _drag_mode;
    if (mode == 0) {
        gestures.set_drag_mode(korvane::drag_mode_t::pan);
        if (auto* delegate = _config.gesture_delegate)
            delegate->onBeginPanInPlayerView();
    } else if (mode >= 1 && mode <= 6)
        gestures.set_drag_mode(korvane::drag_mode_t(mode));
    gestures.begin_drag(ui_point(p), forceTranslate);
}

// Passes on the time since the previous step of the drag, which is 0 if there was none. The
// velocity comes from the caller, measured over a longer stretch than this one step.
void GLPlayerViewItem::panTo(QPointF p, QPointF velocity) {
    const auto now = clock_t::now();
    const float dt = _last_drag_time ? std::chrono::duration<float>(now - *_last_drag_time).count() : 0.0f;
    _last_drag_time = now;
    if (const auto ui = inputController())
        ui->gestures()->continue_drag(ui_point(p), ui_point(velocity), dt);
}

// The time handed over runs from the last movement to now, so a pointer that rested before its
// release gives a longer one than a release in full motion.
void GLPlayerViewItem::endPanning() {
    const float dt =
        _last_drag_time ? std::chrono::duration<float>(clock_t::now() - *_last_drag_time).count() : 0.0f;
    if (const auto ui = inputController())
        ui->gestures()->end_drag(dt);
}

void GLPlayerViewItem::pan(Qt::GestureState state, QPointF p) {
    if (!canPan())
        return;
    // An end adds no sample and needs no velocity, so it is dealt with before the bookkeeping
    // below.
    if (state == Qt::GestureFinished || state == Qt::GestureCanceled) {
        endPanning();
        return;
    }
    // Drops samples older than the window but keeps at least two, so there is a distance to
    // measure even after a pause. With samples at 0, 40, 90 and 130 ms, the one at 0 goes, being
    // 130 ms old, and the one at 40 stays.
    const auto now = clock_t::now();
    _pan_samples.emplace_back(now, p);
    while (_pan_samples.size() > 2 && now - _pan_samples.front().first > velocity_window)
        _pan_samples.pop_front();
    if (state == Qt::GestureStarted) {
        // The first step's time runs from the press that began the gesture.
        _last_drag_time = _press ? _press->time : now;
        beginPanAt(p, false);
        return;
    }
    // Speed over the whole window, in item units per second: 30 units in 0.1 s give 300. Averaging
    // this way smooths single jerky steps. If no time has passed, the velocity stays zero instead
    // of dividing by zero.
    QPointF velocity;
    const auto& [first_time, first] = _pan_samples.front();
    const double span = std::chrono::duration<double>(now - first_time).count();
    if (span > 0)
        velocity = (p - first) / span;
    panTo(p, velocity);
}

// Clicks.

void GLPlayerViewItem::click(QPointF p) {
    // Holds the tap back for the system's double click interval. A double click within that time
    // cancels it, so the first of its clicks doesn't act as a tap as well.
    if (clickWaitsForDoubleClick()) {
        _pending_click = p;
        _click_timer.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    } else
        tap(p);
}

// Without a controller the tap is lost and no notification goes out. Otherwise the gestures handle
// it first, so observers find its effect already in place.
void GLPlayerViewItem::tap(QPointF p) {
    const auto ui = inputController();
    if (!ui)
        return;
    ui->gestures()->tap(ui_point(p));
    // Posted by the view as its players know it, the GLPlayerView they hold.
    platform::notification_center_t::default_center().post(
        tap_event_notification, static_cast<const GLPlayerView*>(this),
        {{"x", float(p.x())},
         {"y", float(p.y())},
         {"sender", QVariant::fromValue(static_cast<QObject*>(this))}});
}

void GLPlayerViewItem::longPress() {
    if (!getCppView())
        return;
    if (auto* delegate = _config.gesture_delegate)
        delegate->onLongPressInPlayerView();
}

// Only records the press; movement, time and release decide later whether it is a pan, a long
// press or a click. An ignored event goes on to the items below, while accepting it makes the
// moves and the release come here.
void GLPlayerViewItem::mousePressEvent(QMouseEvent* event) {
    if (!_config.allow_gestures || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    forceActiveFocus(Qt::MouseFocusReason);
    _press = press_t{event->position(), clock_t::now()};
    _pan_samples.clear();
    _long_press_timer.start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    event->accept();
}

void GLPlayerViewItem::mouseMoveEvent(QMouseEvent* event) {
    if (!_press)
        return;
    const QPointF p = event->position();
    if (_press->panning) {
        pan(Qt::GestureUpdated, p);
        return;
    }
    // Small movements don't count as a pan. With a start distance of 10, going 6 right and 5 down
    // makes 11 and starts one, while 5 and 4 make 9 and don't. The second press of a double click
    // never becomes a pan.
    if (_press->double_click ||
        (p - _press->position).manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
        return;
    _long_press_timer.stop();
    // The delegate is called once when a long press begins and once when it ends. Turning into a
    // pan ends it, and clearing the mark keeps the release from reporting that again.
    if (_press->long_pressed) {
        _press->long_pressed = false;
        longPress();
    }
    _press->panning = true;
    pan(Qt::GestureStarted, p);
}

void GLPlayerViewItem::mouseReleaseEvent(QMouseEvent* event) {
    _long_press_timer.stop();
    // The press is taken out before anything is called, so handlers find no press in progress. One
    // outcome follows: end of pan, end of long press, or click. A double click gets none, as its
    // double tap was delivered on the press.
    const auto press = std::exchange(_press, std::nullopt);
    if (!press)
        return;
    if (press->panning)
        pan(Qt::GestureFinished, event->position());
    else if (press->long_pressed)
        longPress();
    else if (!press->double_click)
        click(event->position());
    _pan_samples.clear();
}

void GLPlayerViewItem::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!_config.allow_gestures || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (!_double_click_recognised) {
        // Without the double click every press is a click of its own.
        mousePressEvent(event);
        return;
    }
    // The release of the first click may have left a tap waiting; it is cancelled because the
    // double tap takes its place. The new press is marked so that its release isn't taken for
    // another click.
    _click_timer.stop();
    _pending_click.reset();
    _press = press_t{event->position(), clock_t::now()};
    _press->double_click = true;
    if (const auto ui = inputController())
        ui->gestures()->double_tap(ui_point(event->position()));
    event->accept();
}

// Wheel, pinch and keys.

void GLPlayerViewItem::wheelEvent(QWheelEvent* event) {
    // Taken from the event itself, since Shift may have been pressed or released while another
    // item had the focus.
    setKeyFlag(key_shift, event->modifiers() & Qt::ShiftModifier);
    const auto view = getCppView();
    if (!view || !_config.allow_gestures) {
        event->ignore();
        return;
    }
    event->accept();
    // Control alone, with the keypad modifier disregarded, hands the event to the key delegate
    // instead of zooming. It is used up even without a delegate.
    if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        if (_key_down_delegate)
            _key_down_delegate->scrollWheel(event);
        return;
    }
    // Points where the device gives them (touchpads), else degrees of the wheel: 15 a notch.
    const QPointF delta =
        !event->pixelDelta().isNull() ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 8.0;
    // With Shift the wheel pans instead of zooming. A delta of (20, 30) becomes a drag of (0.2,
    // -0.3), with y turned round.
    if (_key_flags & key_shift) {
        view->calibrated_view.transform()([&](transform_t& t) {
            t.translate_surface({glm::vec2(0.0f), glm::vec2(float(delta.x() / 100), float(delta.y() / -100)),
                                 Coordinates::translation_t::kind_t::drag});
        });
        return;
    }
    const auto ui = inputController();
    if (!ui)
        return;
    // The zoom factor is a power of the delta, so opposite turns cancel out: a notch of 15 gives
    // 1.01^15, about 1.16, and a notch back divides by the same. Events of the momentum phase go
    // to the gestures separately, with a base of their own.
    const float d = float(delta.y());
    if (event->phase() == Qt::ScrollMomentum)
        ui->gestures()->zoom_momentum(std::pow(1.5f, d), ui_point(event->position()));
    else
        ui->gestures()->zoom_by(std::pow(1.01f, d), ui_point(event->position()), false);
}

// Pinches zoom around the pointer: a value of 0.1 gives 1.01^5, about 1.05. Native gestures of
// other kinds are accepted without effect, and other events go to the base class.
bool GLPlayerViewItem::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && _config.allow_gestures)
            if (const auto ui = inputController()) {
                const float factor = std::pow(1.01f, float(gesture->value() * 50));
                ui->gestures()->zoom_by(factor, ui_point(gesture->position()), false);
            }
        event->accept();
        return true;
    }
    return VulkanView::event(event);
}

// Looks at the typed text as well as the key code, so plus and minus are found on different
// keyboard layouts. Since "+" and "=" mean the same, as do "-" and "_", releasing Shift before the
// key still clears the flag its press set. Keys that don't move the view give 0.
unsigned GLPlayerViewItem::keyFlagOf(const QKeyEvent& event) {
    const QString text = event.text();
    const int key = event.key();
    if (text == "+" || text == "=" || key == Qt::Key_Plus || key == Qt::Key_Equal)
        return key_zoom_in;
    if (text == "-" || text == "_" || key == Qt::Key_Minus || key == Qt::Key_Underscore)
        return key_zoom_out;
    switch (key) {
    case Qt::Key_Left:
        return key_left;
    case Qt::Key_Right:
        return key_right;
    case Qt::Key_Down:
        return key_down;
    case Qt::Key_Up:
        return key_up;
    default:
        return 0;
    }
}

void GLPlayerViewItem::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Updated before the filter below, which drops Shift's own event. That event is recognised by
    // its key, because its modifiers may not include the key just pressed.
    setKeyFlag(key_shift, key == Qt::Key_Shift || (event->modifiers() & Qt::ShiftModifier));
    const bool modifier_only = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
                               key == Qt::Key_Meta || key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
    // A held key needs no repeats, as its flag stays set until the release and advanceAnimation
    // reads it at each draw. The event is accepted all the same, so it doesn't wander on to other
    // items.
    if (event->isAutoRepeat() || modifier_only || !getCppView()) {
        event->accept();
        return;
    }
    event->accept();
    // Movement keys only set their flag here; all others go to the delegate, if there is one.
    if (const unsigned flag = keyFlagOf(*event))
        setKeyFlag(flag, true);
    else if (_key_down_delegate)
        _key_down_delegate->playerViewKeyDown(event);
}

void GLPlayerViewItem::keyReleaseEvent(QKeyEvent* event) {
    // Shift's own release may still list Shift among its modifiers, so the key is tested first.
    setKeyFlag(key_shift, event->key() != Qt::Key_Shift && (event->modifiers() & Qt::ShiftModifier));
    event->accept();
    // A repeat may arrive as release and press pairs. Since keyPressEvent ignores repeated
    // presses, clearing the flag on a repeated release would stop the movement while the key is
    // still held.
    if (event->isAutoRepeat() || !getCppView())
        return;
    if (const unsigned flag = keyFlagOf(*event))
        setKeyFlag(flag, false);
}

#include "moc_GLPlayerViewItem.cpp"
