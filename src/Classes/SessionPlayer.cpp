/*
 * Plays one recording: it ties the view, the playback clock and the data source together and keeps
 * them in step. setView builds a clock for a camera view, and the display refresh then calls
 * prepareRendering, which steps that clock, publishes the tracking frame, hands the pictures to
 * the view and keeps the audio output and the joystick sender going. Server reports arrive on the
 * monitor's thread, and new manifests are queued to the application's thread. _mutex guards what
 * the refresh uses and _property_mutex the selections and the tracking frame. destroy ends
 * playback while the object itself lives on.
 */
#include "Classes/SessionPlayer.hpp"

#include "Classes/JoystickSample.hpp"
#include "Classes/bridge_time.hpp"
#include "networking/recording/recording_data_source.hpp"
#include "networking/sync/recording_manifest_fetcher.hpp"
#include "networking/sync/sensor_data_sender.hpp"
#include "networking/transport/api_error.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "schemas/recording.hpp"
#include "schemas/sensor_frame.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "videotools/audio_output.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

// Seconds between two updates of the buffer figures.
constexpr double fill_state_interval = 0.1;
// Seconds of audio each pull of the output asks the clock for.
constexpr float audio_pull_seconds = 0.1f;

} // namespace

using korvane::log_message;
using korvane::printable;
using korvane::server_config_t;
using korvane::schemas::local_recording_t;
using korvane::schemas::recording_t;
using korvane::schemas::uuid_t;

// The lambda builds the whole init_t because a delegating constructor can only pass on a finished
// value. The site id is set before it is used to ask for the subscription factory. A start time of
// -1 or less means none was asked for, and NaN fails the comparison too, so -1 leaves the optional
// empty while 0 starts at the beginning.
SessionPlayer::SessionPlayer(config_t config, QRectF frame, korvane::sites_monitor_t& sites_monitor,
                             const QString& site_id, const Recording& recording,
                             float autoplay_from_recording_time, const std::optional<QString>& directory,
                             QObject* parent)
    : SessionPlayer(
          [&] {
              init_t init{std::move(config), frame, {}, std::nullopt, {}, uuid_t(), std::nullopt};
              if (directory)
                  init.directory = std::filesystem::path(directory->toStdString());
              init.site_id = uuid_t(site_id.toStdString());
              init.factory = sites_monitor.subscription_factory(init.site_id, false);
              // An infinite time is no time of the recording to start from.
              if (autoplay_from_recording_time > -1 && std::isfinite(autoplay_from_recording_time))
                  init.autoplay_from_recording_time = autoplay_from_recording_time;
              init.recording = recording.schema();
              return init;
          }(),
          parent) {}

// For a caller that already holds the schema recording and a factory. The site id stays a default
// uuid and there is no start time. An empty factory is allowed: the player then has neither a
// server subscription nor a manifest poller and works from what the data source has.
SessionPlayer::SessionPlayer(config_t config, QRectF frame, local_recording_t recording,
                             std::optional<std::filesystem::path> directory,
                             subscription_factory_t site_subscription_factory, QObject* parent)
    : SessionPlayer(init_t{std::move(config), frame, std::move(recording), std::move(directory),
                           std::move(site_subscription_factory), uuid_t(), std::nullopt},
                    parent) {}

// The stopped flag is shared rather than a plain member because queued tasks hold a copy of it and
// may still read it after the player has gone.
SessionPlayer::SessionPlayer(init_t init, QObject* parent)
    : QObject(parent), _config(std::move(init.config)), stopped(std::make_shared<std::atomic<bool>>(false)),
      autoplay_from_recording_time(init.autoplay_from_recording_time), site_id(init.site_id) {
    korvane::recording_data_source_t::config_t source_config;
    source_config.data_dir = init.directory;
    source_config.manifest = init.recording;
    _own_data_source = std::make_shared<korvane::recording_data_source_t>(std::move(source_config));
    // A plain pointer to what _own_data_source owns. The two are cleared together in destroy, so a
    // test of either tells whether the data can still be used.
    _data_source = _own_data_source.get();
    _is_live = _data_source->manifest().is_live;
    _steal = false;
    _current_track.reset();
    _recording = init.recording;
    _runner = std::make_unique<korvane::io_context_runner_t>(1, true);

    // The view comes first: the first report may arrive at once, on the monitor's thread, and
    // connects the view too.
    createPlayerView(init.frame);

    // The subscription ends, waiting for a running report, before the rest of the player goes.
    if (init.factory)
        site_subscription =
            init.factory([this](std::optional<server_config_t> server) { on_server_report(server); });

    if (init.factory) {
        // The callbacks run on the poller's thread with its lock held: they only queue, or log.
        const std::string id = _recording.id;
        // The first callback captures the player, so the poller has to be reset before the members
        // go. The error callback takes a copy of the id instead and touches nothing of the player.
        manifest_poller = std::make_unique<korvane::api_fetcher_t<recording_t>>(
            _recording.id, init.factory,
            [this](recording_t recording) {
                // The manifest moves into the task and so outlives the callback. updateManifest
                // then runs on the application's thread, outside the poller's lock.
                dispatch_concurrent_task([recording = std::move(recording)](SessionPlayer* player) {
                    if (player)
                        player->updateManifest(recording);
                });
            },
            [id](korvane::api_error_t error) {
                log_message(boost::format("manifest poller error for /api/v2/recordings/%s: %s") % id %
                            printable(error.what()));
            },
            nullptr, true);
    }

    setMirroringEnabled(false);
    _mirroring_prepared = false;
}

// Works with or without an earlier destroy, since its steps test or reset pointers that may
// already be empty. The sources of callbacks end first, then the audio output, then the clock it
// pulls from, then the view, and the runner last because the joystick sender ran on it.
SessionPlayer::~SessionPlayer() {
    log_message(boost::format("SessionPlayer %p deallocating") % static_cast<const void*>(this));
    // No monitor, poller or site may reach into a player that is going away.
    (*_target_handle)([](SessionPlayer*& player) { player = nullptr; });
    manifest_poller.reset();
    site_subscription.reset();
    // The clock and the view use the data source, which goes with the members. The view's
    // refreshes run until the view goes and use the clock and the view under the lock.
    std::unique_ptr<GLPlayerView> view;
    {
        std::lock_guard lock(_mutex);
        unsafe_release_audio_output();
        (*_audio_clock)([](Replayer*& clock) { clock = nullptr; });
        if (replayer)
            replayer->destroy();
        replayer.reset();
        _joystick_sender.reset();
        std::lock_guard targets(_targets_mutex);
        view = std::move(playerView);
    }
    // Outside the lock: the view's display link ends with it and may be trying the lock.
    view.reset();
    // A released sender may still be closing on the runner: abandoned, its websocket would
    // never be freed. The websocket's own timeouts bound the wait.
    _runner->stop(true);
}

