/*
 * Connects one session player with the user interface: it mirrors the player's state into fields
 * with change signals, turns keys, taps and wheel turns into playback and view commands, and hands
 * the tagging and playlists pages their user, token, view and playhead as scripts. A repeating
 * timer carries out set-up that has to wait for pages, focus and playlists, and stops itself.
 * Posted work reaches the model through _self, which destroy resets. destroy also sets _playerview
 * to null, and that null is the mark of a destroyed model that many methods test before acting.
 */
#include "app/Classes/Player.hpp"

#include "app/Classes/DataStore.hpp"
#include "app/Classes/SessionPage.hpp"
#include "app/Extensions/NotificationNames.hpp"

#include "Classes/GLPlayerViewItem.hpp"

#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QThread>
#include <QUrlQuery>
#include <QWheelEvent>

#include <atomic>
#include <cmath>
#include <exception>

namespace {

// Court picture errors name the address without its query, which holds the sign-in token.
QString without_query(QString text, const QUrl& url) {
    // An error may quote the address encoded or in readable form, so both are replaced. The
    // pattern then catches a token in an address spelled another way, up to the next "&" or blank.
    const QUrl bare = url.adjusted(QUrl::RemoveQuery);
    text.replace(url.toString(QUrl::FullyEncoded), bare.toString());
    text.replace(url.toString(), bare.toString());
    static const QRegularExpression token(QStringLiteral("AuthToken=[^&\\s]*"));
    text.replace(token, QStringLiteral("AuthToken=***"));
    return text;
}

} // namespace

Player::Player(DataStore& data_store, const Recording& recording, float seconds, config_t config,
               QObject* parent)
    : PlayerModel(parent), _data_store(data_store), _center(data_store.center()), _config(std::move(config)) {
    _drawing_buttons_menu = new DrawingButtonsMenu(_data_store, this);
    _is_tagging_view_visible = _data_store.settings().value(taggingViewVisibleKey).toBool();
    _is_playlists_view_visible = _data_store.settings().value(playlistsViewVisibleKey).toBool();
    // Throws when no session player or view can be had, which ends the construction. The tap
    // observers below need the view it sets, because they name it as sender.
    create_session_player(recording, seconds);
    const auto mode = _data_store.user_interface_mode();
    _is_tracking_dialog_shown =
        mode == DataStore::UserInterfaceMode::Mode1 || mode == DataStore::UserInterfaceMode::Mode2;
    load_court_image(recording);

    // Single taps the view's tools left: the view posts them with itself as sender.
    auto tap = [this](const platform::notification_t&) {
        // Mode 1 is left out here. In other modes a tap may still close the camera dialog, but
        // unhandled_tap hides the interface in mode 0 alone.
        if (_playerview && view_tap_mode() != 1)
            unhandled_tap();
    };
    _center.add_observer(NotificationNames::tapEventInPlayerView, _playerview, this, tap);
    // The view's QObject part can lie at another address than the view itself, and either may be
    // posted as the sender. Where both are the same, a second observer would handle each tap
    // twice, and two toggles cancel out.
    if (QObject* object = view_object(); object && static_cast<const void*>(object) != _playerview)
        _center.add_observer(NotificationNames::tapEventInPlayerView, object, this, tap);
    // The timer stops once the pages are set up, so a token that changes later reaches them
    // through this observer.
    _center.add_observer(NotificationNames::bearerToken, nullptr, this,
                         [this](const platform::notification_t&) { update_user_and_token_in_webviews(); });
    start_timer();
}

Player::~Player() {
    // Does no harm after an earlier destroy(): the timer, the view and the connections are each
    // tested or already empty by then.
    destroy();
    _center.remove_observers(this);
}

