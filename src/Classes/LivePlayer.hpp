#pragma once

// The player of a live stream or of a camera preview. It follows the site's server, fetches what
// the live decoder needs (the recording, the live stream, the view, cameras, streams, sources and
// a previewed PTZ source) through the site's REST API, builds the decoder at the first refresh that
// finds all of it, shows its frame sets in its player view with the live colour calibration, works
// out lag and health, and sends the view's PTZ back: as joystick-track samples of the recording,
// or as movements to the site's PTZ relay.
//
// Threads: creation, the resolution switch, steal, the wiper and destroy on the main thread;
// connect on the site subscription's; the REST completions on the REST client's own thread; the
// refresh (and everything it calls) on the view's display link. Lock order: `_mutex`, then
// `_metadata_mutex`; the completions take only the latter. The published health and lag values
// are atomics read without a lock; their change signals come from the refresh's thread.

#include "Classes/GLPlayerView.hpp"
#include "Classes/LiveDecoder.hpp"
#include "Classes/RendererDelegate.hpp"

#include "networking/sync/sites_monitor.hpp"
#include "networking/transport/server_config.hpp"
#include "schemas/camera.hpp"
#include "schemas/recording.hpp"
#include "schemas/source.hpp"
#include "schemas/source_preview.hpp"
#include "schemas/stream.hpp"
#include "schemas/uuid.hpp"
#include "schemas/view.hpp"
#include "utils/emwa.hpp"
#include "utils/exponential_backoff.hpp"
#include "utils/frame_interval.hpp"
#include "utils/locked_object.hpp"

#include <boost/circular_buffer.hpp>

#include <QObject>
#include <QRectF>
#include <QSettings>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
class api_t;
class easy_websocket_t;
class io_context_runner_t;
class live_color_calibration_source_t;
} // namespace korvane

class JoystickTrackSender;

// Follows the minimum lag of the last 50 refreshes with a time constant of 1 s. All values are
// microseconds in signed 64 bits, saturating: skewed clocks give lags of any size.
struct lag_offset_estimator_t {
    static constexpr std::size_t window = 50;

    std::int64_t _margin = 50000;
    std::int64_t _lag_offset = 0;
    korvane::emwa<float> _lag_offset_smoother{0.0f, 1.0f, 1.0f, 0.0f};
    boost::circular_buffer<std::int64_t> _lags{window};

    void observe_lag(std::int64_t lag, float dt);
};

class LivePlayer : public QObject, public RendererDelegate {
    Q_OBJECT
    Q_PROPERTY(bool network_health_available READ isNetworkHealthAvailable NOTIFY healthChanged)
    Q_PROPERTY(bool network_healthy READ isNetworkHealthy NOTIFY healthChanged)
    Q_PROPERTY(bool system_health_available READ isSystemHealthAvailable NOTIFY healthChanged)
    Q_PROPERTY(bool system_healthy READ isSystemHealthy NOTIFY healthChanged)
    Q_PROPERTY(bool timing_available READ isTimingAvailable NOTIFY timingChanged)
    Q_PROPERTY(double lag_seconds READ lag_seconds NOTIFY timingChanged)
    Q_PROPERTY(double smoothed_lag_seconds READ smoothed_lag_seconds NOTIFY timingChanged)
    Q_PROPERTY(double clock_offset_seconds READ clock_offset_seconds NOTIFY timingChanged)
    Q_PROPERTY(bool is_high_resolution READ isHighResolution NOTIFY is_high_resolutionChanged)
    Q_PROPERTY(bool video_ready READ isVideoReady NOTIFY video_readyChanged)
    Q_PROPERTY(
        QString conflicting_producer_id READ conflicting_producer_id NOTIFY conflicting_producer_idChanged)

public:
    using subscription_factory_t = korvane::sites_monitor_t::subscription_factory_t;
    using metadata_t = korvane::live_stream_decoder_t::metadata_t;
    // Makes a started decoder for the metadata, drawing on the view's device; throws when it cannot.
    using decoder_factory_t = std::function<std::shared_ptr<LiveDecoder>(metadata_t, GLPlayerView&)>;
    using system_time_t = my_rtsp::system_time_t;
    using monotonic_time_t = std::chrono::steady_clock::time_point;

