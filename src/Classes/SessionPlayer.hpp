#pragma once

// The player of one recorded, or still recording, session. It owns what playback of the
// recording needs (its data source, the subscription to the site's server, the manifest poller,
// the playback clock of the selected view, the player view) and publishes its state as
// properties. Each property's change signal is emitted on the thread that changed the value;
// receivers on other threads queue.
//
// The main queue is the event loop of the application's thread: tasks handed to
// dispatch_concurrent_task run there, unless the player is stopped.
//
// Its delegate connects to willPrepareRendering (emitted on the display link, at the start of
// every refresh that runs) and twoFingerTapEventInSessionPlayer (main thread).

#include "Classes/Curve.hpp"
#include "Classes/ExternalMonitorTargets.hpp"
#include "Classes/GLPlayerView.hpp"
#include "Classes/PlayerViewGestureDelegate.hpp"
#include "Classes/Recording.hpp"
#include "Classes/RendererDelegate.hpp"
#include "Classes/Replayer.hpp"
#include "Classes/Track.hpp"
#include "Classes/TrackedItem.hpp"
#include "Classes/TrackingDataFrame.hpp"

#include "my_vulkan/helpers/render_target.hpp"
#include "networking/sync/sites_monitor.hpp"
#include "networking/transport/server_config.hpp"
#include "schemas/local_recording.hpp"
#include "schemas/recording.hpp"
#include "schemas/segment_provider.hpp"
#include "schemas/uuid.hpp"
#include "utils/exponential_backoff.hpp"
#include "utils/locked_object.hpp"

#include <QObject>
#include <QRectF>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
class audio_output_t;
class io_context_runner_t;
class recording_data_source_t;
class player_view_ui_t;
class sensor_data_sender_t;
template <typename T> class api_fetcher_t;
namespace shapes {
class CurveData;
}
} // namespace korvane

class SessionPlayer : public QObject, public RendererDelegate, public PlayerViewGestureDelegate {
    Q_OBJECT
    Q_PROPERTY(qint64 loading_state READ loading_state NOTIFY loading_stateChanged)
    Q_PROPERTY(bool is_disconnected READ is_disconnected NOTIFY is_disconnectedChanged)
    Q_PROPERTY(bool is_playing READ is_playing NOTIFY is_playingChanged)
    Q_PROPERTY(bool is_stay_live READ is_stay_live NOTIFY is_stay_liveChanged)
    Q_PROPERTY(bool is_buffering READ is_buffering NOTIFY is_bufferingChanged)
    Q_PROPERTY(bool is_tracking READ is_tracking NOTIFY is_trackingChanged)
    Q_PROPERTY(bool mirroring_enabled READ mirroring_enabled WRITE setMirroringEnabled NOTIFY
                   mirroring_enabledChanged)
    Q_PROPERTY(float current_bandwidth_mbps READ current_bandwidth_mbps NOTIFY current_bandwidth_mbpsChanged)
    Q_PROPERTY(float position READ position NOTIFY positionChanged)
    Q_PROPERTY(float foward_buffer_fill_progress READ foward_buffer_fill_progress NOTIFY
                   foward_buffer_fill_progressChanged)
    Q_PROPERTY(float backward_buffer_fill_progress READ backward_buffer_fill_progress NOTIFY
                   backward_buffer_fill_progressChanged)
    Q_PROPERTY(float availableRecordingTime READ availableRecordingTime NOTIFY availableRecordingTimeChanged)
    Q_PROPERTY(
        QString conflicting_producer_id READ conflicting_producer_id NOTIFY conflicting_producer_idChanged)
    Q_PROPERTY(std::vector<my_vulkan::helpers::render_target_t> captureTargets READ getCaptureTargets NOTIFY
                   captureTargetsChanged)
    Q_PROPERTY(
        QString selectedTrackForFollow READ selectedTrackForFollow NOTIFY selectedTrackForFollowChanged)
    Q_PROPERTY(QStringList selectedTracksForPlayers READ selectedTracksForPlayers NOTIFY
                   selectedTracksForPlayersChanged)
    Q_PROPERTY(Recording recording READ getRecording NOTIFY recordingChanged)
    Q_PROPERTY(std::shared_ptr<TrackingDataFrame> currentTrackingDataFrame READ getCurrentTrackingDataFrame
                   NOTIFY currentTrackingDataFrameChanged)
    Q_PROPERTY(float duration READ getDuration)
    Q_PROPERTY(float rate READ get_rate WRITE set_rate)

public:
    enum SessionPlayerLoadingState : qint64 {
        initial = 0,
        manifest_received = 1,
        waiting_for_video = 2,
        ready = 3,
        destroyed = 4,
    };
    Q_ENUM(SessionPlayerLoadingState)

