/*
 * Plays a live multi-camera stream and passes on where the user points the view. A connect builds
 * the clients for a server and starts a chain of metadata requests; once enough has come, the
 * display refresh makes a decoder, hands its frames to the player view, derives lag and health
 * from it and sends pan, tilt and zoom to a recording's track or to a camera. The refresh works
 * under _mutex and the metadata under _metadata_mutex; code that needs both takes _mutex first.
 * Teardown releases things outside these locks, because threads being joined may be waiting for
 * them.
 */
#include "Classes/LivePlayer.hpp"

#include "Classes/JoystickTrackSender.hpp"
#include "Classes/LiveStartTime.hpp"
#include "networking/api/api.hpp"
#include "networking/sync/sensor_data_sender.hpp"
#include "networking/transport/easy_websocket.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "utils/locked_object.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "videotools/scrubber/sensors/live_color_calibration_source.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

using korvane::log_message;
using korvane::printable;
using korvane::server_config_t;
using korvane::schemas::uuid_t;

// Settings that hold the user and password sent to the relay for cameras that do not get their own
// credentials.
const QString LivePlayer::relay_user_key = QStringLiteral("ptz_relay_default_user");
const QString LivePlayer::relay_password_key = QStringLiteral("ptz_relay_default_password");

namespace {

using i64 = std::int64_t;
constexpr i64 i64_max = std::numeric_limits<i64>::max();
constexpr i64 i64_min = std::numeric_limits<i64>::min();

// A stream without a new frame interval for longer than this has stalled.
constexpr double stall_seconds = 5.0;
// Seconds of the refresh's timestamp between two updates of the published lag values.
constexpr double timing_interval = 0.5;
// Compared with <=, so an issue stops being recent at exactly three seconds of age.
constexpr auto recent_issue = std::chrono::nanoseconds(2'999'999'999);
// Compared with >, so health becomes available at exactly five seconds after the first accepted
// frame.
constexpr auto health_delay = std::chrono::nanoseconds(4'999'999'999);
constexpr i64 silence_us = 1'000'000;
constexpr i64 jump_us = 300'000;
constexpr i64 backlog_us = 400'000;
constexpr double refresh_gap = 0.15;
constexpr float perspective_aspect = 1.7777778f;
constexpr auto relay_settled = std::chrono::seconds(5);

// Saturates instead of overflowing. A sum can overflow only when both signs agree, so the sign of
// b alone gives the direction: i64_max + 1 stays i64_max, and i64_min + (-1) stays i64_min.
i64 add(i64 a, i64 b) {
    i64 r;
    return __builtin_add_overflow(a, b, &r) ? (b > 0 ? i64_max : i64_min) : r;
}

// The direction is the reverse of add: taking away a negative number can overflow only upward, so
// 0 - i64_min gives i64_max.
i64 sub(i64 a, i64 b) {
    i64 r;
    return __builtin_sub_overflow(a, b, &r) ? (b < 0 ? i64_max : i64_min) : r;
}

// Truncated toward zero, saturating; NaN is 0.
i64 to_i64(double x) {
    if (std::isnan(x))
        return 0;
    // The bound is 2^63, the first double above the range. Casting it, or anything beyond, would
    // be undefined behaviour, hence >= and not >.
    if (x >= 9.2233720368547758e18)
        return i64_max;
    if (x <= -9.2233720368547758e18)
        return i64_min;
    return static_cast<i64>(x);
}

// Microseconds as seconds in whole milliseconds.
double ms(i64 us) {
    // The integer division drops what is below a millisecond, toward zero: 1999 gives 0.001 and
    // -1999 gives -0.001.
    return static_cast<double>(us / 1000) * 0.001;
}

i64 us_of(LivePlayer::system_time_t t) {
    return t.time_since_epoch().count();
}

// The value must not be NaN, which clamp cannot order; ptz_movement has turned NaN into 0 before
// its values come here.
double clamp_unit(float v) {
    return std::clamp(static_cast<double>(v), -1.0, 1.0);
}

// The cast to unsigned char matters where char is signed: toupper is undefined for negative values
// other than EOF.
std::string upper_case(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A stream without a frame in this set gets a default interval, so the list keeps one entry for
// each position and its indexes still match those of the previous set.
korvane::frame_interval_t interval_of(const LiveDecoder::frame_t& set, std::size_t i) {
    const auto& frame = set.frames[i];
    return frame ? frame->mapped_interval() : korvane::frame_interval_t{};
}

} // namespace

struct LivePlayer::retry_timer_t : boost::asio::steady_timer {
    using boost::asio::steady_timer::steady_timer;
};

// Lag window -------------------------------------------------------------------------------------

void lag_offset_estimator_t::observe_lag(i64 lag, float dt) {
    _lags.push_back(lag);
    // Until the window has filled, the offset keeps the value it had.
    if (_lags.size() < window)
        return;
    // The least lag of the window is used, so one slow refresh among quicker ones does not raise
    // the estimate. It goes through the smoother in seconds and comes back in microseconds: a
    // least lag of 2'345'678 enters as 2.345.
    const i64 least = *std::min_element(_lags.begin(), _lags.end());
    const float x = static_cast<float>(static_cast<double>(least / 1000) * 0.001);
    _lag_offset = to_i64(static_cast<double>(_lag_offset_smoother.consume(x, 1.0f, dt)) * 1e6);
}

// Creation ---------------------------------------------------------------------------------------

LivePlayer::LivePlayer(config_t config, QRectF frame, subscription_factory_t factory, uuid_t view,
                       std::optional<uuid_t> livestream, std::optional<uuid_t> ptz_source_id,
                       std::optional<uuid_t> recording, bool use_preview, ptz_t initial_ptz, float distortion,
                       QObject* parent)
    : LivePlayer(init_t{std::move(config), frame, std::move(factory), std::move(view), std::move(livestream),
                        std::move(ptz_source_id), std::move(recording), use_preview, initial_ptz, distortion},
                 parent) {}

// Without a PTZ source the view allows gestures. Given a livestream, the view's pan, tilt and zoom
// go to the recording's joystick track.
LivePlayer::LivePlayer(config_t config, QRectF frame, subscription_factory_t factory, uuid_t view,
                       std::optional<uuid_t> livestream, std::optional<uuid_t> recording, bool use_preview,
                       ptz_t initial_ptz, float distortion, QObject* parent)
    : LivePlayer(init_t{std::move(config), frame, std::move(factory), std::move(view), std::move(livestream),
                        std::nullopt, std::move(recording), use_preview, initial_ptz, distortion},
                 parent) {}

// With no livestream the joystick target becomes the camera relay. The source is kept only when
// is_ptz holds; otherwise there is no camera to steer, and tryPrepareOnvifWebsocketWriter returns
// for want of a PTZ source.
LivePlayer::LivePlayer(config_t config, QRectF frame, subscription_factory_t factory, uuid_t view,
                       uuid_t source, bool is_ptz, bool use_preview, QObject* parent)
    : LivePlayer(init_t{std::move(config),
                        frame,
                        std::move(factory),
                        std::move(view),
                        std::nullopt,
                        is_ptz ? std::optional<uuid_t>(std::move(source)) : std::nullopt,
                        std::nullopt,
                        use_preview,
                        {0.0f, 0.0f, 1.0f},
                        0.0f},
                 parent) {}

// The other constructors end here. The view factory may be absent or give nothing; the player then
// still fetches metadata, but each attempt to make a decoder fails for lack of a view and is tried
// again after a delay.
LivePlayer::LivePlayer(init_t init, QObject* parent) : QObject(parent), _config(std::move(init.config)) {
    if (init.use_preview)
        log_message("using preview");
    _runner = std::make_unique<korvane::io_context_runner_t>(1, true);
    _use_preview = init.use_preview;
    _steal = false;
    _stopping = false;
    log_message("making player");

    if (_config.view_factory) {
        GLPlayerView::config_t view_config;
        view_config.frame = init.frame;
        view_config.renderer_delegate = this;
        view_config.allow_gestures = !init.ptz_source_id;
        view_config.distortion = init.distortion;
        view_config.initial_ptz = init.initial_ptz;
        view_config.is_ptz = init.ptz_source_id.has_value();
        _player_view = _config.view_factory(std::move(view_config));
        if (_player_view)
            _player_view->setEnable_joystick(false);
    }

    _send_ptz = true;
    _preparing_joystick_sender = false;
    _view_id = std::move(init.view);
    _ptz_source_id = std::move(init.ptz_source_id);
    _livestream_id = std::move(init.livestream);
    _recording_id = std::move(init.recording);
    // Decides the branch in sendPTZForTime: 0 feeds the joystick track, 1 steers the camera
    // through the relay.
    _joystick_target = _livestream_id ? 0 : 1;

    if (init.factory) {
        // Reports run under the handle's lock, which destroy takes to end them.
        _subscription_handle = std::make_shared<korvane::locked_object_t<LivePlayer*>>(this);
        // Comes after the ids and the runner are set, because a report may call connect from here
        // on, and connect reads both.
        _site_subscription =
            init.factory([handle = _subscription_handle](std::optional<server_config_t> server) {
                (*handle)([&](LivePlayer*& player) {
                    if (player)
                        player->connect(std::move(server), false);
                });
            });
    }
    log_message("init done");
}

LivePlayer::~LivePlayer() {
    destroy();
}

// Connection -------------------------------------------------------------------------------------

void LivePlayer::connect(std::optional<server_config_t> server, bool /*force_reinit*/) {
    // Puts the clients for the new server in place, or takes the old ones away when there is no
    // server. The second argument has no effect.
    log_message(boost::format("connection request %s") % (server ? server->to_string() : std::string("-")));
    if (_stopping)
        return;
    // Built before the lock: opening a client may take a while.
    std::unique_ptr<korvane::api_t> api;
    std::shared_ptr<korvane::live_color_calibration_source_t> colors;
    if (server) {
        api = std::make_unique<korvane::api_t>(*server, nullptr, "/api/v2/");
        if (_recording_id)
            colors = korvane::live_color_calibration_source_t::create(
                _runner->io_context(), *_recording_id, _view_id, server->with_path("tracking_data_relay"));
    }
    {
        std::lock_guard lock(_mutex);
        // Looked at again under the lock, since destroy may have run while the clients were being
        // built. In that case they stay in the local variables and are released at the end of this
        // call.
        if (!_stopping) {
            std::lock_guard metadata(_metadata_mutex);
            // After the swaps the local variables hold the former clients, which keeps them alive
            // until both locks are released.
            std::swap(api, _api);
            std::swap(colors, _color_correction_source);
            _server = server;
            if (server) {
                // A retry armed for the former server remembers the old number and does nothing
                // when it fires, so two request chains do not run side by side.
                ++_metadata_generation;
                _metadata_backoff.reset();
                fetchMetadata();
            }
        }
    }
    // The old clients go outside the locks: their completions may be waiting for them.
    colors.reset();
    api.reset();
}

std::optional<server_config_t> LivePlayer::currentServer() const {
    std::lock_guard lock(_metadata_mutex);
    return _server;
}

// Sends one request whose answer fills the given field, then lets on_metadata carry the chain on.
// The field is captured by reference and is written after this call has returned, so it must be a
// member of the player. The result is false because the metadata are not complete yet, and
// fetchMetadata can return it directly.
template <typename T, typename Issue>
bool LivePlayer::ask(std::optional<T>& field, const char* what, Issue issue) {
    issue(std::function<void(korvane::api_outcome_t<T>)>(
        [this, &field, what](korvane::api_outcome_t<T> outcome) {
            std::lock_guard lock(_metadata_mutex);
            // Index 1 is the alternative that holds the answer; otherwise the field stays as it
            // was.
            const bool ok = outcome.index() == 1;
            if (ok)
                field = std::move(std::get<1>(outcome)).value();
            on_metadata(what, ok);
        }));
    return false;
}

// Called with _metadata_mutex held. A failure leaves the field empty, so the retry finds the same
// piece missing and repeats that request; a success resets the delay and asks for the next piece
// at once.
void LivePlayer::on_metadata(const char* what, bool stored) {
    if (!stored) {
        unsafe_retry_later();
        return;
    }
    log_message(what);
    _metadata_backoff.reset();
    fetchMetadata();
}

// Called with _metadata_mutex held. Without a client there is nobody to ask: a connect without a
// server or destroy has removed it, and only a later connect starts the chain again.
void LivePlayer::unsafe_retry_later() {
    if (!_api || _stopping)
        return;
    const auto delay = _metadata_backoff.next();
    auto timer = std::make_shared<retry_timer_t>(_runner->io_context(), delay);
    if (_retry_timer)
        _retry_timer->cancel();
    _retry_timer = timer;
    // The handler holds the timer, which keeps it alive after _retry_timer has been replaced.
    // Cancelling makes the handler return on its error code, but a timer that had already expired
    // can still get through, and then the generation and the stopping flag are what hold it back.
    timer->async_wait([this, timer, generation = _metadata_generation](const boost::system::error_code& ec) {
        if (ec)
            return;
        std::lock_guard lock(_metadata_mutex);
        if (generation == _metadata_generation && !_stopping)
            fetchMetadata();
    });
}

// Called with _metadata_mutex held. Requests the first piece that is missing and returns false, or
// returns true when none is. Completions call it again, so the pieces come one after another in
// the order below: with a recording and a livestream these are the recording, the livestream's
// tracking stream name, view, cameras, streams and sources. A new piece needs its own test here
// and in hasAllMetadata.
bool LivePlayer::fetchMetadata() {
    if (!_api)
        return false;
    using namespace korvane::schemas;
    using korvane::api_error_t;
    // Completions come on the client's own thread; the client goes before the player does.
    if (_recording_id && !_recording) {
        // Does not use ask, because the start time has to be derived from the recording under the
        // same lock that stores it.
        _api->async_get<recording_t>(*_recording_id, [this](korvane::api_outcome_t<recording_t> outcome) {
            std::lock_guard lock(_metadata_mutex);
            const bool ok = std::holds_alternative<korvane::maybe_etagged_t<recording_t>>(outcome);
            if (ok) {
                _recording = std::move(std::get<1>(outcome)).value();
                // When this yields no time, the recording still counts as fetched. Video then
                // plays on the refresh's own timestamps, and no joystick samples are sent, as they
                // need the start.
                _recording_start_time = timepoint_from_string(_recording->start_timestamp_utc);
                if (_recording_start_time)
                    log_message(boost::format("live player: recording start time %s") %
                                korvane::to_string(*_recording_start_time));
            }
            on_metadata("got recording", ok);
        });
        return false;
    }
    if (_recording_id && _livestream_id && !_tracking_stream_name) {
        _api->async_get_json(
            "livestreams/" + upper_case(*_livestream_id),
            [this](korvane::api_adaptor_t::json_outcome_t outcome) {
                std::lock_guard lock(_metadata_mutex);
                if (auto* json = std::get_if<1>(&outcome)) {
                    const nlohmann::json& value = *json;
                    // For a value that is no object, options is the end iterator, and the test
                    // below turns it away without a lookup.
                    const auto options = value.is_object() ? value.find("options") : value.end();
                    if (options == value.end() || !options->is_object() ||
                        !options->contains("tracking_stream") || !(*options)["tracking_stream"].is_string()) {
                        // Until the next connect: asking again would get the same.
                        log_message("live stream without a tracking stream name: the metadata stop here");
                        return;
                    }
                    _tracking_stream_name = (*options)["tracking_stream"].get<std::string>();
                }
                // After a failed request the name is still missing, which makes this a retry.
                on_metadata("got livestream", _tracking_stream_name.has_value());
            });
        return false;
    }
    if (!_view_definition)
        return ask(_view_definition, "got view",
                   [&](auto done) { _api->async_get<view_t>(_view_id, std::move(done)); });
    if (!_cameras)
        return ask(_cameras, "got cameras",
                   [&](auto done) { _api->async_get_list<camera_t>(std::move(done)); });
    if (!_streams)
        return ask(_streams, "got streams",
                   [&](auto done) { _api->async_get_list<stream_t>(std::move(done)); });
    if (!_sources)
        return ask(_sources, "got sources",
                   [&](auto done) { _api->async_get_list<source_t>(std::move(done)); });
    if (_ptz_source_id && !_ptz_source)
        return ask(_ptz_source, "got ptz source",
                   [&](auto done) { _api->async_get<source_t>(*_ptz_source_id, std::move(done)); });
    log_message("got all metaddata");
    return true;
}

std::optional<LivePlayer::system_time_t> LivePlayer::recordingStartTime() const {
    std::lock_guard lock(_metadata_mutex);
    return _recording_start_time;
}

std::optional<std::string> LivePlayer::trackingStreamName() const {
    std::lock_guard lock(_metadata_mutex);
    return _tracking_stream_name;
}

bool LivePlayer::hasAllMetadata() const {
    std::lock_guard lock(_metadata_mutex);
    // Has to state the same conditions as fetchMetadata: the recording counts only with a
    // recording id, the tracking stream name only with both a recording and a livestream, and the
    // PTZ source only with its id.
    return (!_recording_id || _recording) && (!_recording_id || !_livestream_id || _tracking_stream_name) &&
           _view_definition && _cameras && _streams && _sources && (!_ptz_source_id || _ptz_source);
}

bool LivePlayer::hasDecoder() {
    std::lock_guard lock(_mutex);
    return _live_decoder != nullptr;
}

bool LivePlayer::hasColorCorrectionSource() {
    std::lock_guard lock(_mutex);
    return _color_correction_source != nullptr;
}

// Decoder ----------------------------------------------------------------------------------------

void LivePlayer::tryCreateDecoderAndPlayerView() {
    // Called with _mutex held, from refreshes that find no decoder. After a failure the refreshes
    // return here until the delay is over, so a setup that cannot work is not tried on each of
    // them.
    if (_decoder_retry_at && monotonic_now() < *_decoder_retry_at)
        return;
    std::optional<metadata_t> metadata;
    try {
        {
            std::lock_guard lock(_metadata_mutex);
            // Metadata still on their way are no failure: no delay is set, and the next refresh
            // looks again.
            if (!_server || !_sources || !_view_definition || !_cameras || !_streams)
                return;
            // Only the gathering needs _metadata_mutex. The decoder is made after its release, so
            // completions do not have to wait for that.
            metadata = korvane::live_stream_decoder_t::make_metadata(
                *_server, *_view_definition, *_cameras, *_streams, *_sources, _use_preview, std::nullopt);
        }
        if (!_player_view)
            throw std::runtime_error("no player view");
        // Read before the metadata are moved into the decoder.
        const bool perspective = metadata->view.perspective.has_value();
        std::shared_ptr<LiveDecoder> decoder;
        if (_config.decoder_factory) {
            decoder = _config.decoder_factory(std::move(*metadata), *_player_view);
        } else {
            const korvane::vulkan::render_context_t context{{0, false, _player_view->device()},
                                                            _player_view->getColorFormat()};
            decoder = LiveDecoder::wrap(korvane::live_stream_decoder_t::create(
                std::move(*metadata), context, korvane::multistream_player_config_t{10, 2, 0, 0}, {}));
        }
        if (!decoder)
            throw std::runtime_error("the factory made no decoder");
        _live_decoder = std::move(decoder);
        // The mark is a bare address, and a new decoder may be given the address of the old one.
        // Left in place, it would have the new decoder's sets thrown away.
        _reloaded_decoder = nullptr;
        // Needs the new decoder in place, since the list of timings is sized by its stream count.
        unsafe_reset_frame_path();
        if (perspective)
            _player_view->setFixedAspectRatio(perspective_aspect);
        _decoder_backoff.reset();
        _decoder_retry_at.reset();
    } catch (const std::exception& e) {
        log_message(boost::format("LiveView: live decoder instantiation failed: %s") % printable(e.what()));
        // The failure may have come after the decoder was stored, for instance from a step that
        // uses the view.
        _live_decoder.reset();
        _decoder_retry_at = monotonic_now() + _decoder_backoff.next();
    }
}

// Forgets what belongs to the former decoder's frames, with _mutex held. Emptying the update times
// restarts the stall check: the next refresh fills them with its own timestamp, so the new decoder
// is not blamed for the old one's silence.
void LivePlayer::unsafe_reset_frame_path() {
    _last_update_times.clear();
    _last_frame_intervals.clear();
    _last_network_timings.assign(_live_decoder ? _live_decoder->numVideoStreams() : 0, std::nullopt);
    _last_network_issue_time.reset();
    _last_system_issue_time.reset();
    // Being ready means having a first frame time, so the state is noted before the reset and
    // signalled only if it was set.
    const bool was_ready = _first_video_frame_time.has_value();
    _first_video_frame_time.reset();
    // updatePlaybackHealth takes any difference from these counts as a new issue, so they start at
    // zero along with the new decoder.
    _last_network_issue_count = 0;
    _last_decoder_drop_count = 0;
    unsafe_idle_health();
    if (set_flag(_timing_available, false))
        Q_EMIT timingChanged();
    _last_frame_time.reset();
    _last_timing_update.reset();
    if (was_ready)
        Q_EMIT video_readyChanged();
}

// Called with _mutex held. The values at rest are a network that is not healthy and a system that
// is, both marked as unavailable. The |= makes sure that each flag is set even after an earlier
// one has changed, and one signal then covers them all.
void LivePlayer::unsafe_idle_health() {
    bool changed = set_flag(_network_health_available, false);
    changed |= set_flag(_network_healthy, false);
    changed |= set_flag(_system_health_available, false);
    changed |= set_flag(_system_healthy, true);
    if (changed)
        Q_EMIT healthChanged();
}

// The atomic exchange tells whether the value really changed, so callers can signal only then.
bool LivePlayer::set_flag(std::atomic<bool>& flag, bool value) {
    return flag.exchange(value) != value;
}

// The choice is read when a decoder is made, so it takes effect only with the next one; the reload
// brings that about by stopping the present decoder.
void LivePlayer::toggleResolution() {
    {
        std::lock_guard lock(_mutex);
        _use_preview = !_use_preview;
    }
    Q_EMIT is_high_resolutionChanged();
    reloadEncoder();
}

// Makes no decoder itself. The stopped one yields no new frames, so after five seconds without
// progress prepareRendering lets go of it, and the refresh after that creates its successor.
void LivePlayer::reloadEncoder() {
    std::shared_ptr<LiveDecoder> decoder;
    bool was_ready = false;
    {
        std::lock_guard lock(_mutex);
        // It stays in place: the stall check drops it once it yields no new frames.
        decoder = _live_decoder;
        _reloaded_decoder = decoder.get();
        was_ready = _first_video_frame_time.has_value();
        _first_video_frame_time.reset();
        unsafe_idle_health();
        if (set_flag(_timing_available, false))
            Q_EMIT timingChanged();
    }
    if (was_ready)
        Q_EMIT video_readyChanged();
    // Stopping joins the decoder's threads. Under _mutex this would make the refreshes fail to get
    // the lock for as long as it takes.
    if (decoder)
        decoder->stop();
}

bool LivePlayer::isVideoReady() const {
    std::lock_guard lock(_mutex);
    return _first_video_frame_time.has_value();
}

// Teardown ---------------------------------------------------------------------------------------

void LivePlayer::destroy() {
    log_message("live player destroying");
    // Only the first call goes on, so the destructor may follow an explicit destroy. From here on
    // connect and prepareRendering also turn back at this flag.
    if (_stopping.exchange(true))
        return;
    *_alive = false;
    // Waits for a report in progress; later ones find no player.
    if (_subscription_handle)
        (*_subscription_handle)([](LivePlayer*& player) { player = nullptr; });
    _site_subscription.reset();

    // Filled under the locks and released after them: closing joins threads and waits for
    // completions that may themselves want a lock.
    std::unique_ptr<GLPlayerView> view;
    std::shared_ptr<LiveDecoder> decoder;
    std::shared_ptr<korvane::easy_websocket_t> websocket;
    std::shared_ptr<JoystickTrackSender> sender;
    std::shared_ptr<korvane::live_color_calibration_source_t> colors;
    std::unique_ptr<korvane::api_t> api;
    {
        std::lock_guard lock(_mutex);
        view = std::move(_player_view);
        // The decoder, websocket and sender are copied and stay in their members, stopped or
        // closed; the view, colour source and API client are moved out.
        decoder = _live_decoder;
        websocket = _ptz_websocket;
        sender = _joystick_sender;
        _first_video_frame_time.reset();
        unsafe_idle_health();
        std::lock_guard metadata(_metadata_mutex);
        colors = std::move(_color_correction_source);
        // With the client moved out, a completion still under way finds _api empty, so it neither
        // sends a request nor arms a retry.
        api = std::move(_api);
        // A waiting retry would hold up the runner's stop.
        if (_retry_timer)
            _retry_timer->cancel();
        _retry_timer.reset();
    }
    // The view has this player as its renderer delegate, so it goes before the decoder and the
    // other things that a refresh uses.
    if (view)
        view->destroy();
    view.reset();
    if (decoder)
        decoder->stop();
    if (websocket)
        websocket->close(false);
    if (sender)
        sender->close(true);
    colors.reset();
    // Graceful: the closed relay websocket and colour source finish closing on the runner
    // (bounded by their own timeouts); abandoned there, they would never be freed.
    _runner->stop(true);
    log_message("live player destroyed");
    // The client's completions capture the player, so it has to be gone before this returns and
    // the members can be destroyed.
    api.reset();
}

// Refresh ----------------------------------------------------------------------------------------

LivePlayer::system_time_t LivePlayer::system_now() const {
    // Wall time, for comparison with the wall times the decoder reports. The ages of issues and
    // the retry delays use monotonic_now instead, which a correction of the system clock does not
    // move.
    if (_config.system_clock)
        return _config.system_clock();
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

LivePlayer::monotonic_time_t LivePlayer::monotonic_now() const {
    return _config.monotonic_clock ? _config.monotonic_clock() : std::chrono::steady_clock::now();
}

// The values are written before the flag, so whoever sees the flag set finds them filled.
void LivePlayer::set_timing(double lag, double smoothed, double offset) {
    _lag_seconds = lag;
    _smoothed_lag_seconds = smoothed;
    _clock_offset_seconds = offset;
    _timing_available = true;
    Q_EMIT timingChanged();
}

// Does the work of one display refresh; timestamp and step are in seconds. The result tells
// whether the decoder gave a set of frames that was used, even if the view then refused it.
bool LivePlayer::prepareRendering(double timestamp, double step) {
    // Does not wait for the lock: when another thread has it, this refresh is skipped and the
    // display is not held up.
    std::unique_lock lock(_mutex, std::try_to_lock);
    if (!lock.owns_lock() || _stopping)
        return false;
    if (!_live_decoder)
        tryCreateDecoderAndPlayerView();
    if (!_live_decoder)
        return false;
    updatePlaybackHealth(step);

    LiveDecoder& decoder = *_live_decoder;
    const std::size_t n = decoder.numVideoStreams();
    if (_player_view && _player_view->numStreams() != n)
        _player_view->prepareWithView(decoder.view(), std::nullopt, korvane::field_type_t::soccer, false, n);

    auto& estimator = _offset_estimator;
    const i64 step_us = to_i64(step * 1e6);
    const auto last = decoder.lastTime();
    const auto head = decoder.streamHead();
    if (last && head) {
        // How far the newest stream time is ahead of the merger's last target, less the step about
        // to be taken. A head at 10.500 s, a last time of 10.000 s and a step of 0.016 s give a
        // lag of 0.484 s.
        const i64 lag = sub(sub(us_of(*head), us_of(*last)), step_us);
        estimator.observe_lag(lag, static_cast<float>(static_cast<double>(step_us / 1000) * 0.001));
        if (!_last_timing_update || timestamp - *_last_timing_update >= timing_interval) {
            const auto& smoother = estimator._lag_offset_smoother;
            // Divides only by a positive number; until there is one, the value counts as 0.
            const i64 s = smoother._Z > 0 ? to_i64(static_cast<double>(smoother._N / smoother._Z) * 1e6) : 0;
            // With a lag of 484 ms, a margin of 100, a lag offset of 400 and a smoothed value of
            // 450, the published numbers are 0.184, 0.034 and 0.3 seconds. The last is the offset
            // given to nextFrame below with its sign turned.
            set_timing(ms(sub(add(lag, estimator._margin), estimator._lag_offset)), ms(sub(lag, s)),
                       ms(sub(estimator._lag_offset, estimator._margin)));
            _last_timing_update = timestamp;
        }
    }

    bool answer = false;
    bool have_intervals = false;
    {
        // The set lives only inside these braces, so its frames are let go before the stall check
        // may give up the decoder.
        auto set =
            decoder.nextFrame(std::chrono::microseconds(step_us), false,
                              std::chrono::microseconds(sub(estimator._margin, estimator._lag_offset)));
        // A set the reloaded decoder still had would show the video as ready before the reload.
        if (set && &decoder == _reloaded_decoder)
            set.reset();
        if (set) {
            answer = true;
            _new_intervals.clear();
            for (std::size_t i = 0; i < set->frames.size(); ++i)
                _new_intervals.push_back(interval_of(*set, i));
            if (!_new_intervals.empty()) {
                have_intervals = true;
                // Finds the time that the intervals have in common, from the latest start to the
                // earliest end, and takes its middle. Intervals 100 to 200 and 120 to 220 share
                // 120 to 200, which gives 160. When nothing is shared, the duration is held at 0
                // and the latest start remains.
                auto start = _new_intervals.front().start;
                auto end = _new_intervals.front().end_time();
                for (const auto& interval : _new_intervals) {
                    start = std::max(start, interval.start);
                    end = std::min(end, interval.end_time());
                }
                const auto duration = std::max(end - start, korvane::time_point_t(0));
                _last_frame_time = start + korvane::time_point_t(duration.count() / 2);
            }
            // Sent only for a set the view took, so a sample has the time of an accepted picture.
            if (consumeFrame(*set, timestamp))
                sendPTZForTime(set->time);
        }
    }

    // The list is empty after a reset. Starting from the present timestamp gives a new decoder the
    // full stall time to deliver its first frames.
    if (_last_update_times.empty())
        _last_update_times.assign(n, timestamp);
    if (have_intervals) {
        if (!_last_frame_intervals.empty()) {
            // The lists may differ in length, so only positions present in all of them are
            // compared.
            const std::size_t common =
                std::min({n, _new_intervals.size(), _last_frame_intervals.size(), _last_update_times.size()});
            // A stream has moved on only if its new interval lies apart from the earlier one. A
            // frame delivered again overlaps itself and leaves the time alone, so a frozen stream
            // is noticed even while sets keep coming.
            for (std::size_t i = 0; i < common; ++i)
                if (!_new_intervals[i].overlaps(_last_frame_intervals[i]))
                    _last_update_times[i] = timestamp;
        }
        // Swapping lets both lists keep their memory from one refresh to the next; the old
        // intervals left in _new_intervals are cleared before its next use.
        std::swap(_last_frame_intervals, _new_intervals);
    }
    // The stream that has waited longest decides, so a single frozen camera is enough to replace
    // the decoder for all of them.
    double stall = 0;
    for (std::size_t i = 0; i < n && i < _last_update_times.size(); ++i)
        stall = std::max(stall, timestamp - _last_update_times[i]);

    if (stall > stall_seconds) {
        log_message("live player stalled, forcing reinit");
        // Taking the decoder out of the member is what triggers the new start: the next refresh
        // finds none and creates one.
        auto stalled = std::move(_live_decoder);
        _live_decoder.reset();
        _reloaded_decoder = nullptr;
        if (set_flag(_timing_available, false))
            Q_EMIT timingChanged();
        lock.unlock();
        // Stopping joins the decoder's threads: off the refresh's thread.
        boost::asio::post(_runner->io_context(), [stalled = std::move(stalled)] { stalled->stop(); });
    }
    return answer;
}

// Called with _mutex held. Trouble is not turned into a flag directly but stamped with the time it
// was last seen, and the flags at the end follow from its age. One bad refresh therefore shows for
// about three seconds and does not flicker.
void LivePlayer::updatePlaybackHealth(double step) {
    if (!_live_decoder) {
        unsafe_idle_health();
        return;
    }
    LiveDecoder& decoder = *_live_decoder;
    const i64 now_sys = us_of(system_now());
    const auto now_mono = monotonic_now();

    decoder.health(_health);
    const auto& timings = _health.timings;
    // With another number of streams, the earlier timings no longer belong to the same positions
    // and cannot serve as predecessors.
    if (_last_network_timings.size() != timings.size())
        _last_network_timings.assign(timings.size(), std::nullopt);
    if (_health.network_issues != _last_network_issue_count) {
        _last_network_issue_count = _health.network_issues;
        _last_network_issue_time = now_mono;
    }
    if (_health.frames_dropped != _last_decoder_drop_count) {
        _last_decoder_drop_count = _health.frames_dropped;
        _last_system_issue_time = now_mono;
    }

    // An empty list must not pass as fully timed, or network health would become available without
    // a single stream.
    bool all_timed = !timings.empty();
    for (std::size_t i = 0; i < timings.size(); ++i) {
        const auto& network = timings[i].pre_decoder;
        // A stream without a timing makes network health unavailable as a whole but is not stamped
        // as an issue.
        if (!network || !network->wall_time) {
            all_timed = false;
            continue;
        }
        const i64 local = us_of(*network->wall_time);
        // Nothing has arrived on this stream for more than a second.
        if (sub(now_sys, local) > silence_us)
            _last_network_issue_time = now_mono;
        const auto& previous = _last_network_timings[i];
        if (previous && previous->wall_time && previous->ntp_time && network->ntp_time &&
            *previous->wall_time != *network->wall_time) {
            // Compares the time between two arrivals here with the time between them by their NTP
            // stamps. If 0.9 s passed here and 0.5 s there, the 0.4 s left over exceeds the limit
            // of 0.3 s and counts as a network issue.
            const i64 local_step = sub(local, us_of(*previous->wall_time));
            const i64 upstream_step = sub(us_of(*network->ntp_time), us_of(*previous->ntp_time));
            if (sub(local_step, upstream_step) > jump_us)
                _last_network_issue_time = now_mono;
        }
        _last_network_timings[i] = network;
        const auto& decoded = timings[i].pre_merger;
        // How far the stage before the merger trails the one before the decoder. While nothing has
        // come out of decoding, the age of the last arrival takes its place. More than 0.4 s is
        // held against the system, not the network.
        const i64 latency =
            decoded && decoded->wall_time ? sub(local, us_of(*decoded->wall_time)) : sub(now_sys, local);
        if (latency > backlog_us)
            _last_system_issue_time = now_mono;
    }
    // A long gap between refreshes counts only once this decoder has given a frame, so the pause
    // while it starts is left out.
    if (step > refresh_gap && _last_frame_time)
        _last_system_issue_time = now_mono;

    const auto recent = [&](const std::optional<monotonic_time_t>& t) {
        return t && now_mono - *t <= recent_issue;
    };
    bool changed = false;
    // Health is held back during the first five seconds of video, so trouble from starting up is
    // not shown. The system's healthy flag below is kept current even then; only its availability
    // waits.
    if (_first_video_frame_time && now_mono - *_first_video_frame_time > health_delay) {
        changed |= set_flag(_system_health_available, true);
        changed |= set_flag(_network_health_available, all_timed);
        changed |= set_flag(_network_healthy, all_timed && !recent(_last_network_issue_time));
    } else {
        changed |= set_flag(_system_health_available, false);
        changed |= set_flag(_network_health_available, false);
        changed |= set_flag(_network_healthy, false);
    }
    changed |= set_flag(_system_healthy, !recent(_last_system_issue_time));
    if (changed)
        Q_EMIT healthChanged();
}

// Called with _mutex held. Returns whether the view took the set; without a view nothing is
// consumed.
bool LivePlayer::consumeFrame(const LiveDecoder::frame_t& set, double timestamp) {
    if (!_player_view)
        return false;
    auto& entries = _entries;
    entries.clear();
    for (const auto& frame : set.frames)
        entries.emplace_back(NewScrubber::player_type::frame_ptr(frame));
    std::optional<system_time_t> start;
    {
        std::lock_guard lock(_metadata_mutex);
        start = _recording_start_time;
    }
    // Time since the recording's start in units of 1/90000 second. Microseconds are first cut to
    // milliseconds: 1'234'567 becomes 1234 and then 111'060. Without a start time the refresh's
    // timestamp stands in, 2.0 s giving 180'000.
    const korvane::time_point_t t =
        start ? korvane::time_point_t(sub(us_of(set.time), us_of(*start)) / 1000 * 90)
              : korvane::time_point_t(to_i64(timestamp * 90000));
    // Copied only when it changed; the view applies it only then.
    if (_color_correction_source)
        _calibration_version = _color_correction_source->get(t, _calibration, _calibration_version);
    else if (std::exchange(_calibration_version, 0) != 0)
        _calibration.reset();
    // Version 0 means no calibration. Once the colour source is gone, the exchange above clears
    // the copy a single time, and later refreshes find the version already at 0.
    const bool accepted = _player_view->consumeLiveVideo(entries, t, _calibration, _calibration_version);
    // The view keeps what it needs; the set's frames go with the set.
    entries.clear();
    // The first accepted set makes the video ready and starts the delay after which health is
    // shown.
    if (accepted && !_first_video_frame_time) {
        _first_video_frame_time = monotonic_now();
        Q_EMIT video_readyChanged();
    }
    return accepted;
}

// PTZ --------------------------------------------------------------------------------------------

void LivePlayer::sendPTZForTime(system_time_t time) {
    // Called with _mutex held; the metadata it needs are copied out, so the senders below run
    // without _metadata_mutex.
    bool have_recording = false;
    std::optional<system_time_t> start;
    {
        std::lock_guard lock(_metadata_mutex);
        if (!_server || !_send_ptz)
            return;
        have_recording = _recording.has_value();
        start = _recording_start_time;
    }
    if (_joystick_target == 1) {
        tryPrepareOnvifWebsocketWriter();
        trySendOnvifDataForTime(time);
        return;
    }
    // Cleared for each frame, so on this path getLastPTZ gives a value only when the latest frame
    // led to a sample.
    _last_ptz.reset();
    if (!have_recording)
        return;
    // After a refusal nothing more is tried until steal is called.
    if (_reported_conflict && !_steal)
        return;
    // A sender the relay took, once looked after, needs nothing until it fails or is refused.
    const bool settled = _joystick_sender && !_preparing_joystick_sender && !_steal && !_reported_conflict &&
                         _joystick_sender->accepted();
    if (!settled)
        tryPrepareJoystickSender();
    trySendJoystickDataForTime(time, start);
}

// Tells the relay who is sending. The run id sets apart two runs of the same user; without a name
// the second part is "unknown".
std::string LivePlayer::producerId() const {
    const QString run = _config.run_id ? _config.run_id() : QString();
    const auto user = _config.user_name ? _config.user_name() : std::nullopt;
    return run.toStdString() + ":" + (user ? user->toStdString() : std::string("unknown"));
}

std::optional<std::string> LivePlayer::getConflictingProducerId() const {
    return _joystick_sender ? _joystick_sender->rejecting_producer_id() : std::nullopt;
}

// Queues the task for the application's thread. The call is bound to the application and not to
// the player, so it may run after the player has gone; the alive flag, cleared by destroy, and the
// guarded pointer then drop the task. Without an application it is dropped at once.
void LivePlayer::dispatch_main(std::function<void(LivePlayer&)> task) {
    auto* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application,
        [player = QPointer<LivePlayer>(this), alive = _alive, task = std::move(task)] {
            if (*alive && player)
                task(*player);
        },
        Qt::QueuedConnection);
}

// Takes the joystick sender one step further, with _mutex held: reports a change of the refusing
// producer, judges the present sender, and makes a new one where allowed. Suppose another producer
// has the stream. Its id is stored and our sender dropped, and later frames stop in
// sendPTZForTime. After steal, no sender means no conflict, so that is reported and a sender
// asking to take over is made; once it succeeds, the steal flag is cleared.
void LivePlayer::tryPrepareJoystickSender() {
    std::optional<server_config_t> server;
    std::optional<std::string> stream;
    {
        std::lock_guard lock(_metadata_mutex);
        if (!_server || !_send_ptz || !_recording || !_livestream_id)
            return;
    }
    const auto current = getConflictingProducerId();
    if (current != _reported_conflict) {
        log_message(boost::format("conflict id changed: %s") % printable(current.value_or("(null)")));
        _reported_conflict = current;
        // _reported_conflict belongs to the refresh. The copy the user interface reads has its own
        // lock and changes on the application's thread, just before the signal.
        dispatch_main([current](LivePlayer& player) {
            {
                std::lock_guard lock(player._property_mutex);
                player._conflicting_producer_id = current;
            }
            Q_EMIT player.conflicting_producer_idChanged();
        });
        if (current) {
            // Along with the sender goes its refusing id, so the next look finds none. That is how
            // a conflict ends once steal has been called.
            _joystick_sender.reset();
            _preparing_joystick_sender = false;
        }
    } else if (_joystick_sender) {
        if (_joystick_sender->failed()) {
            _joystick_sender.reset();
            log_message("joystick sender failed");
            if (!current)
                _steal = false;
            _sender_retry_at = monotonic_now() + _sender_backoff.next();
        } else if (_joystick_sender->succeeded()) {
            // The takeover has worked, so the request is over. Left set, the flag would let a
            // later sender take the stream from someone else unasked.
            if (!current)
                _steal = false;
            else if (_steal)
                _joystick_sender.reset();
            _sender_backoff.reset();
        }
        _preparing_joystick_sender = false;
    }
    // A refused sender is replaced only by one that asks to take over.
    if (_preparing_joystick_sender || (current && !_steal))
        return;
    if (_sender_retry_at && monotonic_now() < *_sender_retry_at)
        return;
    {
        std::lock_guard lock(_metadata_mutex);
        // A sender still connecting or working ends the attempt here, as does a tracking stream
        // name that has not come yet.
        if ((_joystick_sender && !_joystick_sender->failed()) || !_tracking_stream_name)
            return;
        server = _server;
        stream = _tracking_stream_name;
    }
    _preparing_joystick_sender = true;
    const std::string producer = producerId();
    log_message(boost::format("producer id: %s") % printable(producer));
    try {
        // Runs on the shared runner, because destroy stops the player's own one and the sender's
        // closing should not depend on that.
        auto executor = global_runner().io_context().get_executor();
        _joystick_sender = std::make_shared<JoystickTrackSender>(
            std::make_shared<korvane::sensor_data_sender_t>(
                executor, *_recording_id, *stream, "tracking_data", true, *server, producer, _steal, false),
            executor);
        _joystick_sender->run();
        _sender_retry_at.reset();
    } catch (const std::exception& e) {
        log_message(boost::format("joystick sender instantiation failed: %s") % printable(e.what()));
        _joystick_sender.reset();
        // Left set without a sender, this flag would make later calls return before they try
        // again.
        _preparing_joystick_sender = false;
        _sender_retry_at = monotonic_now() + _sender_backoff.next();
    }
}

void LivePlayer::trySendJoystickDataForTime(system_time_t time, const std::optional<system_time_t>& start) {
    const auto ptz = _player_view ? _player_view->getPTZ() : std::nullopt;
    if (!ptz)
        return;
    // A sample's time counts from the recording's start, so without one it has no place on the
    // track. A frame 2'500'000 microseconds after the start is pushed as 2500.
    if (!_joystick_sender || !start || !_joystick_sender->succeeded())
        return;
    _last_ptz = *ptz;
    // Only the numbers: the sender's thread makes the message.
    _joystick_sender->push(sub(us_of(time), us_of(*start)) / 1000, *ptz);
}

// True means equal, unlike comparison functions that return 0 for that. It works byte by byte, so
// only single-byte letters are folded.
bool LivePlayer::caseInsensitiveCompare(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string LivePlayer::onvifConnectMessage(const std::string& address,
                                            const std::optional<std::string>& user,
                                            const std::optional<std::string>& pass) {
    // All three keys are present in the message: a missing user or password goes out as null, not
    // as an empty string.
    nlohmann::json params{{"address", address}, {"pass", nullptr}, {"user", nullptr}};
    if (pass)
        params["pass"] = *pass;
    if (user)
        params["user"] = *user;
    return nlohmann::json{{"method", "connect"}, {"params", std::move(params)}}.dump();
}

// The numbers are speeds and not a position; the caller has limited them to the range from -1 to
// 1.
std::string LivePlayer::onvifMoveMessage(const std::string& address, double x, double y, double z) {
    return nlohmann::json{{"method", "ptzMove"},
                          {"params", {{"address", address}, {"speed", {{"x", x}, {"y", y}, {"z", z}}}}}}
        .dump();
}

std::string LivePlayer::onvifStopMessage(const std::string& address) {
    return nlohmann::json{{"method", "ptzStop"},
                          {"params", {{"address", address}, {"speed", {{"x", 0}, {"y", 0}, {"z", 0}}}}}}
        .dump();
}

std::string LivePlayer::onvifWiperMessage(const std::string& address) {
    return nlohmann::json{{"method", "startWiper"}, {"params", {{"address", address}}}}.dump();
}

// Called with _mutex held. Leaves a working websocket alone, drops a failed one and opens another
// when the delay allows, starting it with a connect message that has the camera's address and
// credentials.
void LivePlayer::tryPrepareOnvifWebsocketWriter() {
    std::optional<server_config_t> server;
    std::optional<korvane::schemas::source_t> source;
    {
        std::lock_guard lock(_metadata_mutex);
        if (!_server || !_send_ptz || !_ptz_source)
            return;
        if (_ptz_websocket && !_ptz_websocket->failed()) {
            // A connection that held for a while counts as a success.
            if (_relay_connected_at && monotonic_now() - *_relay_connected_at > relay_settled) {
                _relay_backoff.reset();
                _relay_retry_at.reset();
            }
            return;
        }
        server = _server;
        source = _ptz_source;
    }
    if (_ptz_websocket) {
        // Closed, a failed client lets go of what it still holds.
        _ptz_websocket->close(false);
        std::lock_guard lock(_metadata_mutex);
        _ptz_websocket.reset();
        // Opening a connection does not reset the delay; only one that has held for more than five
        // seconds does. A relay that accepts and soon hangs up is therefore not called on every
        // frame.
        _relay_retry_at = monotonic_now() + _relay_backoff.next();
    }
    if (_relay_retry_at && monotonic_now() < *_relay_retry_at)
        return;
    std::optional<std::string> user;
    std::optional<std::string> pass;
    // For three makers, compared without regard to case, the camera's own user and password are
    // sent. For the others the user comes from the settings or a fixed default, and the password
    // stays null unless one is stored.
    const auto& maker = source->model.manufacturer;
    if (caseInsensitiveCompare(maker, "bosch") || caseInsensitiveCompare(maker, "redvision") ||
        caseInsensitiveCompare(maker, "axis")) {
        user = source->username;
        pass = source->password;
    } else {
        user =
            _config.settings
                ? _config.settings->value(relay_user_key, QStringLiteral("korvane")).toString().toStdString()
                : std::string("korvane");
        if (_config.settings && _config.settings->contains(relay_password_key))
            pass = _config.settings->value(relay_password_key).toString().toStdString();
    }
    auto websocket =
        korvane::easy_websocket_t::create(_runner->io_context(), server->with_path("onvif"), false);
    {
        std::lock_guard lock(_metadata_mutex);
        _ptz_websocket = websocket;
    }
    websocket->run({}, {});
    // Sent before any move, since trySendOnvifDataForTime uses this websocket only after this
    // function has returned.
    websocket->send(onvifConnectMessage(source->ip_address, user, pass), std::nullopt, false);
    // Counted from the attempt, not from an established connection.
    _relay_connected_at = monotonic_now();
}

std::optional<LivePlayer::ptz_t> LivePlayer::ptz_movement() const {
    if (!_player_view)
        return std::nullopt;
    const glm::vec3 m = _player_view->getPTZMovement();
    ptz_t movement{m.x, m.y, m.z};
    // NaN would go out as null.
    for (float& v : movement)
        if (std::isnan(v))
            v = 0.0f;
    return movement;
}

void LivePlayer::trySendOnvifDataForTime(system_time_t /*time*/) {
    if (!_ptz_websocket)
        return;
    const auto movement = ptz_movement();
    if (!movement)
        return;
    const ptz_t& m = *movement;
    // Only changes are sent. Before the first message, standing still is no news; after a move it
    // differs from the last value and goes out, which is what ends the camera's motion.
    if (_last_ptz ? *_last_ptz == m : m == ptz_t{0.0f, 0.0f, 0.0f})
        return;
    std::string address;
    {
        std::lock_guard lock(_metadata_mutex);
        address = _ptz_source ? _ptz_source->ip_address : std::string();
    }
    const double x = clamp_unit(m[0]);
    const double y = clamp_unit(m[1]);
    const double z = clamp_unit(m[2]);
    // Pan and tilt are sent with their signs turned, zoom as it is: a movement of 0.5, 0.25 and
    // -1.5 goes out as -0.5, -0.25 and -1.
    const std::string move = onvifMoveMessage(address, -x, -y, z);
    _ptz_websocket->send(move, std::nullopt, false);
    // Stored without the limit, because the comparison above works on the view's raw values.
    _last_ptz = m;
    if (x == 0 && y == 0 && z == 0) {
        const std::string stop = onvifStopMessage(address);
        log_message(boost::format("sending stop message %s") % stop);
        _ptz_websocket->send(stop, std::nullopt, false);
        _ptz_websocket->send(move, std::nullopt, false);
    }
}

// Does nothing until the camera path has opened its websocket, since this call does not open one.
void LivePlayer::startWiper() {
    std::lock_guard lock(_mutex);
    std::lock_guard metadata(_metadata_mutex);
    if (_ptz_websocket && _ptz_source)
        _ptz_websocket->send(onvifWiperMessage(_ptz_source->ip_address), std::nullopt, false);
}

// The meaning depends on the joystick target: the view's pan, tilt and zoom for a track, its
// movement for a camera.
std::optional<LivePlayer::ptz_t> LivePlayer::getLastPTZ() {
    std::lock_guard lock(_mutex);
    return _last_ptz;
}

// Only sets a flag. The next frame the view accepts leads to tryPrepareJoystickSender, which acts
// on it.
void LivePlayer::steal() {
    log_message("steal in live!");
    std::lock_guard lock(_mutex);
    _steal = true;
}

void LivePlayer::enableJoystick() {
    if (_player_view)
        _player_view->setEnable_joystick(true);
}

void LivePlayer::disableJoystick() {
    if (_player_view)
        _player_view->setEnable_joystick(false);
}

// Empty when there is no conflict. Its own mutex spares the reader from waiting for a refresh that
// holds _mutex.
QString LivePlayer::conflicting_producer_id() const {
    std::lock_guard lock(_property_mutex);
    return _conflicting_producer_id ? QString::fromStdString(*_conflicting_producer_id) : QString();
}

// The joystick senders' runner ------------------------------------------------------------------

namespace {

std::mutex global_runner_mutex;
std::unique_ptr<korvane::io_context_runner_t> global_runner_instance;

} // namespace

// Made on first use. The reference holds until stop_global_runner, and a call after that makes a
// new runner.
korvane::io_context_runner_t& global_runner() {
    std::lock_guard lock(global_runner_mutex);
    if (!global_runner_instance)
        global_runner_instance = std::make_unique<korvane::io_context_runner_t>(1, true);
    return *global_runner_instance;
}

// Takes the runner out under the lock and stops it afterwards, so work on the runner that calls
// global_runner meanwhile does not wait for a lock held during the stop. Without a runner it does
// nothing.
void stop_global_runner() {
    std::unique_ptr<korvane::io_context_runner_t> runner;
    {
        std::lock_guard lock(global_runner_mutex);
        runner = std::move(global_runner_instance);
    }
    if (runner)
        runner->stop(false);
}

#include "moc_LivePlayer.cpp"