    // What the host injects.
    struct config_t {
        GLPlayerView::factory_t view_factory;
        // Empty: the core's decoder on the view's device and colour format.
        decoder_factory_t decoder_factory;
        // Where "ptz_relay_default_user" and "ptz_relay_default_password" are read; none reads as
        // the default user and no password.
        std::shared_ptr<QSettings> settings;
        // The application run's id and the signed-in user's name, which name the player as a
        // producer of tracking data.
        std::function<QString()> run_id;
        std::function<std::optional<QString>()> user_name;
        // Empty: the system and steady clocks.
        std::function<system_time_t()> system_clock;
        std::function<monotonic_time_t()> monotonic_clock;
    };

    // Pan, tilt and zoom, or a movement's x, y and z speeds.
    using ptz_t = std::array<float, 3>;

    // The live-stream form, and a camera preview of a PTZ source (no live stream or recording).
    LivePlayer(config_t config, QRectF frame, subscription_factory_t factory, korvane::schemas::uuid_t view,
               std::optional<korvane::schemas::uuid_t> livestream,
               std::optional<korvane::schemas::uuid_t> ptz_source_id,
               std::optional<korvane::schemas::uuid_t> recording, bool use_preview, ptz_t initial_ptz,
               float distortion, QObject* parent = nullptr);
    // The live-stream form without a PTZ source.
    LivePlayer(config_t config, QRectF frame, subscription_factory_t factory, korvane::schemas::uuid_t view,
               std::optional<korvane::schemas::uuid_t> livestream,
               std::optional<korvane::schemas::uuid_t> recording, bool use_preview, ptz_t initial_ptz,
               float distortion, QObject* parent = nullptr);
    // A camera preview: of a PTZ source when is_ptz.
    LivePlayer(config_t config, QRectF frame, subscription_factory_t factory, korvane::schemas::uuid_t view,
               korvane::schemas::uuid_t source, bool is_ptz, bool use_preview, QObject* parent = nullptr);
    ~LivePlayer() override;

    // Any thread. The flag is accepted and ignored.
    void connect(std::optional<korvane::server_config_t> server, bool force_reinit);
    // With `_metadata_mutex` held: issues the next missing request; true when nothing is missing.
    bool fetchMetadata();
    // On the refresh, with `_mutex` held.
    void tryCreateDecoderAndPlayerView();

    // Main thread.
    void toggleResolution();
    void reloadEncoder();
    bool isHighResolution() const { return !_use_preview.load(); }
    bool isVideoReady() const;
    GLPlayerView* getView() const { return _player_view.get(); }
    void destroy();

    // RendererDelegate: the whole live frame path, on the display link.
    bool prepareRendering(double timestamp, double step) override;
    void updatePlaybackHealth(double step);
    bool consumeFrame(const LiveDecoder::frame_t& frame, double timestamp);

    // PTZ, on the refresh with `_mutex` held, but for the main thread's startWiper, getLastPTZ,
    // steal, enableJoystick and disableJoystick.
    void sendPTZForTime(system_time_t time);
    void tryPrepareJoystickSender();
    // `start` is the recording's start, read with the rest of the metadata.
    void trySendJoystickDataForTime(system_time_t time, const std::optional<system_time_t>& start);
    void tryPrepareOnvifWebsocketWriter();
    void trySendOnvifDataForTime(system_time_t time);
    void startWiper();
    std::optional<ptz_t> getLastPTZ();
    std::string producerId() const;
    std::optional<std::string> getConflictingProducerId() const;
    void steal();
    void enableJoystick();
    void disableJoystick();
    static bool caseInsensitiveCompare(const std::string& a, const std::string& b);