// Stores before it signals, so a slot that reads the property sees the new value. An equal value
// raises no signal, which lets callers assign freely and ends echoes between the model and the
// session player.
template <typename T> void Player::assign(T& field, T value, void (Player::*changed)()) {
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

void Player::create_session_player(const Recording& recording, float seconds) {
    const QRectF frame =
        _data_store.window() ? QRectF(_data_store.window()->geometry()) : QRectF(0, 0, 1280, 720);
    // A configured maker replaces the whole default path, including its need for a monitor and a
    // selected site.
    if (_config.make_session_player) {
        _session_player = _config.make_session_player(frame, recording, seconds);
    } else {
        auto monitor = _data_store.sites_monitor();
        const auto site = _data_store.siteID();
        if (!monitor || !site)
            throw std::runtime_error("a session needs a monitored, selected site");
        _session_player = std::make_unique<SessionPlayer>(_config.player, frame, monitor->cppMonitor(),
                                                          site->toString(QUuid::WithoutBraces), recording,
                                                          seconds, std::nullopt);
    }
    if (!_session_player || !_session_player->getGLPlayerView())
        throw std::runtime_error("the session player or its view could not be made");
    _playerview = _session_player->getGLPlayerView();
    Q_EMIT playerviewChanged();
    // Key presses and wheel turns on the view reach eventFilter through this; a view that is not a
    // QObject delivers none.
    if (QObject* object = view_object())
        object->installEventFilter(this);
    // The starting values are read directly, since the connections made next report just later
    // changes.
    update_timing();
    observe_session_player();
}

void Player::start_timer() {
    // Starting again first cancels the running timer, so there is one at most.
    stop_timer();
    _timer_running = true;
    _timer = _data_store.queue().every(_config.setup_interval, [this] { sync_ui(); });
}

void Player::stop_timer() {
    if (_timer_running) {
        _timer.cancel();
        _timer_running = false;
    }
}

void Player::observe_session_player() {
    SessionPlayer* player = _session_player.get();
    // On the main thread a change applies at once. From the render thread the handler only posts
    // to the main queue, at most one post of each observation at a time (the effect reads the
    // current value when it runs); the effect does nothing once the model is destroyed. The
    // handler itself touches nothing of the model, which may be going meanwhile.
    std::weak_ptr<Player*> self = _self;
    platform::main_queue_t* queue = &_data_store.queue();
    const QThread* main = thread();
    auto on = [this, player, self, queue, main](auto signal, auto effect) {
        // One flag for each call of on, shared by its handler and its effect: a burst of changes
        // from another thread makes one post, while different signals do not hold each other back.
        auto pending = std::make_shared<std::atomic<bool>>(false);
        auto run = [self, effect, pending] {
            // Cleared before the effect reads the value, so a change that comes in during the
            // effect posts again instead of being lost.
            pending->store(false);
            if (auto alive = self.lock(); alive && (*alive)->_playerview)
                effect();
        };
        // The session player is its own context object and the connection is direct, so the
        // handler runs on the thread that raised the signal, which the thread test inside depends
        // on.
        _session_player_observers.push_back(QObject::connect(
            player, signal, player,
            [run, pending, queue, main] {
                if (QThread::currentThread() == main)
                    run();
                else if (!pending->exchange(true))
                    queue->async(run);
            },
            Qt::DirectConnection));
    };
    on(&SessionPlayer::selectedTrackForFollowChanged, [this] { _data_store.sync_main_menu(); });
    on(&SessionPlayer::selectedTracksForPlayersChanged, [this] { _data_store.sync_main_menu(); });
    on(&SessionPlayer::recordingChanged,
       [this] { _data_store.set_recording(_session_player->getRecording()); });
    on(&SessionPlayer::loading_stateChanged,
       [this] { assign(_loading_state, _session_player->loading_state(), &Player::loading_stateChanged); });
    on(&SessionPlayer::is_playingChanged,
       [this] { assign(_is_playing, _session_player->is_playing(), &Player::is_playingChanged); });
    on(&SessionPlayer::is_bufferingChanged,
       [this] { assign(_is_buffering, _session_player->is_buffering(), &Player::is_bufferingChanged); });
    on(&SessionPlayer::is_stay_liveChanged,
       [this] { assign(_is_stay_live, _session_player->is_stay_live(), &Player::is_stay_liveChanged); });
    on(&SessionPlayer::mirroring_enabledChanged, [this] {
        assign(_is_mirroring_enabled, _session_player->mirroring_enabled(),
               &Player::is_mirroring_enabledChanged);
    });
    on(&SessionPlayer::is_disconnectedChanged, [this] {
        assign(_is_disconnected, _session_player->is_disconnected(), &Player::is_disconnectedChanged);
    });
    on(&SessionPlayer::positionChanged, [this] { update_timing(); });
    on(&SessionPlayer::availableRecordingTimeChanged, [this] { update_timing(); });
    // The backward fraction has no connection of its own here and is refreshed together with the
    // forward one.
    on(&SessionPlayer::foward_buffer_fill_progressChanged, [this] {
        assign(_forward_buffer_fill_fraction, _session_player->foward_buffer_fill_progress(),
               &Player::forward_buffer_fill_fractionChanged);
        assign(_backward_buffer_fill_fraction, _session_player->backward_buffer_fill_progress(),
               &Player::backward_buffer_fill_fractionChanged);
    });
    on(&SessionPlayer::current_bandwidth_mbpsChanged, [this] {
        assign(_current_bandwidth_mbps, _session_player->current_bandwidth_mbps(),
               &Player::current_bandwidth_mbpsChanged);
    });
    // The model is the receiver here, so a tap raised on another thread is queued to the model's
    // own thread; by then destroy may have cleared the view.
    _session_player_observers.push_back(
        QObject::connect(player, &SessionPlayer::twoFingerTapEventInSessionPlayer, this, [this] {
            if (_playerview)
                two_finger_tap();
        }));

    // The view's own change signals, where its Qt object has them.
    QObject* view = view_object();
    if (!view)
        return;
    // Signals and slots are found by their text at run time, so a renamed slot would not fail to
    // compile. A view without the signal is skipped, and the result tells whether it was
    // connected.
    auto on_view = [this, view](const char* signal, const char* slot) {
        const int index = view->metaObject()->indexOfSignal(signal);
        if (index >= 0)
            _session_player_observers.push_back(
                QObject::connect(view, view->metaObject()->method(index), this,
                                 metaObject()->method(metaObject()->indexOfSlot(slot))));
        return index >= 0;
    };
    on_view("dragModeChanged()", "on_view_drag_mode()");
    on_view("tapModeChanged()", "on_view_tap_mode()");
    // Remembered for set_view, which passes the new view id on itself when the view has no such
    // signal.
    _view_announces_view_id = on_view("current_view_idChanged()", "on_view_current_view_id()");
}

// Nothing goes out until the tagging page is loaded; while the timer runs, sync_ui sends the id to
// pages that load later.
void Player::on_view_current_view_id() {
    auto* tagging = qobject_cast<SessionPage*>(_data_store.tagging());
    if (_playerview && tagging && tagging->is_loaded())
        update_view_id_in_webviews();
}

void Player::on_view_drag_mode() {
    if (_playerview)
        assign(_pan_mode, _playerview->dragMode(), &Player::pan_modeChanged);
}

void Player::on_view_tap_mode() {
    if (_playerview)
        assign(_tap_mode, view_tap_mode(), &Player::tap_modeChanged);
}

// One timer tick. Each piece of set-up is tried again on later ticks until its flag is set, so the
// pages, the focus and the playlists may become ready in any order.
void Player::sync_ui() {
    if (!_playerview || !_session_player)
        return;
    if (!_playlists_loaded && _session_player->arePlaylistsLoaded()) {
        // Set before the call so that the stored view is chosen once, not on each tick.
        _playlists_loaded = true;
        playlistsLoaded();
        _data_store.print(QStringLiteral("playlists loaded"));
    }
    if (!_made_first_responder) {
        auto* item = qobject_cast<QQuickItem*>(view_object());
        if (!item) {
            // A view without an item of its own has no focus to take.
            _made_first_responder = true;
        } else if (item->window()) {
            // Focus that is already there counts as done. While a dialog is shown it keeps the
            // focus, and the next tick tries again; the same goes for an item that has no window
            // yet.
            if (item->window()->activeFocusItem() == item) {
                _made_first_responder = true;
            } else if (!is_dialog_shown()) {
                item->forceActiveFocus();
                _made_first_responder = true;
            }
        }
    }
    if (has_valid_view()) {
        update_view_id_in_webviews();
        update_user_and_token_in_webviews();
        update_playhead_in_webviews(_session_player->position());
    }
    // update_user_and_token_in_webviews sets the two window flags when it hands a script to a
    // loaded page. With neither a user id nor a token it sends nothing, so the ticks go on.
    if (_made_first_responder && _set_up_tagging_window && _set_up_playlists_window) {
        _data_store.print(QStringLiteral("stop timer"));
        stop_timer();
    }
}

namespace {

// A page model of the state's that can take a script now.
WebToNativeViewController* loaded_controller(QObject* slot, bool need_loaded) {
    // An empty slot or an object of another type gives null, as does a page still loading when the
    // caller needs a loaded one.
    auto* page = qobject_cast<SessionPage*>(slot);
    if (!page || (need_loaded && !page->is_loaded()))
        return nullptr;
    return page->webview_controller();
}

} // namespace

void Player::update_user_and_token_in_webviews() {
    if (!_playerview || !_playerview->hasView())
        return;
    // The signed-in user's id comes first; the one kept in the settings stands in when it is
    // empty.
    QString user = _data_store.user_id();
    if (user.isEmpty())
        user = _data_store.settings().value(fallbackUserIdKey).toString();
    const auto token = _data_store.get_bearer_token();
    QString script;
    // Written as a JSON string literal, the id abc gives setUserID("abc");. The token's call is
    // appended, so one script carries both, or just the one that is known.
    if (!user.isEmpty())
        script = QStringLiteral("window.Korvane.publicInterface.setUserID(") +
                 WebToNativeViewController::jsonStringLiteral(user) + QStringLiteral(");");
    if (token)
        script += QStringLiteral("window.Korvane.publicInterface.setBearerToken(") +
                  WebToNativeViewController::jsonStringLiteral(*token) + QStringLiteral(");");
    if (script.isEmpty())
        return;
    if (auto* controller = loaded_controller(_data_store.tagging(), true)) {
        send_js_to_webview(controller, script);
        _set_up_tagging_window = true;
    }
    if (auto* controller = loaded_controller(_data_store.playlists(), true)) {
        send_js_to_webview(controller, script);
        _set_up_playlists_window = true;
    }
}

void Player::update_view_id_in_webviews() {
    if (!_playerview || !_playerview->hasView())
        return;
    const QString id = current_view_id();
    // Without a current view the pages keep the one they had.
    if (id.isEmpty())
        return;
    const QString script = QStringLiteral("window.Korvane.publicInterface.setViewID(") +
                           WebToNativeViewController::jsonStringLiteral(id) + QStringLiteral(");");
    for (QObject* page : {_data_store.tagging(), _data_store.playlists()})
        if (auto* controller = loaded_controller(page, true))
            send_js_to_webview(controller, script);
}

void Player::update_playhead_in_webviews(float seconds) {
    if (!has_valid_view())
        return;
    // Three decimals, so 12.5 seconds becomes setPlayhead(12.500);.
    const QString script = QStringLiteral("window.Korvane.publicInterface.setPlayhead(") +
                           QString::asprintf("%.3f", double(seconds)) + QStringLiteral(");");
    // Unlike the user, token and view id, the playhead is also handed to a page that has not
    // finished loading.
    for (QObject* page : {_data_store.tagging(), _data_store.playlists()})
        if (auto* controller = loaded_controller(page, false))
            send_js_to_webview(controller, script);
}

void Player::send_js_to_webview(WebToNativeViewController* controller, const QString& js) {
    // Both the page's controller and the model can go before the posted call runs, so each is held
    // weakly and tested there.
    QPointer<WebToNativeViewController> target(controller);
    std::weak_ptr<Player*> self = _self;
    // Always posted: scripts reach a page in the order they were handed over.
    _data_store.queue().async([self, target, js] {
        auto alive = self.lock();
        if (!alive || !target)
            return;
        Player& player = **alive;
        if (player._config.evaluate) {
            player._config.evaluate(*target, js);
            return;
        }
        // The log callback holds the store rather than the model, so a result that comes in after
        // the model is gone does not touch it.
        DataStore* store = &player._data_store;
        SessionPage::evaluate(
            *target, js, [store](const QString& line) { store->print(line); }, store->get_bearer_token());
    });
}

// Works as a toggle: with drag mode 3 active, asking for 3 again gives 0, and asking for 2 gives
// 2. Tap mode goes to 0 either way, so the two kinds of tool are not active together.
void Player::some_draw_button_pressed_for_pan_mode(int mode) {
    try_close_active_dialog();
    if (!has_valid_view())
        return;
    const int next = _playerview->dragMode() == mode ? 0 : mode;
    if (auto* item = dynamic_cast<GLPlayerViewItem*>(_playerview)) {
        item->setGlobalDragMode(next);
        item->setGlobalTapMode(0);
    } else {
        _playerview->setDragMode(next);
        if (QObject* object = view_object())
            object->setProperty("tapMode", 0);
    }
    // Copied by hand because the view may have no change signals; where it has, the second
    // assignment finds equal values and stays silent.
    on_view_drag_mode();
    on_view_tap_mode();
}

// The counterpart for tap modes, with drag mode going to 0. The current mode is read through the
// view's "tapMode" property, and a view without one reads as 0.
void Player::some_draw_button_pressed_for_tap_mode(int mode) {
    try_close_active_dialog();
    if (!has_valid_view())
        return;
    const int next = view_tap_mode() == mode ? 0 : mode;
    if (auto* item = dynamic_cast<GLPlayerViewItem*>(_playerview)) {
        item->setGlobalTapMode(next);
        item->setGlobalDragMode(0);
    } else {
        if (QObject* object = view_object())
            object->setProperty("tapMode", next);
        _playerview->setDragMode(0);
    }
    on_view_drag_mode();
    on_view_tap_mode();
}

void Player::clear_all_shapes() {
    // Shapes exist for this kind of view alone. The cast gives null for another kind and after
    // destroy, so the shape calls here and below then do nothing.
    if (auto* item = dynamic_cast<GLPlayerViewItem*>(_playerview))
        item->clearAllShapes();
}

void Player::undo_last_shape() {
    if (auto* item = dynamic_cast<GLPlayerViewItem*>(_playerview))
        item->undoLastShape();
}

void Player::sub_menu_action(SubMenuItem item, bool selected) {
    if (auto* view = dynamic_cast<GLPlayerViewItem*>(_playerview))
        view->subMenuAction(item, selected);
}

bool Player::last_shape_finishable() const {
    const auto* view = dynamic_cast<const GLPlayerViewItem*>(_playerview);
    return view && view->lastShapeFinishable();
}

void Player::set_joystick_enabled(bool enabled) {
    if (_playerview)
        _playerview->setEnable_joystick(enabled);
}

void Player::destroy() {
    stop_timer();
    // The observations end here: no effect runs from now on, posted or not. Their connections go
    // once the session player's refreshes, which call them, have stopped.
    _self.reset();
    // Has to come before _playerview is cleared, since view_object() finds the view through it.
    if (QObject* object = view_object())
        object->removeEventFilter(this);
    // The test of _playerview makes a second destroy() skip this. The session player object itself
    // is kept until the model goes.
    if (_session_player && _playerview)
        _session_player->destroy();
    for (const auto& connection : _session_player_observers)
        QObject::disconnect(connection);
    _session_player_observers.clear();
    if (_playerview) {
        _playerview = nullptr;
        Q_EMIT playerviewChanged();
    }
}

bool Player::has_valid_view() const {
    return _playerview && _playerview->hasView();
}

PlayerModel::menu_state_t Player::menu_state() const {
    menu_state_t state;
    state.has_valid_view = has_valid_view();
    state.is_slow_motion = _is_slow_motion;
    state.is_tagging_view_visible = _is_tagging_view_visible;
    state.is_playlists_view_visible = _is_playlists_view_visible;
    // Without a view just the four members above are filled in, and the others keep their
    // defaults.
    if (!state.has_valid_view || !_session_player)
        return state;
    state.has_field_calibration = _session_player->hasFieldCalibration();
    state.has_player_tracking = _session_player->hasPlayerTracking();
    state.has_color_correction = _session_player->hasColorCorrection();
    state.has_track_for_follow = !_session_player->selectedTrackForFollow().isNull();
    // A pointer into the view, not a copy, so the returned state must not outlive the view.
    if (GLPlayerView* view = _session_player->getGLPlayerView())
        state.options = &view->options();
    return state;
}

void Player::play_from(float seconds) {
    // Nothing plays once destroyed.
    if (_session_player && _playerview)
        _session_player->playFrom(seconds);
}

QString Player::get_title() const {
    const Recording recording = _data_store.recording();
    return recording.isNull() ? QString() : recording.title();
}

QList<KorvaneView> Player::get_views() const {
    return _data_store.recording().views();
}

QList<KorvaneAudioStream> Player::get_audio_streams() const {
    return _data_store.recording().audioStreams();
}

std::optional<KorvaneView> Player::get_view_with_id(const QString& id) const {
    for (const auto& view : get_views())
        if (view.id == id)
            return view;
    return std::nullopt;
}

// While one of these is shown, sync_ui leaves the focus alone and playerViewKeyDown ignores keys.
bool Player::is_dialog_shown() const {
    return _is_camera_dialog_shown || _is_tracking_dialog_shown || _is_joystick_track_dialog_shown ||
           _is_color_picker_dialog_shown;
}

QString Player::current_view_id() const {
    if (!_playerview)
        return {};
    const auto view = _playerview->getCurrentView();
    // Put in lower case before it is compared with the recording's view ids and sent to the pages;
    // empty when there is no view or no current one.
    return view ? QString::fromStdString(std::string(view->id)).toLower() : QString();
}

QObject* Player::playerview() const {
    return view_object();
}

QObject* Player::view_object() const {
    // A cross-cast from the view interface to QObject. For a view that is no QObject it gives
    // null, and the callers then skip the event filter, the change signals and the tap mode.
    return _playerview ? dynamic_cast<QObject*>(_playerview) : nullptr;
}

int Player::view_tap_mode() const {
    QObject* object = view_object();
    const QVariant mode = object ? object->property("tapMode") : QVariant();
    return mode.isValid() ? mode.toInt() : 0;
}

void Player::update_timing() {
    if (!_session_player)
        return;
    // No result means there is nothing new to publish, so neither the signal nor the playhead
    // script goes out.
    const auto next = _timing.updated(_session_player->position(), _session_player->availableRecordingTime(),
                                      _session_player->getDuration(), _session_player->viewTimeOffset());
    if (!next)
        return;
    assign(_timing, *next, &Player::timingChanged);
    auto* tagging = qobject_cast<SessionPage*>(_data_store.tagging());
    if (_playerview && tagging && tagging->is_loaded())
        update_playhead_in_webviews(_session_player->position());
}

void Player::toggle_play() {
    if (!_session_player)
        return;
    // Asks the session player and not the mirrored _is_playing, which can lag behind while a
    // change from another thread waits in the queue.
    if (_session_player->is_playing())
        _session_player->pause();
    else
        _session_player->play();
}

// The flag changes even without a session player; with one, the rate goes to half and back to full
// speed.
void Player::toggle_slow_motion() {
    assign(_is_slow_motion, !_is_slow_motion, &Player::is_slow_motionChanged);
    if (_session_player)
        _session_player->set_rate(_is_slow_motion ? 0.5f : 1.0f);
}

// Relative to the position at the time of the call: at 30 seconds, rewind10 seeks to 20.
void Player::seek_by(float seconds) {
    if (_session_player)
        _session_player->seekTo(_session_player->position() + seconds, false);
}

void Player::rewind10() {
    seek_by(-10);
}

void Player::rewind5() {
    seek_by(-5);
}

void Player::forward5() {
    seek_by(5);
}

void Player::forward10() {
    seek_by(10);
}

void Player::step_forward() {
    if (!_session_player)
        return;
    // Paused first, so playback does not run on from the new position. A step is 0.04 seconds, so
    // 25 of them make one second.
    _session_player->pause();
    seek_by(0.04f);
}

void Player::step_back() {
    if (!_session_player)
        return;
    _session_player->pause();
    seek_by(-0.04f);
}

void Player::toggle_mirroring() {
    // The field changes first, so when the session player reports the same value back, assign
    // finds it equal and raises no second signal.
    assign(_is_mirroring_enabled, !_is_mirroring_enabled, &Player::is_mirroring_enabledChanged);
    if (_session_player)
        _session_player->setMirroringEnabled(_is_mirroring_enabled);
}

void Player::toggle_tagging_view() {
    assign(_is_tagging_view_visible, !_is_tagging_view_visible, &Player::is_tagging_view_visibleChanged);
    // Saved on each toggle under the key the constructor reads, so the next player starts with the
    // same choice.
    _data_store.settings().set_value(taggingViewVisibleKey, _is_tagging_view_visible);
}

void Player::toggle_playlists_view() {
    assign(_is_playlists_view_visible, !_is_playlists_view_visible,
           &Player::is_playlists_view_visibleChanged);
    _data_store.settings().set_value(playlistsViewVisibleKey, _is_playlists_view_visible);
}

// The position in the recording's list is passed to the session player as its view index, so both
// must keep the views in the same order.
std::optional<qsizetype> Player::index_of_view(const QString& id) const {
    const auto views = get_views();
    for (qsizetype i = 0; i < views.size(); ++i)
        if (views[i].id == id)
            return i;
    return std::nullopt;
}

// A view that is not in the recording is not switched to, yet its id is still stored as the
// preference below.
void Player::set_view(const KorvaneView& view) {
    if (const auto index = index_of_view(view.id); index && _session_player && _playerview) {
        try_close_active_dialog();
        // A failed switch is logged and goes no further, so the menu is still brought in line
        // afterwards.
        try {
            _session_player->setViewIndex(std::size_t(*index), false, false);
        } catch (const std::exception& error) {
            _data_store.print(QStringLiteral("could not switch the view: ") +
                              QString::fromUtf8(error.what()));
        }
        _data_store.sync_main_menu();
        // A view that does not announce its changes is followed here.
        if (!_view_announces_view_id)
            on_view_current_view_id();
    }
    // Stored for playlistsLoaded, which picks this view when the session is opened again; an empty
    // id would have nothing to match.
    if (!view.id.isEmpty())
        _data_store.set_user_preference_for_current_session(selectedViewIdKey, view.id);
}

// Tries the stored view first, then the first one of the recording. A stored id that the recording
// no longer has falls through, and set_view then replaces it with the first view's id.
void Player::playlistsLoaded() {
    _data_store.print(QStringLiteral("playlist loaded"));
    const QVariant stored = _data_store.get_user_preference_for_current_session(selectedViewIdKey);
    if (stored.metaType().id() == QMetaType::QString)
        if (const auto view = get_view_with_id(stored.toString())) {
            set_view(*view);
            _data_store.sync_main_menu();
            return;
        }
    const auto views = get_views();
    if (!views.isEmpty()) {
        set_view(views.front());
        _data_store.sync_main_menu();
        return;
    }
    _data_store.print(QStringLiteral("error: no views!"));
}

void Player::start_recording_track(const QUuid&, const QString& name) {
    const auto index = index_of_view(current_view_id());
    if (!index || !_session_player)
        return;
    try {
        // Switching and starting share one try block, so a failed switch starts no track.
        _session_player->setViewIndex(std::size_t(*index), false, true);
        _session_player->startTracking(name.toStdString());
    } catch (const std::exception& error) {
        _data_store.print(QStringLiteral("could not start the track: ") + QString::fromUtf8(error.what()));
    }
}

void Player::stop_recording_track() {
    const auto index = index_of_view(current_view_id());
    if (!index || !_session_player)
        return;
    try {
        _session_player->setViewIndex(std::size_t(*index), false, false);
    } catch (const std::exception& error) {
        _data_store.print(QStringLiteral("could not switch the view: ") + QString::fromUtf8(error.what()));
    }
    // Outside the try block, so tracking stops even when the switch back failed.
    _session_player->stopTracking();
}

// Goes through the setters so that each dialog that was open raises its change signal.
void Player::try_close_active_dialog() {
    if (_is_tracking_dialog_shown)
        set_is_tracking_dialog_shown(false);
    if (_is_joystick_track_dialog_shown)
        set_is_joystick_track_dialog_shown(false);
    if (_is_camera_dialog_shown)
        set_is_camera_dialog_shown(false);
    if (_is_color_picker_dialog_shown)
        set_is_color_picker_dialog_shown(false);
}

void Player::set_is_camera_dialog_shown(bool shown) {
    assign(_is_camera_dialog_shown, shown, &Player::is_camera_dialog_shownChanged);
}

void Player::set_is_tracking_dialog_shown(bool shown) {
    assign(_is_tracking_dialog_shown, shown, &Player::is_tracking_dialog_shownChanged);
}

void Player::set_is_joystick_track_dialog_shown(bool shown) {
    assign(_is_joystick_track_dialog_shown, shown, &Player::is_joystick_track_dialog_shownChanged);
}

void Player::set_is_color_picker_dialog_shown(bool shown) {
    assign(_is_color_picker_dialog_shown, shown, &Player::is_color_picker_dialog_shownChanged);
}

void Player::unhandled_tap() {
    // This tap is used up by closing the dialog; hiding or showing the interface takes another
    // one.
    if (_is_camera_dialog_shown) {
        set_is_camera_dialog_shown(false);
        return;
    }
    if (has_valid_view() && view_tap_mode() == 0)
        assign(_is_ui_hidden, !_is_ui_hidden, &Player::is_ui_hiddenChanged);
}

void Player::two_finger_tap() {
    _data_store.print(QStringLiteral("twofinger tap"));
}

void Player::playerViewKeyDown(int key) {
    if (is_dialog_shown() || !has_valid_view())
        return;
    if (key == Qt::Key_Space) {
        toggle_play();
        return;
    }
    if (key == Qt::Key_Escape) {
        try_close_active_dialog();
        return;
    }
    if (key < Qt::Key_1 || key > Qt::Key_9)
        return;
    const auto views = get_views();
    // Key 1 is index 0, so key 3 asks for index 2 and is ignored with two views. The key of the
    // current view does nothing.
    const qsizetype index = key - Qt::Key_1;
    if (index < views.size() && _playerview->hasView() && views[index].id != current_view_id())
        set_view(views[index]);
}

void Player::scrollWheel(int angle_delta_y) {
    if (!has_valid_view() || !_session_player)
        return;
    // One usual wheel notch reports 120 and gives 10, and 60 gives 5. Truncation goes towards zero
    // on both sides, so 7 and -7 both give 0.
    _session_player->scrubBy(int(std::trunc(double(angle_delta_y) / 120.0 * 10.0)));
}

bool Player::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_object())
        return false;
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Escape || (key >= Qt::Key_1 && key <= Qt::Key_9)) {
            // Returning true keeps the key from the view itself, even when playerViewKeyDown
            // ignored it because of a dialog.
            playerViewKeyDown(key);
            return true;
        }
    } else if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // An exact match: the wheel with Control and another modifier, or with none, goes on to
        // the view.
        if (wheel->modifiers() == Qt::ControlModifier) {
            scrollWheel(wheel->angleDelta().y());
            return true;
        }
    }
    return false;
}