// Ends playback but leaves the object usable for its getters. The destroyed state turns play,
// pause, seekTo and set_rate into calls that do nothing. The clock is told to end but its object
// is kept until the destructor, while the view and the data source go here and their pointers
// become null.
void SessionPlayer::destroy() {
    log_message("SessionPlayer destroying");
    // First, so a refresh running beside the steps below sees a player on its way out.
    set_loading_state(destroyed);
    // Manifest and conflict tasks already in the queue test this flag when they run, so they
    // return before they reach a player that is half taken down.
    stop_concurrent_tasks();
    QObject::disconnect(this, &SessionPlayer::willPrepareRendering, nullptr, nullptr);
    QObject::disconnect(this, &SessionPlayer::twoFingerTapEventInSessionPlayer, nullptr, nullptr);
    manifest_poller.reset();
    if (playerView)
        playerView->suspend();
    endMirroring();
    {
        std::lock_guard lock(_mutex);
        unsafe_release_audio_output();
    }
    // These locks are taken in the order _mutex, _connect_mutex, _targets_mutex. Code that needs
    // two of them must keep this order, or it can deadlock with this method.
    std::lock_guard lock(_mutex);
    // The site's reports connect the data source and the view on the monitor's thread.
    std::lock_guard connecting(_connect_mutex);
    (*_audio_clock)([](Replayer*& clock) { clock = nullptr; });
    if (replayer)
        replayer->destroy();
    {
        std::lock_guard targets(_targets_mutex);
        if (playerView) {
            playerView->destroy();
            playerView.reset();
        }
    }
    _own_data_source.reset();
    _data_source = nullptr;
    _joystick_sender.reset();
}

// Passing null removes the clock. The old one is declared outside the locked block, so its
// destructor, with whatever it waits for, runs after the lock is released and holds up no refresh.
// The audio handle is switched in the same hold, so the output pulls from the new clock or from
// none.
void SessionPlayer::set_replayer(std::unique_ptr<Replayer> clock) {
    std::unique_ptr<Replayer> old;
    {
        std::lock_guard lock(_mutex);
        old = std::move(replayer);
        if (old)
            old->destroy();
        replayer = std::move(clock);
        (*_audio_clock)([&](Replayer*& current) { current = replayer.get(); });
    }
}

// Runs after the data source is made, because the view's configuration carries a pointer to it.
// Without a view factory there is no view, and setView and updateManifest then return at once.
void SessionPlayer::createPlayerView(QRectF frame) {
    if (!_config.view_factory)
        return;
    GLPlayerView::config_t view_config;
    view_config.frame = frame;
    view_config.data_source = _data_source;
    view_config.renderer_delegate = this;
    view_config.gesture_delegate = this;
    view_config.allow_gestures = true;
    view_config.distortion = 0;
    view_config.initial_ptz = {0.0f, 0.0f, 1.0f};
    view_config.is_ptz = false;
    auto view = _config.view_factory(std::move(view_config));
    // Its display link may refresh already, reading playerView under the lock.
    std::lock_guard lock(_mutex);
    playerView = std::move(view);
}

// Stores a value and emits the signal only when it differs from the one before. Exchange does both
// in one step, so of two threads storing the same new value just one emits. NaN differs from
// itself and would emit each time, which is one more reason for seekTo to turn it away.
template <typename T>
void SessionPlayer::set(std::atomic<T>& field, T value, void (SessionPlayer::*changed)()) {
    if (field.exchange(value) != value)
        Q_EMIT(this->*changed)();
}

// A lost server raises the flag but leaves the stored server in place. When the same server is
// reported again, connect finds it unchanged and only the flag is cleared. With a new server the
// flag is cleared after the connection has been passed on.
void SessionPlayer::on_server_report(std::optional<server_config_t> server) {
    if (server) {
        connect(std::move(server));
        set_is_disconnected(false);
    } else {
        log_message("No connection");
        set_is_disconnected(true);
    }
}

void SessionPlayer::connect(std::optional<server_config_t> server) {
    if (!server)
        return;
    // One connection at a time, so the data source ends on the server that was stored last;
    // destroy releases the data source and the view under the same lock.
    std::lock_guard connecting(_connect_mutex);
    if (!_data_source)
        return;
    // Comparing and storing are one step on the locked value. Reports of A, A and B therefore
    // connect twice: once for A and once for B.
    const bool changed = _current_server([&](std::optional<server_config_t>& current) {
        if (current && *current == *server)
            return false;
        current = *server;
        return true;
    });
    if (!changed)
        return;
    // The data source connects first, and the view then gets its io_context along with the same
    // server.
    _data_source->connect(*server);
    if (playerView)
        playerView->connect(*server, _data_source->io_context());
}

std::optional<server_config_t> SessionPlayer::currentServer() const {
    return _current_server.read([](const std::optional<server_config_t>& current) { return current; });
}

// Answers no until a server has been reported. A first view chosen before then goes straight to
// ready instead of waiting for a picture.
bool SessionPlayer::usesRemoteUrl() const {
    return _current_server.read([](const std::optional<server_config_t>& current) {
        return current && current->is_remote_connection;
    });
}

void SessionPlayer::updateManifest(local_recording_t recording) {
    if (!playerView || !_data_source)
        return;
    // Only the initial state moves on here. A later manifest, which a live recording keeps
    // sending, must not put a player that already waits for video or is ready back to an earlier
    // state.
    if (usesRemoteUrl() && _loading_state == initial)
        set_loading_state(manifest_received);
    const auto current_view = playerView->getCurrentView();
    std::vector<recording_t::tracking_stream_t> added;
    try {
        added = _data_source->update_manifest(std::move(recording));
    } catch (const std::exception& e) {
        // Another recording's manifest: this one stays.
        log_message(boost::format("manifest update refused: %s") % printable(e.what()));
        return;
    }
    for (const auto& stream : added) {
        log_message(boost::format("new tracking stream: %s") % printable(stream.name));
        // A stream without a view id belongs to every view. One for another view goes no further
        // than the data source for now, and its clock gets it when setView asks for that view's
        // sensor streams.
        if (!stream.view_id || (current_view && *stream.view_id == current_view->id)) {
            log_message(boost::format("adding new tracking stream: %s to reader") % printable(stream.name));
            // The refresh uses the clock under this lock. Taking it for each stream keeps the hold
            // short, and the clock is tested again each time.
            std::lock_guard lock(_mutex);
            if (replayer)
                replayer->addTrackingStream({_data_source->segment_provider(stream.name), stream});
        }
    }
    _is_live = _data_source->manifest().is_live;
    Q_EMIT recordingAboutToChange();
    Q_EMIT recordingChanged();
}