    // The relay's messages as they go out: compact JSON, keys in ascending order.
    static std::string onvifConnectMessage(const std::string& address, const std::optional<std::string>& user,
                                           const std::optional<std::string>& pass);
    static std::string onvifMoveMessage(const std::string& address, double x, double y, double z);
    static std::string onvifStopMessage(const std::string& address);
    static std::string onvifWiperMessage(const std::string& address);

    bool isNetworkHealthAvailable() const { return _network_health_available; }
    bool isNetworkHealthy() const { return _network_healthy; }
    bool isSystemHealthAvailable() const { return _system_health_available; }
    bool isSystemHealthy() const { return _system_healthy; }
    bool isTimingAvailable() const { return _timing_available; }
    double lag_seconds() const { return _lag_seconds; }
    double smoothed_lag_seconds() const { return _smoothed_lag_seconds; }
    double clock_offset_seconds() const { return _clock_offset_seconds; }
    QString conflicting_producer_id() const;

    // The settings keys of the relay's credentials for PTZ sources of other makes.
    static const QString relay_user_key;
    static const QString relay_password_key;

    // What tests read of the player's state.
    std::optional<system_time_t> recordingStartTime() const;
    std::optional<std::string> trackingStreamName() const;
    bool hasDecoder();
    // Everything fetchMetadata asks for is in: the decoder may come before a previewed PTZ source.
    bool hasAllMetadata() const;
    bool hasColorCorrectionSource();
    std::optional<korvane::server_config_t> currentServer() const;

Q_SIGNALS:
    void healthChanged();
    void timingChanged();
    void is_high_resolutionChanged();
    void video_readyChanged();
    void conflicting_producer_idChanged();

private:
    struct init_t {
        config_t config;
        QRectF frame;
        subscription_factory_t factory;
        korvane::schemas::uuid_t view;
        std::optional<korvane::schemas::uuid_t> livestream;
        std::optional<korvane::schemas::uuid_t> ptz_source_id;
        std::optional<korvane::schemas::uuid_t> recording;
        bool use_preview = false;
        ptz_t initial_ptz{0.0f, 0.0f, 1.0f};
        float distortion = 0;
    };
    LivePlayer(init_t init, QObject* parent);

    // Issues one request whose completion stores its result in the field.
    template <typename T, typename Issue> bool ask(std::optional<T>& field, const char* what, Issue issue);
    void on_metadata(const char* what, bool stored);
    // A failed request is asked again after a pause that grows; `generation` drops retries that a
    // connect overtook.
    void unsafe_retry_later();
    void unsafe_reset_frame_path();
    void unsafe_idle_health();
    bool set_flag(std::atomic<bool>& flag, bool value);
    void set_timing(double lag, double smoothed, double offset);
    system_time_t system_now() const;
    monotonic_time_t monotonic_now() const;
    void dispatch_main(std::function<void(LivePlayer&)> task);
    std::optional<ptz_t> ptz_movement() const;