void Player::load_court_image(const Recording& recording) {
    const QString court = recording.isNull() ? QString() : recording.courtId();
    const QString site = _data_store.selected_site_url();
    QUrl url(site + QStringLiteral("/api/v2/courts/") + court + QStringLiteral("/thumbnail"),
             QUrl::StrictMode);
    // Checked before the token is added, so a missing court or site ends here with no request
    // made.
    if (court.isEmpty() || site.isEmpty() || !url.isValid()) {
        _data_store.print(QStringLiteral("Invalid URL or court ID"));
        return;
    }
    if (const auto token = _data_store.get_bearer_token()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("AuthToken"), *token);
        url.setQuery(query);
    }
    // Text without a host can still be a valid relative address, so the host is tested separately.
    if (!url.isValid() || url.host().isEmpty()) {
        _data_store.print(QStringLiteral("Failed to construct URL with components"));
        return;
    }
    // Owned by the model, so the request ends with it and the completion below can use this.
    _court_session = std::make_unique<platform::url_session_t>(_data_store.session_config());
    platform::url_session_t::request_t request;
    request.url = url;
    // Completions of a session that went with the model are not called.
    _court_session->send(request, [this, url](platform::url_session_t::response_t response) {
        // The error is looked at before the body, so a failed request is not reported as one
        // without data.
        if (!response.error.isEmpty()) {
            _data_store.print(QStringLiteral("Could not load court image: ") +
                              without_query(response.error, url));
            return;
        }
        if (response.body.isEmpty()) {
            _data_store.print(QStringLiteral("Could not load court image: no data"));
            return;
        }
        // Bytes that are no picture give a null image; it is stored too, so an unreadable answer
        // leaves no court image.
        QImage image = QImage::fromData(response.body);
        assign(_court_image, image, &Player::court_imageChanged);
        _data_store.print(image.isNull() ? QStringLiteral("Could not load court image: invalid image data")
                                         : QStringLiteral("Court image loaded"));
    });
}

#include "moc_Player.cpp"