    // What a view's playback clock is made of.
    struct replayer_sources_t {
        std::vector<korvane::segment_provider_t> video_providers;
        std::vector<Replayer::sensor_source_t> tracking_providers;
        std::optional<korvane::segment_provider_t> color_calibration_provider;
        float max_offset = 0;
        // Seconds of recording time.
        float time = 0;
        float duration = 0;
    };
    using replayer_factory_t = std::function<std::unique_ptr<Replayer>(replayer_sources_t, GLPlayerView&)>;
    using audio_output_factory_t = std::function<std::unique_ptr<korvane::audio_output_t>()>;

    // What the host injects.
    struct config_t {
        GLPlayerView::factory_t view_factory;
        // Where "rugby_site_id" is read; none reads as empty.
        std::shared_ptr<QSettings> settings;
        // Empty: a clock that decodes on the player view's device.
        replayer_factory_t replayer_factory;
        // Empty: the platform's output.
        audio_output_factory_t audio_output_factory;
        // None: nothing to mirror onto.
        std::shared_ptr<ExternalMonitorTargets> external_monitor;
        // The application run's id and the signed-in user's name (none when nobody is), which
        // name the player as a producer of tracking data.
        std::function<QString()> run_id;
        std::function<std::optional<QString>()> user_name;
    };

    using subscription_factory_t = korvane::sites_monitor_t::subscription_factory_t;
    using task_t = std::function<void(SessionPlayer*)>;

    // Follows the site's server through the monitor. An autoplay time of -1 or less, or one
    // that is not finite, asks for none; an empty recording stands for none. Throws on a site id
    // that is not a UUID.
    SessionPlayer(config_t config, QRectF frame, korvane::sites_monitor_t& sites_monitor,
                  const QString& site_id, const Recording& recording, float autoplay_from_recording_time,
                  const std::optional<QString>& directory, QObject* parent = nullptr);
    // Without a factory the player stays unconnected until connect is called.
    SessionPlayer(config_t config, QRectF frame, korvane::schemas::local_recording_t recording,
                  std::optional<std::filesystem::path> directory,
                  subscription_factory_t site_subscription_factory, QObject* parent = nullptr);
    ~SessionPlayer() override;

    // Any thread. Nothing for no server or the one in use.
    void connect(std::optional<korvane::server_config_t> server);
    // Main thread.
    void updateManifest(korvane::schemas::local_recording_t recording);
    bool arePlaylistsLoaded();
    // On the display refresh, under the player's lock.
    void updateFillState();
    void dispatch_concurrent_task(task_t task);
    void stop_concurrent_tasks();
    bool usesRemoteUrl() const;

    Recording getRecording() const;
    korvane::recording_data_source_t* getDataSource() const { return _data_source; }
    GLPlayerView* getGLPlayerView() const { return playerView.get(); }
    bool hasFieldCalibration() const;
    bool hasColorCorrection() const;

    // Views: main thread. An index past the manifest's views throws std::out_of_range, a view
    // whose streams or id the manifest lacks std::runtime_error; either before anything changes.
    void setViewIndex(std::size_t index, bool usePreview, bool usePreviewInput);
    void setView(const korvane::schemas::recording_t::view_t& view, bool usePreview, bool usePreviewInput);
    std::unique_ptr<Replayer> createReplayerForView(GLPlayerView& view, float max_offset, float time,
                                                    bool usePreview, bool usePreviewInput);