bool SessionPlayer::arePlaylistsLoaded() {
    return _data_source && _data_source->is_initial_playlist_read_done(
                               korvane::recording_data_source_t::playlist_wait_t::all_streams);
}

// Called from the refresh at most about ten times a second. When the data source has no fill
// state, the last progress figures stay as they were. The bandwidth is multiplied by 0.000008, so
// 1,250,000 is shown as 10. Without a clock the available time is 0.
void SessionPlayer::updateFillState() {
    if (!_own_data_source)
        return;
    if (auto fill = _own_data_source->get_buffer_fill_state()) {
        set(_foward_buffer_fill_progress, fill->ahead, &SessionPlayer::foward_buffer_fill_progressChanged);
        set(_backward_buffer_fill_progress, fill->behind,
            &SessionPlayer::backward_buffer_fill_progressChanged);
    }
    set(_current_bandwidth_mbps, static_cast<float>(_own_data_source->current_bandwidth() * 0.000008),
        &SessionPlayer::current_bandwidth_mbpsChanged);
    set(_availableRecordingTime, replayer ? replayer->max_available_recording_time() : 0.0f,
        &SessionPlayer::availableRecordingTimeChanged);
}

// Runs a task later on the application's thread. The event is addressed to the application and not
// to the player, as Qt drops events whose receiver has been deleted. The task therefore still runs
// after the player has gone, with a null pointer it has to test for. Without an application object
// the task is dropped.
void SessionPlayer::dispatch_concurrent_task(task_t task) {
    auto* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application,
        [player = QPointer<SessionPlayer>(this), task = std::move(task), stopped = stopped] {
            if (*stopped)
                return;
            task(player.data());
        },
        Qt::QueuedConnection);
}

// The flag is not cleared again, so tasks queued after this call do nothing either.
void SessionPlayer::stop_concurrent_tasks() {
    *stopped = true;
}

Recording SessionPlayer::getRecording() const {
    if (!_data_source)
        return {};
    return Recording::recordingWithSchema(_data_source->manifest());
}

bool SessionPlayer::hasFieldCalibration() const {
    return playerView && playerView->hasFieldCalibration();
}

bool SessionPlayer::hasColorCorrection() const {
    return playerView && playerView->hasColorCorrection();
}

bool SessionPlayer::updateIndicators() {
    const bool buffering = isBuffering();
    set(_is_buffering, buffering, &SessionPlayer::is_bufferingChanged);
    return buffering;
}

bool SessionPlayer::isBuffering() const {
    return replayer && replayer->isBuffering();
}

namespace {

// The names are converted once, when the selection changes, and kept beside it, so that a refresh
// can copy them without converting from QString for each frame.
std::vector<std::string> to_names(const QStringList& list) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(list.size()));
    for (const auto& name : list)
        names.push_back(name.toStdString());
    return names;
}

} // namespace

// One display refresh, with step the seconds since the previous one. Its order matters: jump to
// live if needed, aim the downloads, suspend or resume the video, step the clock, then publish,
// draw and send. Nearly all of it runs with _mutex held, so what it calls must use the variants
// that do not take that lock.
bool SessionPlayer::prepareRendering(double timestamp, double step) {
    // A refresh that finds the player busy draws nothing; the view carries the step over.
    std::unique_lock lock(_mutex, std::try_to_lock);
    if (!lock)
        return false;
    // Slots connected directly run inside _mutex. They must not call methods that take it, such as
    // set_rate or startTracking.
    Q_EMIT willPrepareRendering();
    const bool buffering = updateIndicators();
    // Asking again costs a walk over every tracking segment near the playhead: the answer above
    // holds unless the clock has moved since.
    bool moved = stayLiveIfNeeded();
    // Comes after the possible jump to live, so the downloads gather around the new position in
    // this same refresh.
    if (_own_data_source)
        _own_data_source->set_download_around_time(replayer ? ticks_to_seconds(replayer->current_time())
                                                            : 0.0f);

    // While the picture is faded out the video is suspended and the clock runs on by itself. The
    // calls below report only a change, so of a long fade just the first refresh counts as moved.
    const bool faded = playerView && playerView->isFadedOut();
    if (replayer) {
        // A resume seeks, and a suspended clock leaves the video out of its answer.
        if (faded ? replayer->suspendVideo() : replayer->resumeVideo())
            moved = true;
    }
    // Stays true where no new picture is to be expected: without a clock, while paused, at the
    // stream's end or while faded out. Only during visible playback does the buffering answer
    // decide.
    bool stalled = true;
    if (replayer && replayer->is_playing() && !isPlayheadAtStreamEnd() && !faded)
        stalled = moved ? isBuffering() : buffering;
    // With refreshes at 60 Hz this lets about every sixth one through, which spares listeners
    // signals they could not show anyway.
    if (timestamp - _last_fill_state_update >= fill_state_interval) {
        updateFillState();
        _last_fill_state_update = timestamp;
    }

    bool shown = false;
    if (replayer) {
        // When the clock has nothing new, this block is skipped and the last picture, tracking
        // frame and position stay as they are.
        if (auto frame = replayer->frameAfterTime(static_cast<float>(step))) {
            auto tracking = std::make_shared<TrackingDataFrame>(std::move(frame->tracking));
            // The empty test and the append are one hold, so a choice the user makes meanwhile
            // is never overwritten.
            bool selected = false;
            std::optional<std::string> follow;
            std::vector<std::string> players;
            {
                std::lock_guard properties(_property_mutex);
                if (_selectedTracksForPlayers.isEmpty()) {
                    // With no track chosen, the first one with players is taken. If this frame has
                    // none, the selection stays empty and the next frame is tried.
                    if (auto first = tracking->getFirstTrackWithPlayers()) {
                        _selectedTracksForPlayers.append(QString::fromStdString(first->name()));
                        _player_names = to_names(_selectedTracksForPlayers);
                        selected = true;
                    }
                }
                follow = _follow_name;
                players = _player_names;
            }
            // Emitted after the property lock is released, since a slot is likely to read
            // selectedTracksForPlayers, which takes the same lock.
            if (selected)
                Q_EMIT selectedTracksForPlayersChanged();
            // Selected before it is published: readers on other threads never see it change.
            tracking->setSelectedTracksForFollow(std::move(follow), std::move(players));
            // The frame this one replaces is let go once the pictures are handed over.
            const auto replaced = getCurrentTrackingDataFrame();
            // Has to come before getValidItemsToFollow below, which reads the published frame and
            // not the local one.
            setCurrentTrackingDataFrame(tracking);
            if (_mirroring_enabled)
                prepareMirroring();
            if (!frame->frames.empty() && playerView &&
                playerView->consumeVideo(frame->frames, frame->time, frame->color_calibration)) {
                shown = true;
                if (usesRemoteUrl() && _loading_state == waiting_for_video)
                    set_loading_state(ready);
            }
            // During a fade there is no picture to consume, but the tracking is still passed on,
            // so what the view draws from it keeps moving.
            if ((shown || faded) && playerView)
                playerView->processTrackingDataFrame(tracking, getValidItemsToFollow());
        }
        if (shown || faded)
            set(_position, replayer->position_in_recording_time(), &SessionPlayer::positionChanged);
    }
    // Before sendPTZ, so that a sender made in this refresh can take its first sample at once. The
    // position was set just above, so the sample carries the time of the picture shown.
    prepareWebSocketWriter();
    if (shown && _current_track)
        sendPTZ();
    startAudioIfNeeded();
    // False tells the view that nothing came of this refresh, as when the lock was busy. With
    // syncScreenUpdate on, that happens when the clock plays without stalling and yet no picture
    // was taken. With the option off, or without a view, the answer is true.
    return shown || stalled || !(playerView && playerView->options().syncScreenUpdate);
}