    config_t _config;
    std::unique_ptr<GLPlayerView> _player_view;
    korvane::schemas::uuid_t _view_id;
    std::optional<korvane::schemas::uuid_t> _ptz_source_id;
    std::optional<korvane::schemas::uuid_t> _livestream_id;
    std::optional<korvane::schemas::uuid_t> _recording_id;
    std::atomic<bool> _use_preview{false};
    bool _send_ptz = false;
    bool _preparing_joystick_sender = false;
    std::optional<korvane::schemas::source_t> _ptz_source;
    std::optional<korvane::sites_monitor_t::subscription_t> _site_subscription;
    // What the subscription's reports reach the player through; emptied by destroy.
    std::shared_ptr<korvane::locked_object_t<LivePlayer*>> _subscription_handle;
    std::optional<ptz_t> _last_ptz;
    std::unique_ptr<korvane::io_context_runner_t> _runner;
    std::shared_ptr<LiveDecoder> _live_decoder;
    // The decoder a reload stopped, while it stays in place: what it still yields is not shown.
    const LiveDecoder* _reloaded_decoder = nullptr;
    std::shared_ptr<korvane::easy_websocket_t> _ptz_websocket;
    std::shared_ptr<JoystickTrackSender> _joystick_sender;
    int _joystick_target = 0;
    std::shared_ptr<korvane::live_color_calibration_source_t> _color_correction_source;
    mutable std::mutex _mutex;
    std::optional<korvane::server_config_t> _server;
    lag_offset_estimator_t _offset_estimator;
    std::optional<korvane::time_point_t> _last_frame_time;
    std::optional<double> _last_timing_update;
    std::vector<double> _last_update_times;
    std::vector<korvane::frame_interval_t> _last_frame_intervals;
    // Reused by every refresh.
    std::vector<korvane::frame_interval_t> _new_intervals;
    LiveDecoder::health_t _health;
    NewScrubber::frames_type _entries;
    std::optional<korvane::schemas::color_calibration_t> _calibration;
    // The colour source's version of `_calibration`; 0 for none.
    std::uint64_t _calibration_version = 0;
    std::vector<std::optional<my_rtsp::timing_t>> _last_network_timings;
    std::optional<monotonic_time_t> _last_network_issue_time;
    std::optional<monotonic_time_t> _last_system_issue_time;
    std::optional<monotonic_time_t> _first_video_frame_time;
    std::uint64_t _last_network_issue_count = 0;
    std::uint64_t _last_decoder_drop_count = 0;
    std::atomic<bool> _network_health_available{false};
    std::atomic<bool> _network_healthy{false};
    std::atomic<bool> _system_health_available{false};
    std::atomic<bool> _system_healthy{true};
    std::atomic<bool> _timing_available{false};
    std::atomic<double> _lag_seconds{0};
    std::atomic<double> _smoothed_lag_seconds{0};
    std::atomic<double> _clock_offset_seconds{0};
    std::atomic<bool> _stopping{false};
    // Cleared by destroy: queued main-thread tasks then do nothing.
    std::shared_ptr<std::atomic<bool>> _alive = std::make_shared<std::atomic<bool>>(true);
    bool _steal = false;
    // Failed decoder builds and joystick senders wait before the next try.
    korvane::exponential_backoff_t _decoder_backoff{std::chrono::milliseconds(500), std::chrono::seconds(30)};
    std::optional<monotonic_time_t> _decoder_retry_at;
    korvane::exponential_backoff_t _sender_backoff{std::chrono::milliseconds(500), std::chrono::seconds(30)};
    std::optional<monotonic_time_t> _sender_retry_at;
    korvane::exponential_backoff_t _relay_backoff{std::chrono::milliseconds(500), std::chrono::seconds(30)};
    std::optional<monotonic_time_t> _relay_retry_at;
    std::optional<monotonic_time_t> _relay_connected_at;
    // The conflict last queued for the property: the refresh's view of it.
    std::optional<std::string> _reported_conflict;
    std::unique_ptr<korvane::api_t> _api;
    mutable std::mutex _metadata_mutex;
    korvane::exponential_backoff_t _metadata_backoff{std::chrono::milliseconds(500),
                                                     std::chrono::seconds(30)};
    std::uint64_t _metadata_generation = 0;
    struct retry_timer_t;
    std::shared_ptr<retry_timer_t> _retry_timer;
    std::optional<korvane::schemas::recording_t> _recording;
    std::optional<system_time_t> _recording_start_time;
    std::optional<std::string> _tracking_stream_name;
    std::optional<korvane::schemas::view_t> _view_definition;
    std::optional<std::vector<korvane::schemas::camera_t>> _cameras;
    std::optional<std::vector<korvane::schemas::stream_t>> _streams;
    std::optional<std::vector<korvane::schemas::source_preview_t>> _sources;
    // Written only on the main thread, read anywhere.
    mutable std::mutex _property_mutex;
    std::optional<std::string> _conflicting_producer_id;
};

// The process-wide runner of one thread that every live player's joystick sender runs on: made
// on first use, stopped by stop_global_runner (before exit).
korvane::io_context_runner_t& global_runner();
void stop_global_runner();