    // Transport: main thread, but stayLiveIfNeeded, which the refresh calls under the lock.
    // Times are seconds of recording time.
    void play();
    void pause();
    void playFrom(float time);
    void seekTo(float time, bool withCache);
    float get_rate() const;
    void set_rate(float rate);
    void scrubBy(int steps);
    void goLive();
    // True when it moved the clock to the live edge.
    bool stayLiveIfNeeded();
    float getLiveRecordingTimeWithMargin() const;
    bool isLiveSession() const { return _is_live; }
    bool isPlayheadAtStreamEnd() const;
    float getDuration() const;
    float viewTimeOffset() const;

    // Audio: main thread, but startAudioIfNeeded, which the refresh calls under the lock. An index
    // that names none of the manifest's audio streams stops the audio.
    void setAudioStreamIndex(int index);
    void startAudioStream(const std::string& name);
    void stopAudio();
    void startAudioIfNeeded();
    std::optional<std::string> playingAudioStream() const { return _playing_audio_stream; }

    // Mirroring and capture targets. The external monitor calls the target operations from any
    // thread.
    void prepareMirroring();
    void endMirroring();
    void addRenderTarget(const my_vulkan::helpers::render_target_t& target);
    void dropRenderTarget(const my_vulkan::helpers::render_target_t& target);
    bool isBirdviewVisible() const;

    // Joystick track: main thread. The refresh keeps the sender (prepareWebSocketWriter) and
    // sends the view's pan, tilt and zoom with each shown picture (sendPTZ), under the lock.
    void startTracking(const std::string& stream_name);
    void stopTracking();
    void steal();
    std::optional<std::string> getConflictingProducerId() const;
    std::string producerId() const;
    void prepareWebSocketWriter();
    void sendPTZ();

    // Main thread, before the player is released: stops its tasks, mirroring and audio, waits
    // for a running refresh and releases the clock, the player view, the data source and the
    // sender. Nothing of the player runs afterwards.
    void destroy();

    // Publishes isBuffering as is_buffering, and answers it.
    bool updateIndicators();
    bool isBuffering() const;

    // Gestures, main thread.
    void onTwoFingerTapInPlayerView() override;
    void onBeginPanInPlayerView() override;

    // Tracking: the dialog's operations on the main thread; getValidItemsToFollow on the refresh,
    // under the lock, which the others take while they change the follow set and flags.
    void selectTrackForFollow(const Track& track, bool followPanTilt, bool followZoom);
    void deselectTrackForFollow();
    void setFollowItems(const std::vector<TrackedItem>& items);
    void unsetFollowItems();
    void changeOffset(float seconds, const std::optional<Track>& track);
    float offsetForTrack(const std::optional<Track>& track) const;
    bool hasPlayerTracking() const;
    std::vector<TrackedItem> getFollowItemsAsVector() const;
    std::vector<TrackedItem> getValidItemsToFollow() const;

    // Curves, main thread. A view without its scene or drawing tool has no curves and takes none.
    // The user interface asks for the files' paths; an export or import answers the error's text
    // when it fails, nothing otherwise.
    static Curve curveAsValue(const korvane::locked_object_t<korvane::shapes::CurveData>& curve);
    // In the order they were drawn.
    static std::vector<Curve> getCurvesInPlayerView(GLPlayerView* view);
    // The one the drawing tool builds or built last.
    static std::optional<Curve> getLastCurveInPlayerView(GLPlayerView* view);
    std::vector<Curve> getCurves() const;
    std::optional<Curve> getLastCurve() const;
    // Each curve becomes a new, finished one on the field, from its points' times and positions:
    // the shape works out distances and speeds again and drops points too close to the previous
    // one. Points whose time or position the view cannot hold, and points past 300 per curve or
    // 300 m of chords along it, are left out, with a log line.
    static void addCurves(const std::vector<Curve>& curves, GLPlayerView* view);
    static void addCurves(const std::vector<Curve>& curves, korvane::player_view_ui_t& tool);
    // Replaces the file as a whole, so that a failed export leaves the old file as it was. Only
    // curves on the field are written, the others logged; without any nothing is written.
    static std::optional<QString> exportCurvesToCSV(const QString& path, GLPlayerView* view);
    std::optional<QString> exportCurvesToCSV(const QString& path) const;
    static std::optional<QString> importCurvesFromCSV(const QString& path, GLPlayerView* view);
    std::optional<QString> importCurvesFromCSV(const QString& path);
    // Null or empty text: no curves.
    static std::vector<Curve> unsafeParseCSVToCurves(const QString& text);