// Switching on only sets the flag, and the next refresh that gets a frame registers the targets.
// Switching off clears the flag first and then undoes the registration.
void SessionPlayer::setMirroringEnabled(bool enabled) {
    if (_mirroring_enabled.exchange(enabled) != enabled)
        Q_EMIT mirroring_enabledChanged();
    if (!enabled)
        endMirroring();
}

// Called for each frame, but only the first call gets through. The enabled flag is read again
// under the lock: a switch-off either finds the registration finished and undoes it, or has
// cleared the flag before this test. Mirroring cannot stay registered after it.
void SessionPlayer::prepareMirroring() {
    std::lock_guard lock(_mirroring_mutex);
    if (!_mirroring_enabled || _mirroring_prepared || !_config.external_monitor)
        return;
    log_message("begin mirroring");
    // The callbacks hold the shared handle and not the player. The destructor puts null into it,
    // so a monitor that calls late finds no player and does nothing.
    _config.external_monitor->addRenderTarget(
        [handle = _target_handle](const my_vulkan::helpers::render_target_t& target) {
            (*handle)([&](SessionPlayer* player) {
                if (!player)
                    return;
                log_message("getting add render target callback in session player");
                player->addRenderTarget(target);
            });
        },
        [handle = _target_handle](const my_vulkan::helpers::render_target_t& target) {
            (*handle)([&](SessionPlayer* player) {
                if (player)
                    player->dropRenderTarget(target);
            });
        });
    _mirroring_prepared = true;
}

void SessionPlayer::endMirroring() {
    std::lock_guard lock(_mirroring_mutex);
    if (!_mirroring_prepared)
        return;
    log_message("end mirroring");
    if (_config.external_monitor)
        _config.external_monitor->removeRenderTarget();
    _mirroring_prepared = false;
}

// The target is kept even when the view shows nothing yet. setView hands all kept targets to the
// view once it is prepared, so none is lost by arriving early or by a change of view.
void SessionPlayer::addRenderTarget(const my_vulkan::helpers::render_target_t& target) {
    log_message("adding capture target");
    {
        std::lock_guard lock(_targets_mutex);
        captureTargets.push_back(target);
        if (playerView && playerView->hasView())
            playerView->addTarget(target);
    }
    // Outside the lock, because a listener that calls getCaptureTargets takes it again.
    Q_EMIT captureTargetsChanged();
}

void SessionPlayer::dropRenderTarget(const my_vulkan::helpers::render_target_t& target) {
    log_message("removing capture target");
    {
        std::lock_guard lock(_targets_mutex);
        if (playerView)
            playerView->removeTarget(target);
        std::erase_if(captureTargets, [&](const auto& kept) { return kept.same_target(target); });
    }
    Q_EMIT captureTargetsChanged();
}

std::vector<my_vulkan::helpers::render_target_t> SessionPlayer::getCaptureTargets() const {
    std::lock_guard lock(_targets_mutex);
    return captureTargets;
}

bool SessionPlayer::isBirdviewVisible() const {
    return playerView && playerView->isBirdviewVisible();
}

void SessionPlayer::onTwoFingerTapInPlayerView() {
    Q_EMIT twoFingerTapEventInSessionPlayer();
}

void SessionPlayer::onBeginPanInPlayerView() {
    // A pan on a paused picture stops following.
    if (!is_playing() && playerView)
        playerView->options().autoFollowOverruled = true;
}

// Opens no connection itself. The name it stores makes the next refresh create the sender in
// prepareWebSocketWriter, and from then on each shown picture sends a sample.
void SessionPlayer::startTracking(const std::string& stream_name) {
    std::lock_guard lock(_mutex);
    _current_track = stream_name;
    if (playerView)
        playerView->setEnable_joystick(true);
    // Without a change signal, as the tracking dialog expects.
    _is_tracking = true;
}

void SessionPlayer::stopTracking() {
    std::lock_guard lock(_mutex);
    _current_track.reset();
    if (playerView)
        playerView->setEnable_joystick(false);
    _joystick_sender.reset();
    // Clearing the waiting time and the backoff lets the next startTracking connect at once,
    // whatever failures came before.
    _sender_retry_at.reset();
    _sender_backoff.reset();
    _is_tracking = false;
}

// Only notes the wish. The next refresh replaces the rejected sender with one that asks to take
// the stream over, or drops the wish when there is no conflict.
void SessionPlayer::steal() {
    log_message("steal in session!");
    std::lock_guard lock(_mutex);
    _steal = true;
}

std::optional<std::string> SessionPlayer::getConflictingProducerId() const {
    return _joystick_sender ? _joystick_sender->rejecting_producer_id() : std::nullopt;
}

// Joins the run id and the user name with a colon. Run 42 without a known user gives "42:unknown".
std::string SessionPlayer::producerId() const {
    const QString run = _config.run_id ? _config.run_id() : QString();
    const auto user = _config.user_name ? _config.user_name() : std::nullopt;
    return run.toStdString() + ":" + (user ? user->toStdString() : std::string("unknown"));
}

