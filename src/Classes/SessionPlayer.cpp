#include "Classes/SessionPlayer.hpp"

#include "networking/recording/recording_data_source.hpp"
#include "networking/sync/recording_manifest_fetcher.hpp"
#include "networking/transport/api_error.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "schemas/recording.hpp"
#include "utils/log.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <boost/format.hpp>

#include <stdexcept>
#include <utility>

using korvane::log_message;
using korvane::server_config_t;
using korvane::schemas::local_recording_t;
using korvane::schemas::recording_t;
using korvane::schemas::uuid_t;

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
              if (autoplay_from_recording_time > -1)
                  init.autoplay_from_recording_time = autoplay_from_recording_time;
              init.recording = recording.schema();
              return init;
          }(),
          parent) {}

SessionPlayer::SessionPlayer(config_t config, QRectF frame, local_recording_t recording,
                             std::optional<std::filesystem::path> directory,
                             subscription_factory_t site_subscription_factory, QObject* parent)
    : SessionPlayer(init_t{std::move(config), frame, std::move(recording), std::move(directory),
                           std::move(site_subscription_factory), uuid_t(), std::nullopt},
                    parent) {}

SessionPlayer::SessionPlayer(init_t init, QObject* parent)
    : QObject(parent), _config(std::move(init.config)), stopped(std::make_shared<std::atomic<bool>>(false)),
      autoplay_from_recording_time(init.autoplay_from_recording_time), site_id(init.site_id) {
    korvane::recording_data_source_t::config_t source_config;
    source_config.data_dir = init.directory;
    source_config.manifest = init.recording;
    _own_data_source = std::make_shared<korvane::recording_data_source_t>(std::move(source_config));
    _data_source = _own_data_source.get();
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
        manifest_poller = std::make_unique<korvane::api_fetcher_t<recording_t>>(
            _recording.id, init.factory,
            [this](recording_t recording) {
                dispatch_concurrent_task([recording = std::move(recording)](SessionPlayer* player) {
                    if (player)
                        player->updateManifest(recording);
                });
            },
            [id](korvane::api_error_t error) {
                log_message(boost::format("manifest poller error for /api/v2/recordings/%s: %s") % id %
                            error.what());
            },
            nullptr, true);
    }

    setMirroringEnabled(false);
    _mirroring_prepared = false;
}

SessionPlayer::~SessionPlayer() {
    // Neither may report into a player that is going away.
    manifest_poller.reset();
    site_subscription.reset();
}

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
    playerView = _config.view_factory(std::move(view_config));
}

template <typename T>
void SessionPlayer::set(std::atomic<T>& field, T value, void (SessionPlayer::*changed)()) {
    if (field.exchange(value) != value)
        emit(this->*changed)();
}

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
    if (!server || !_data_source)
        return;
    const bool changed = _current_server([&](std::optional<server_config_t>& current) {
        if (current && *current == *server)
            return false;
        current = *server;
        return true;
    });
    if (!changed)
        return;
    _data_source->connect(*server);
    if (playerView)
        playerView->connect(*server, _data_source->io_context());
}

std::optional<server_config_t> SessionPlayer::currentServer() const {
    return _current_server.read([](const std::optional<server_config_t>& current) { return current; });
}

bool SessionPlayer::usesRemoteUrl() const {
    return _current_server.read([](const std::optional<server_config_t>& current) {
        return current && current->is_remote_connection;
    });
}

void SessionPlayer::updateManifest(local_recording_t recording) {
    if (!playerView || !_data_source)
        return;
    if (usesRemoteUrl() && _loading_state == initial)
        set_loading_state(manifest_received);
    const auto current_view = playerView->getCurrentView();
    std::vector<recording_t::tracking_stream_t> added;
    try {
        added = _data_source->update_manifest(std::move(recording));
    } catch (const std::exception& e) {
        // Another recording's manifest: this one stays.
        log_message(boost::format("manifest update refused: %s") % e.what());
        return;
    }
    for (const auto& stream : added) {
        log_message(boost::format("new tracking stream: %s") % stream.name);
        if (!stream.view_id || (current_view && *stream.view_id == current_view->id)) {
            log_message(boost::format("adding new tracking stream: %s to reader") % stream.name);
        }
    }
    emit recordingAboutToChange();
    emit recordingChanged();
}

bool SessionPlayer::arePlaylistsLoaded() {
    return _data_source && _data_source->is_initial_playlist_read_done(
                               korvane::recording_data_source_t::playlist_wait_t::all_streams);
}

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
    set(_availableRecordingTime, 0.0f, &SessionPlayer::availableRecordingTimeChanged);
}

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

bool SessionPlayer::prepareRendering(double, double) {
    return false;
}

void SessionPlayer::setMirroringEnabled(bool enabled) {
    if (std::exchange(_mirroring_enabled, enabled) != enabled)
        emit mirroring_enabledChanged();
}

QString SessionPlayer::conflicting_producer_id() const {
    std::lock_guard lock(_property_mutex);
    return _conflicting_producer_id;
}

QString SessionPlayer::selectedTrackForFollow() const {
    std::lock_guard lock(_property_mutex);
    return _selectedTrackForFollow;
}

QStringList SessionPlayer::selectedTracksForPlayers() const {
    std::lock_guard lock(_property_mutex);
    return _selectedTracksForPlayers;
}