    std::shared_ptr<TrackingDataFrame> getCurrentTrackingDataFrame() const;
    // The user interface's choice of streams shown as players.
    void setSelectedTracksForPlayers(QStringList names);
    // By the refresh, with each new frame.
    void setCurrentTrackingDataFrame(std::shared_ptr<TrackingDataFrame> frame);

    // From the display link: the next frame of the clock to the player view, with its tracking
    // data, the downloads centred on the playback time, the buffer figures (every 0.1 s), the live
    // edge, the joystick sender and the audio output. Whether the view is to draw: no when the
    // player is busy, or when nothing new came while playing and the view draws only new pictures.
    bool prepareRendering(double timestamp, double step) override;

    qint64 loading_state() const { return _loading_state; }
    bool is_disconnected() const { return _is_disconnected; }
    bool is_playing() const { return _is_playing; }
    bool is_stay_live() const { return _is_stay_live; }
    // Only stores it: the refresh's live following reads it.
    void setIs_stay_live(bool value);
    bool is_buffering() const { return _is_buffering; }
    bool is_tracking() const { return _is_tracking; }
    bool mirroring_enabled() const { return _mirroring_enabled; }
    void setMirroringEnabled(bool enabled);
    float current_bandwidth_mbps() const { return _current_bandwidth_mbps; }
    float position() const { return _position; }
    float foward_buffer_fill_progress() const { return _foward_buffer_fill_progress; }
    float backward_buffer_fill_progress() const { return _backward_buffer_fill_progress; }
    float availableRecordingTime() const { return _availableRecordingTime; }
    QString conflicting_producer_id() const;
    std::vector<my_vulkan::helpers::render_target_t> getCaptureTargets() const;
    QString selectedTrackForFollow() const;
    QStringList selectedTracksForPlayers() const;

    const korvane::schemas::uuid_t& siteId() const { return site_id; }
    std::optional<korvane::server_config_t> currentServer() const;

Q_SIGNALS:
    void loading_stateChanged();
    void is_disconnectedChanged();
    void is_playingChanged();
    void is_stay_liveChanged();
    void is_bufferingChanged();
    void is_trackingChanged();
    void mirroring_enabledChanged();
    void current_bandwidth_mbpsChanged();
    void positionChanged();
    void foward_buffer_fill_progressChanged();
    void backward_buffer_fill_progressChanged();
    void availableRecordingTimeChanged();
    void conflicting_producer_idChanged();
    void captureTargetsChanged();
    void selectedTrackForFollowChanged();
    void selectedTracksForPlayersChanged();
    // Before and after each manifest update.
    void recordingAboutToChange();
    void recordingChanged();
    // Around each view switch.
    void selectedViewStateAboutToChange();
    void selectedViewStateChanged();
    void currentTrackingDataFrameChanged();
    void willPrepareRendering();
    void twoFingerTapEventInSessionPlayer();

private:
    struct init_t {
        config_t config;
        QRectF frame;
        korvane::schemas::local_recording_t recording;
        std::optional<std::filesystem::path> directory;
        subscription_factory_t factory;
        korvane::schemas::uuid_t site_id;
        std::optional<float> autoplay_from_recording_time;
    };

    SessionPlayer(init_t init, QObject* parent);

    void on_server_report(std::optional<korvane::server_config_t> server);
    void createPlayerView(QRectF frame);
    template <typename T> void set(std::atomic<T>& field, T value, void (SessionPlayer::*changed)());
    void set_loading_state(qint64 state) { set(_loading_state, state, &SessionPlayer::loading_stateChanged); }
    void set_is_disconnected(bool value) {
        set(_is_disconnected, value, &SessionPlayer::is_disconnectedChanged);
    }
    void set_is_playing(bool value) { set(_is_playing, value, &SessionPlayer::is_playingChanged); }
    void set_is_stay_live(bool value) { set(_is_stay_live, value, &SessionPlayer::is_stay_liveChanged); }
    korvane::field_type_t field_type() const;
    void unsafe_unset_follow_items();
    void set_selected_track_for_follow(QString name);
    void unsafe_set_rate(float rate);
    void unsafe_go_live();
    void unsafe_stop_audio();
    void unsafe_release_audio_output();
    void set_replayer(std::unique_ptr<Replayer> clock);
    void make_sender();