// Brings the sender in line with what is wanted, once per refresh and under _mutex. A rejected
// sender is kept, because it is what knows the rejecting producer, until a steal replaces it. A
// failed one is dropped and may be replaced further down in the same call. The conflict is
// compared with the one last reported, so listeners hear only of changes.
void SessionPlayer::prepareWebSocketWriter() {
    const auto conflict = getConflictingProducerId();
    if (conflict != _reported_conflict) {
        log_message(boost::format("conflict id changed: %s") % printable(conflict.value_or("(null)")));
        _reported_conflict = conflict;
        dispatch_concurrent_task([conflict](SessionPlayer* player) {
            if (!player)
                return;
            {
                std::lock_guard lock(player->_property_mutex);
                player->_conflicting_producer_id = conflict;
            }
            Q_EMIT player->conflicting_producer_idChanged();
        });
    } else if (_joystick_sender && _joystick_sender->failed()) {
        _joystick_sender.reset();
        log_message("joystick sender failed");
    }
    // A steal with no conflict to settle is forgotten, so it cannot push out a producer that turns
    // up later.
    if (!conflict && _steal)
        _steal = false;
    if (_current_track && (!_joystick_sender || (conflict && _steal)))
        make_sender();
    if (!_current_track && _joystick_sender)
        _joystick_sender.reset();
}

void SessionPlayer::make_sender() {
    // A failing start is retried after a pause that grows, not on every refresh.
    if (_sender_retry_at && std::chrono::steady_clock::now() < *_sender_retry_at)
        return;
    // Without a server there is nothing to connect to, and the next refresh asks again. This is
    // not a failure and does not lengthen the pause between attempts.
    auto server = currentServer();
    if (!server)
        return;
    const std::string producer = producerId();
    log_message(boost::format("starting sender with producer id: %s") % printable(producer));
    try {
        // The previous sender closes before its successor asks for the stream.
        _joystick_sender.reset();
        _joystick_sender = std::make_unique<korvane::sensor_data_sender_t>(
            _runner->io_context().get_executor(), _recording.id, *_current_track, "tracking_data", false,
            *server, producer, _steal, false);
        // Cleared once the new sender has been built with it, so one request to steal serves one
        // sender.
        _steal = false;
        _joystick_sender->run();
        _sender_backoff.reset();
        _sender_retry_at.reset();
    } catch (const std::exception& e) {
        log_message(boost::format("SessionView: sensor sender instantiation failed: %s") %
                    printable(e.what()));
        _joystick_sender.reset();
        // The refresh finds no sender and calls again each time, but returns early until this
        // moment has passed. A steady clock keeps the pause right when the system time is changed.
        _sender_retry_at = std::chrono::steady_clock::now() + _sender_backoff.next();
    }
}

void SessionPlayer::sendPTZ() {
    const auto ptz = playerView ? playerView->getPTZ() : std::nullopt;
    if (!ptz || !_joystick_sender)
        return;
    // Recording time in milliseconds, cut toward zero.
    _joystick_sender->send(
        nlohmann::json(joystick_sample(static_cast<long long>(std::trunc(position() * 1000.0)), *ptz)));
}

QString SessionPlayer::conflicting_producer_id() const {
    std::lock_guard lock(_property_mutex);
    return _conflicting_producer_id ? QString::fromStdString(*_conflicting_producer_id) : QString();
}

QString SessionPlayer::selectedTrackForFollow() const {
    std::lock_guard lock(_property_mutex);
    return _selectedTrackForFollow;
}

QStringList SessionPlayer::selectedTracksForPlayers() const {
    std::lock_guard lock(_property_mutex);
    return _selectedTracksForPlayers;
}

namespace {

constexpr float default_aspect_ratio = 16.0f / 9.0f;
// The first clock starts this far after the latest stream's beginning, so that all cameras have a
// picture. With a largest offset of 1.2 s it starts at 1.7 s.
constexpr float start_lead = 0.5f;
constexpr float download_radius = 10;
// Live playback aims this many seconds before the newest data, so there is some left to play while
// more arrives.
constexpr float live_margin = 5;
constexpr float stay_live_tolerance = 2;
constexpr float scrub_step = 1.0f / 60.0f;

korvane::video_source_t video_source(bool use_preview, bool use_preview_input) {
    if (!use_preview)
        return korvane::video_source_t::view_streams;
    return use_preview_input ? korvane::video_source_t::preview_input
                             : korvane::video_source_t::preview_stream;
}

// Taken from the first camera. A missing width counts as 1920 and a missing height as 1080, each
// by itself, so 1280 without a height gives about 1.19. A panorama, a view without cameras and a
// height of 0 get 16:9, the last to avoid dividing by zero.
float aspect_ratio(const korvane::schemas::view_t& view) {
    if (view.is_pano() || view.cameras.empty())
        return default_aspect_ratio;
    const auto& camera = view.cameras.front();
    const auto height = static_cast<float>(camera.height.value_or(1080));
    if (height == 0)
        return default_aspect_ratio;
    return static_cast<float>(camera.width.value_or(1920)) / height;
}

std::string to_text(korvane::time_point_t time) {
    std::ostringstream out;
    out << time;
    return out.str();
}

} // namespace

korvane::field_type_t SessionPlayer::field_type() const {
    const QString rugby =
        _config.settings ? _config.settings->value("rugby_site_id", QString()).toString() : QString();
    return rugby == QString::fromStdString(site_id) ? korvane::field_type_t::rugby
                                                    : korvane::field_type_t::soccer;
}

// The manifest is copied once, so the range check and the lookup see the same list. With three
// views, index 3 throws; without a data source the call does nothing.
void SessionPlayer::setViewIndex(std::size_t index, bool usePreview, bool usePreviewInput) {
    if (!_data_source)
        return;
    const auto manifest = _data_source->manifest();
    if (index >= manifest.views.size())
        throw std::out_of_range("view index " + std::to_string(index) + " is past the recording's " +
                                std::to_string(manifest.views.size()) + " views");
    const auto view = manifest.views[index];
    setView(view, usePreview, usePreviewInput);
}

// Replaces the clock by one for another view and carries over position, rate, audio stream and
// whether it was playing. These are read from the old clock before it goes and given to the new
// one after it is in place. Refreshes are suspended meanwhile.
void SessionPlayer::setView(const recording_t::view_t& view, bool usePreview, bool usePreviewInput) {
    if (!playerView || !_data_source)
        return;
    // Every lookup that can fail comes first, so a refused view changes nothing.
    const auto manifest = _data_source->manifest();
    // The latest start among the view's streams, where a stream without an offset counts as 0.
    // Offsets of 0, 1.2 and none give 1.2.
    float max_offset = 0;
    for (const auto& name : view.streams)
        max_offset = std::max(max_offset, manifest.get_video_stream(name).offset_seconds.value_or(0.0f));
    const auto index = manifest.get_view_index(view.id);
    // The streams the downloads and the new clock take: a stream the data source left out (no
    // picture size, a missing preview) refuses the view here rather than after the old clock went.
    const auto source = video_source(usePreview, usePreviewInput);
    (void)_data_source->video_streams_for_view(index, source);
    (void)_data_source->sensor_streams_for_view(index);
    (void)_data_source->color_correction_stream_for_view(index);

    const bool had_view = playerView->getCurrentView().has_value();
    playerView->setFixedAspectRatio(aspect_ratio(view));
    if (!had_view)
        set_loading_state(usesRemoteUrl() ? waiting_for_video : ready);

    // The matching signal comes from the guard's destructor below, so listeners get the pair even
    // when making the clock throws.
    Q_EMIT selectedViewStateAboutToChange();
    playerView->suspend();
    // Refreshes resume however the switch ends.
    struct resume_t {
        SessionPlayer* player;
        ~resume_t() {
            if (player->playerView)
                player->playerView->resume();
            Q_EMIT player->selectedViewStateChanged();
        }
    } resume{this};

    korvane::time_point_t start =
        replayer ? replayer->current_time() : seconds_to_ticks(start_lead + max_offset);
    // A requested start time wins over the old clock's position, but not over the streams'
    // beginning: 0.4 with an offset of 1.2 starts at 1.2.
    if (autoplay_from_recording_time) {
        const float autoplay = *autoplay_from_recording_time;
        start = seconds_to_ticks(std::isnan(max_offset) ? autoplay : std::max(autoplay, max_offset));
    }
    const int drag_mode = playerView->dragMode();
    log_message(boost::format("starting view at time %s") % to_text(start));
    // Without an old clock the first view starts playing, at normal rate.
    const bool was_playing = replayer ? replayer->is_playing() : true;
    const float rate = replayer ? replayer->get_rate() : 1.0f;
    // Copied now, because stopAudio below forgets the name.
    const auto audio_stream = _playing_audio_stream;

    if (replayer) {
        // The output stops before its clock goes.
        stopAudio();
        set_replayer(nullptr);
    }

    // The downloads are aimed at the new streams and the start time before the clock exists, so
    // the segments it asks for first are already on their way.
    if (_own_data_source) {
        _own_data_source->set_download_streams_for_view(index, source, true);
        _own_data_source->set_download_around_time(ticks_to_seconds(start));
        _own_data_source->set_download_radius(download_radius);
    }

    // Shapes are kept only from one panorama to another. This has to be asked before
    // prepareWithView changes the current view.
    const auto shown = playerView->getCurrentView();
    const bool keep_shapes = had_view && shown && shown->is_pano() && view.is_pano();
    playerView->prepareWithView(view, manifest.court.field_size, field_type(), keep_shapes, std::nullopt);
    if (!view.is_pano())
        playerView->showOverview();
    // connect passes a server on only when it changes, so the newly prepared view has to be given
    // the current one here.
    if (auto server = currentServer())
        playerView->connect(*server, _data_source->io_context());
    if (drag_mode == 1)
        playerView->setDragMode(1);
    {
        std::lock_guard lock(_targets_mutex);
        for (const auto& target : captureTargets)
            playerView->addTarget(target);
    }

    log_message("creating replayer");
    // Built outside _mutex, as opening the streams can take time. Only the swap in set_replayer
    // needs the lock.
    auto made =
        createReplayerForView(*playerView, max_offset, ticks_to_seconds(start), usePreview, usePreviewInput);
    set_replayer(std::move(made));
    // After the swap, because the audio stream is handed to the clock that is current.
    if (audio_stream)
        startAudioStream(*audio_stream);
    set_rate(rate);
    if (was_playing) {
        // A live recording goes to its newest part unless a start time was asked for. A player
        // that was paused stays paused at its position.
        if (!isLiveSession() || autoplay_from_recording_time) {
            play();
            log_message("play");
        } else {
            goLive();
            log_message("go live");
        }
    }
    // The start time serves once. Later changes of view go on from where the clock is.
    autoplay_from_recording_time.reset();
}

// Makes the same lookups that setView tried beforehand, so a view that passed there should not
// fail here. A configured factory takes the place of the standard clock and gets the same sources.
// The clock uses the view's device.
std::unique_ptr<Replayer> SessionPlayer::createReplayerForView(GLPlayerView& view, float max_offset,
                                                               float time, bool usePreview,
                                                               bool usePreviewInput) {
    const auto shown = view.getCurrentView();
    if (!shown)
        throw std::runtime_error("the player view shows no view to make a clock for");
    const auto index = _data_source->manifest().get_view_index(shown->id);
    replayer_sources_t sources{
        _data_source->video_streams_for_view(index, video_source(usePreview, usePreviewInput)),
        _data_source->sensor_streams_for_view(index),
        _data_source->color_correction_stream_for_view(index),
        max_offset,
        time,
        _data_source->duration()};
    if (_config.replayer_factory)
        return _config.replayer_factory(std::move(sources), view);
    return std::make_unique<Replayer>(std::move(sources.video_providers),
                                      std::move(sources.tracking_providers),
                                      std::move(sources.color_calibration_provider), sources.max_offset,
                                      sources.time, sources.duration, view.device(), view.getDepth());
}

void SessionPlayer::play() {
    // Once destroyed, the clock and the data source are going: transport does nothing.
    if (_loading_state == destroyed)
        return;
    // While playing, only what lies ahead is wanted. pause switches to both directions, since
    // scrubbing may go back.
    if (_own_data_source)
        _own_data_source->set_download_strategy(korvane::segment_download_strategy_t::forward);
    if (replayer)
        replayer->play();
    set_is_playing(true);
    if (playerView)
        playerView->options().autoFollowOverruled = false;
}

void SessionPlayer::pause() {
    if (_loading_state == destroyed)
        return;
    if (replayer)
        replayer->pause();
    set_is_playing(false);
    // Otherwise the next refreshes would see the paused playhead fall behind the live position and
    // start playback again there.
    if (isLiveSession())
        set_is_stay_live(false);
    if (_own_data_source)
        _own_data_source->set_download_strategy(korvane::segment_download_strategy_t::bidirectional);
}