    config_t _config;
    std::unique_ptr<GLPlayerView> playerView;
    // Replaced under _mutex, which the refresh holds while it uses it.
    std::unique_ptr<Replayer> replayer;
    std::shared_ptr<korvane::recording_data_source_t> _own_data_source;
    korvane::recording_data_source_t* _data_source = nullptr;
    std::optional<korvane::sites_monitor_t::subscription_t> site_subscription;
    std::unique_ptr<korvane::api_fetcher_t<korvane::schemas::recording_t>> manifest_poller;
    double _last_fill_state_update = 0;
    std::shared_ptr<std::atomic<bool>> stopped;
    // Written on the monitor's thread, read on the main and refresh threads: read as a copy.
    korvane::locked_object_t<std::optional<korvane::server_config_t>> _current_server;
    std::mutex _connect_mutex;
    // Made, started, stopped and released under _mutex.
    std::unique_ptr<korvane::audio_output_t> _audio_output;
    // What the output's pull reaches the clock through: emptied under _mutex before a clock goes,
    // after the output stopped.
    std::shared_ptr<korvane::locked_object_t<Replayer*>> _audio_clock =
        std::make_shared<korvane::locked_object_t<Replayer*>>(nullptr);
    std::optional<std::string> _playing_audio_stream;
    std::optional<float> autoplay_from_recording_time;
    // Guards the registration with the external monitor.
    std::mutex _mirroring_mutex;
    bool _mirroring_prepared = false;
    // What the monitor's callbacks hold instead of the player; emptied, waiting for a call in
    // progress, before the player goes.
    std::shared_ptr<korvane::locked_object_t<SessionPlayer*>> _target_handle =
        std::make_shared<korvane::locked_object_t<SessionPlayer*>>(this);
    bool _steal = false;
    // The conflict the refresh last queued for the property, so that it is queued once.
    std::optional<std::string> _reported_conflict;
    korvane::exponential_backoff_t _sender_backoff{std::chrono::milliseconds(500), std::chrono::seconds(30)};
    std::optional<std::chrono::steady_clock::time_point> _sender_retry_at;
    std::unique_ptr<korvane::io_context_runner_t> _runner;
    // Runs on _runner, so it goes first.
    std::unique_ptr<korvane::sensor_data_sender_t> _joystick_sender;
    korvane::schemas::local_recording_t _recording;
    korvane::schemas::uuid_t site_id;
    std::mutex _mutex;
    std::optional<std::string> _current_track;
    // Taken after _mutex, never before it.
    mutable std::mutex _targets_mutex;
    std::vector<my_vulkan::helpers::render_target_t> captureTargets;

    std::atomic<qint64> _loading_state{initial};
    std::atomic<bool> _is_disconnected{false};
    // The manifest's, kept at every update: the refresh asks each time.
    std::atomic<bool> _is_live{false};
    std::atomic<bool> _is_playing{false};
    std::atomic<bool> _is_stay_live{false};
    std::atomic<bool> _is_buffering{true};
    std::atomic<bool> _is_tracking{false};
    std::atomic<bool> _mirroring_enabled{false};
    std::atomic<float> _current_bandwidth_mbps{0};
    std::atomic<float> _position{0};
    std::atomic<float> _foward_buffer_fill_progress{0};
    std::atomic<float> _backward_buffer_fill_progress{0};
    std::atomic<float> _availableRecordingTime{0};
    // Guards the text properties, which the refresh reads while the user interface sets them.
    mutable std::mutex _property_mutex;
    std::optional<std::string> _conflicting_producer_id;
    QString _selectedTrackForFollow;
    QStringList _selectedTracksForPlayers;
    // The two above as the tracking frames take them, made when they change rather than on every
    // refresh.
    std::optional<std::string> _follow_name;
    std::vector<std::string> _player_names;
    std::shared_ptr<TrackingDataFrame> _currentTrackingDataFrame;
};

Q_DECLARE_METATYPE(std::shared_ptr<TrackingDataFrame>)