void SessionPlayer::setIs_stay_live(bool value) {
    set_is_stay_live(value);
}

void SessionPlayer::playFrom(float time) {
    seekTo(time, false);
    play();
}

// The position is stored before the clock seeks, so the display follows at once. It is stored as
// asked for, and the next shown picture replaces it with the clock's own, which is kept inside the
// view.
void SessionPlayer::seekTo(float time, bool withCache) {
    // A time that is no number names no place to go to.
    if (std::isnan(time) || _loading_state == destroyed)
        return;
    set(_position, time, &SessionPlayer::positionChanged);
    // Seeking to the live position or past it turns staying live on, and seeking before it turns
    // it off. With the newest data at 100 s, 96 turns it on and 90 turns it off.
    if (isLiveSession())
        set_is_stay_live(time >= getLiveRecordingTimeWithMargin());
    if (replayer)
        replayer->seekToRecordingTime(time, withCache);
}

float SessionPlayer::get_rate() const {
    return replayer ? replayer->get_rate() : 0.0f;
}

void SessionPlayer::set_rate(float rate) {
    if (_loading_state == destroyed)
        return;
    std::lock_guard lock(_mutex);
    unsafe_set_rate(rate);
}

// The caller holds _mutex. The audio output is given its rate when it starts and so cannot be kept
// across a change: the feed and the output stop first, then the clock changes.
void SessionPlayer::unsafe_set_rate(float rate) {
    // The video player steps its position by the rate: one that is not finite has it nowhere.
    if (!replayer || !std::isfinite(rate) || rate == replayer->get_rate())
        return;
    replayer->stopAudio();
    // A later refresh makes a new output at the new rate.
    unsafe_release_audio_output();
    replayer->set_rate(rate);
    // Slower than real time, playback would keep falling behind and be thrown forward again and
    // again.
    if (isLiveSession() && rate < 1)
        set_is_stay_live(false);
}

// Negative steps go back: from 12.5 s, -3 steps lead to 12.45 s.
void SessionPlayer::scrubBy(int steps) {
    pause();
    seekTo(position() + static_cast<float>(steps) * scrub_step, true);
}

// The flag is set after the seek on purpose. seekTo works out the live position anew, and if data
// arrived in between, the time passed in is already too early and would turn the flag off.
void SessionPlayer::goLive() {
    playFrom(getLiveRecordingTimeWithMargin());
    set_is_stay_live(true);
    set_rate(1);
}

// From the refresh, which holds the lock that set_rate takes.
void SessionPlayer::unsafe_go_live() {
    playFrom(getLiveRecordingTimeWithMargin());
    set_is_stay_live(true);
    unsafe_set_rate(1);
}

// Answers whether it moved the clock, so the refresh knows its buffering answer is out of date.
// With the newest data at 100 s the target is 95, but the jump comes only below 93. Without this
// tolerance nearly every arriving segment would cause a seek.
bool SessionPlayer::stayLiveIfNeeded() {
    const bool behind =
        isLiveSession() && is_stay_live() && replayer &&
        replayer->position_in_recording_time() < getLiveRecordingTimeWithMargin() - stay_live_tolerance;
    if (behind)
        unsafe_go_live();
    return behind;
}

// Can be negative early in a recording: with 3 s of data it is -2, and the clock then limits the
// seek to what it has.
float SessionPlayer::getLiveRecordingTimeWithMargin() const {
    return replayer ? replayer->max_available_recording_time() - live_margin : 0.0f;
}

bool SessionPlayer::isPlayheadAtStreamEnd() const {
    return replayer && replayer->isPlayheadAtStreamEnd();
}

float SessionPlayer::getDuration() const {
    return replayer ? replayer->duration() : 0.0f;
}

float SessionPlayer::viewTimeOffset() const {
    return replayer ? replayer->getViewTimeOffset() : 0.0f;
}

// A negative index, or one past the list, turns the audio off.
void SessionPlayer::setAudioStreamIndex(int index) {
    const auto streams =
        _data_source ? _data_source->manifest().audio_streams : std::vector<recording_t::audio_stream_t>();
    if (index >= 0 && static_cast<std::size_t>(index) < streams.size())
        startAudioStream(streams[static_cast<std::size_t>(index)].name);
    else
        stopAudio();
}

// The previous stream is stopped first, even when it has the same name. The download is added
// before the clock gets its provider. Without a clock the name is still remembered, and setView
// gives it to the clock it makes.
void SessionPlayer::startAudioStream(const std::string& name) {
    std::lock_guard lock(_mutex);
    unsafe_stop_audio();
    if (!_data_source)
        return;
    _data_source->add_download_stream(name);
    _playing_audio_stream = name;
    if (replayer)
        replayer->setAudioStream(_data_source->segment_provider(name));
}

void SessionPlayer::stopAudio() {
    std::lock_guard lock(_mutex);
    unsafe_stop_audio();
}

// The caller holds _mutex. The clock's feed and the output end before the download does, so
// nothing still reads from a stream that is no longer fetched.
void SessionPlayer::unsafe_stop_audio() {
    if (replayer)
        replayer->removeAudioStream();
    unsafe_release_audio_output();
    if (_playing_audio_stream) {
        if (_data_source)
            _data_source->remove_download_stream(*_playing_audio_stream);
        _playing_audio_stream.reset();
    }
}

void SessionPlayer::unsafe_release_audio_output() {
    // Stopping waits for the output's callback, whose pull never takes _mutex.
    if (_audio_output) {
        _audio_output->stop();
        _audio_output.reset();
    }
}

// Called on each refresh because the format is known only after some audio has been decoded. It
// also brings the output back after a change of rate has released it. If no output can be made,
// playback goes on without sound.
void SessionPlayer::startAudioIfNeeded() {
    if (!replayer)
        return;
    const auto format = replayer->audioFormat();
    if (!format || (_audio_output && _audio_output->started()))
        return;
    if (!_audio_output)
        _audio_output =
            _config.audio_output_factory ? _config.audio_output_factory() : korvane::make_audio_output();
    if (!_audio_output)
        return;
    log_message("starting audio");
    // The callback reaches the clock through the shared handle and not through the player, and
    // gives nothing while no clock is set.
    _audio_output->start(
        *format,
        [clock = _audio_clock]() {
            return clock->read([](Replayer* current) {
                return current ? current->audioAfterTime(audio_pull_seconds) : std::nullopt;
            });
        },
        replayer->get_rate());
}

namespace {

// Half the field's length and width, in metres.
constexpr float half_field_length = 52.5f;
constexpr float half_field_width = 34.0f;

} // namespace

void SessionPlayer::set_selected_track_for_follow(QString name) {
    {
        std::lock_guard lock(_property_mutex);
        // Qt treats a null and an empty QString as equal, but here null means that no track is
        // followed, so that difference is compared as well.
        if (_selectedTrackForFollow == name && _selectedTrackForFollow.isNull() == name.isNull())
            return;
        _selectedTrackForFollow = std::move(name);
        _follow_name = _selectedTrackForFollow.isNull()
                           ? std::nullopt
                           : std::optional(_selectedTrackForFollow.toStdString());
    }
    Q_EMIT selectedTrackForFollowChanged();
}

// The options are changed under _mutex, which the refresh holds while reading them. The name has a
// lock of its own, taken only after this one is released, and the signal goes out with neither
// held.
void SessionPlayer::selectTrackForFollow(const Track& track, bool followPanTilt, bool followZoom) {
    {
        std::lock_guard lock(_mutex);
        if (playerView) {
            playerView->options().autoFollowPanTilt = followPanTilt;
            playerView->options().autoFollowZoom = followZoom;
        }
    }
    set_selected_track_for_follow(QString::fromStdString(track.name()));
}

void SessionPlayer::deselectTrackForFollow() {
    {
        std::lock_guard lock(_mutex);
        unsafe_unset_follow_items();
        if (playerView) {
            playerView->options().autoFollowPanTilt = false;
            playerView->options().autoFollowZoom = false;
        }
    }
    set_selected_track_for_follow(QString());
}

// Old items go and new ones come in one hold, so no refresh sees an empty or half-filled list.
void SessionPlayer::setFollowItems(const std::vector<TrackedItem>& items) {
    std::lock_guard lock(_mutex);
    unsafe_unset_follow_items();
    if (playerView)
        for (const auto& item : items)
            playerView->options().addItemToFollow(item);
}

void SessionPlayer::unsetFollowItems() {
    std::lock_guard lock(_mutex);
    unsafe_unset_follow_items();
}

void SessionPlayer::unsafe_unset_follow_items() {
    if (playerView)
        playerView->options().removeAllFollowItems();
}

void SessionPlayer::changeOffset(float seconds, const std::optional<Track>& track) {
    if (track && _data_source)
        _data_source->set_offset_for_stream(seconds_to_ticks(seconds), track->name());
}

float SessionPlayer::offsetForTrack(const std::optional<Track>& track) const {
    return track && _data_source ? _data_source->get_offset_for_stream(track->name()) : 0.0f;
}

bool SessionPlayer::hasPlayerTracking() const {
    const auto frame = getCurrentTrackingDataFrame();
    return frame && frame->hasTracksWithPlayers();
}

std::vector<TrackedItem> SessionPlayer::getFollowItemsAsVector() const {
    return playerView ? playerView->options().followItems() : std::vector<TrackedItem>();
}

// Picks from the followed track by its kind: the first item of a joystick track, the second of an
// autoptz track if there is one, and for a sensor track either all on the field or those chosen by
// hand. Without a frame, a view or a known track the list is empty.
std::vector<TrackedItem> SessionPlayer::getValidItemsToFollow() const {
    std::vector<TrackedItem> result;
    const auto frame = getCurrentTrackingDataFrame();
    if (!frame || !playerView)
        return result;
    const auto candidates = frame->itemsInSelectedTrackForFollow();
    if (candidates.empty())
        return result;
    const QString name = selectedTrackForFollow();
    const auto track = frame->trackWithName(name.isNull() ? std::nullopt : std::optional(name.toStdString()));
    if (!track)
        return result;
    if (track->is_joystick()) {
        result.push_back(candidates[0]);
    } else if (track->is_autoptz()) {
        if (candidates.size() >= 2)
            result.push_back(candidates[1]);
    } else if (track->is_sensor()) {
        if (playerView->options().autoFollowPanTilt) {
            for (const auto& candidate : candidates) {
                const auto p = candidate.position();
                // The origin is the middle of the field and the lines count as inside: (52.5, -34)
                // is kept and (53, 0) is not.
                if (std::abs(p.x) <= half_field_length && std::abs(p.y) <= half_field_width)
                    result.push_back(candidate);
            }
        } else {
            const auto follow = playerView->options().followItems();
            // Items are matched by ID, but the current frame's item is returned, since the chosen
            // one still has the position from when it was picked.
            for (const auto& candidate : candidates)
                for (const auto& item : follow)
                    if (candidate.ID() == item.ID())
                        result.push_back(candidate);
        }
    }
    return result;
}

// The returned pointer keeps the frame alive for the caller, even when a refresh publishes the
// next one meanwhile.
std::shared_ptr<TrackingDataFrame> SessionPlayer::getCurrentTrackingDataFrame() const {
    std::lock_guard lock(_property_mutex);
    return _currentTrackingDataFrame;
}

// Both forms of the names change in one hold, so a refresh never pairs a new list with old text.
// The choice shows with the next frame made, as the published one keeps its own selection.
void SessionPlayer::setSelectedTracksForPlayers(QStringList names) {
    {
        std::lock_guard lock(_property_mutex);
        if (_selectedTracksForPlayers == names)
            return;
        _selectedTracksForPlayers = std::move(names);
        _player_names = to_names(_selectedTracksForPlayers);
    }
    Q_EMIT selectedTracksForPlayersChanged();
}

void SessionPlayer::setCurrentTrackingDataFrame(std::shared_ptr<TrackingDataFrame> frame) {
    {
        std::lock_guard lock(_property_mutex);
        _currentTrackingDataFrame = std::move(frame);
    }
    // Emitted with the property lock released, so listeners can fetch the frame. From a refresh
    // they run with _mutex held.
    Q_EMIT currentTrackingDataFrameChanged();
}

// The curve calls keep nothing in the player: each passes the current view on to the overload or
// function that does the work.
std::vector<Curve> SessionPlayer::getCurves() const {
    return getCurvesInPlayerView(getGLPlayerView());
}

std::optional<Curve> SessionPlayer::getLastCurve() const {
    return getLastCurveInPlayerView(getGLPlayerView());
}

std::optional<QString> SessionPlayer::exportCurvesToCSV(const QString& path) const {
    return exportCurvesToCSV(path, getGLPlayerView());
}

std::optional<QString> SessionPlayer::importCurvesFromCSV(const QString& path) {
    return importCurvesFromCSV(path, getGLPlayerView());
}

#include "moc_SessionPlayer.cpp"
