/*
 * Keeps video, audio, tracking and colour calibration on one playhead, counted in ticks of 1/90000
 * s. frameAfterTime steps the video and starts or stops the audio decoder as buffering changes;
 * that decoder's thread fills a queue which audioAfterTime empties. While the video is suspended,
 * _suspended_playhead stands in for the scrubber's position. The audio mutex is taken before the
 * position mutex, never after it, and the tracking mutex is held without either of them being
 * taken inside it.
 */
#include "Classes/Replayer.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <boost/format.hpp>

#include "Classes/bridge_time.hpp"
#include "utils/contracts.hpp"
#include "utils/frame_interval.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"
#include "videotools/scrubber/sensors/sensor_lag_strategy.hpp"

using korvane::decoded_audio_t;
using korvane::time_point_t;

namespace {

// Tracked items keep this much history.
constexpr time_point_t tracking_history(450000);
// Audio is decoded in blocks of a tenth of a second.
constexpr time_point_t audio_block(9000);
// Audio counts as buffering while a segment within this window after the position is missing.
constexpr time_point_t audio_buffer_window(180000);

// An entry is either a decoded frame or just the interval of one.
korvane::frame_interval_t interval_of(const NewScrubber::frames_type::value_type& entry) {
    if (const auto* frame = std::get_if<NewScrubber::player_type::frame_ptr>(&entry))
        return (*frame)->mapped_interval();
    return std::get<korvane::frame_interval_t>(entry);
}

// The middle of the interval that every entry covers; where they share none, the latest start.
std::optional<time_point_t> shared_middle(const NewScrubber::frames_type& frames) {
    if (frames.empty())
        return std::nullopt;
    const auto first = interval_of(frames.front());
    time_point_t start = first.start;
    time_point_t end = first.end_time();
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const auto interval = interval_of(frames[i]);
        start = std::max(start, interval.start);
        end = std::min(end, interval.end_time());
    }
    // Intervals 0 to 3000 and 1500 to 4500 share 1500 to 3000, which gives 2250. For 0 to 3000 and
    // 6000 to 9000 the length would be -3000; it is cut to 0 and the result is 6000.
    const long long length = std::max(0LL, (end - start).count());
    return start + time_point_t(length / 2);
}

// A tenth of a second of silence.
decoded_audio_t silence_of(const decoded_audio_t::format_t& format) {
    // At 48000 Hz this is 4800 samples. The block starts at 0 whatever the playhead, so its
    // interval says nothing about the position in the stream.
    const auto rate = format.sample_rate;
    return decoded_audio_t(format, korvane::pts_interval_t{0, static_cast<std::int64_t>(0.1f * rate),
                                                           static_cast<std::int32_t>(rate)});
}

} // namespace

// video_providers is copied in both places: the order in which arguments are evaluated is not
// fixed, so a move in one could leave the other an empty list.
Replayer::Replayer(std::vector<korvane::segment_provider_t> video_providers,
                   std::vector<sensor_source_t> tracking_providers,
                   std::optional<korvane::segment_provider_t> color_calibration_provider, float max_offset,
                   float time, float duration, my_vulkan::device_t& device, unsigned depth)
    : Replayer(std::make_unique<NewScrubber>(video_providers, duration, time, device, depth), video_providers,
               std::move(tracking_providers), std::move(color_calibration_provider), max_offset, duration) {}

Replayer::Replayer(std::unique_ptr<NewScrubber> scrubber_,
                   std::vector<korvane::segment_provider_t> video_providers,
                   std::vector<sensor_source_t> tracking_providers,
                   std::optional<korvane::segment_provider_t> color_calibration_provider, float max_offset,
                   float duration)
    : scrubber(std::move(scrubber_)), _max_offset(max_offset), _duration(duration),
      _video_providers(std::move(video_providers)),
      _tracking_data_reader(std::make_unique<korvane::multi_sensor_stream_reader_t>(
          korvane::lag_strategy_wait_some_t{time_point_t(0)})),
      _playing(scrubber->is_playing()) {
    if (color_calibration_provider)
        _color_reader = std::make_unique<korvane::color_calibration_reader_t>(
            std::move(*color_calibration_provider), std::nullopt);
    for (auto& source : tracking_providers)
        _tracking_data_reader->add_hls_stream(std::move(source));
}

// Cleans up only if destroy has not run; the exchange lets just one of the two do it.
Replayer::~Replayer() {
    korvane::log_message(boost::format("Replayer <Replayer: %p> deallocating") %
                         static_cast<const void*>(this));
    if (!_destroyed.exchange(true))
        cleanup();
}

void Replayer::destroy() {
    // Teardown destroys first and releases later: the second time has nothing to do.
    if (_destroyed.exchange(true))
        return;
    korvane::log_message("Replayer destroying");
    cleanup();
}

// The decoder is stopped before the scrubber is destroyed, and clearing _playing first makes
// audioAfterTime turn to silence.
void Replayer::cleanup() {
    _playing = false;
    stopAudio();
    scrubber->destroy();
}

// The remembered buffering answer is dropped because it was given without this stream.
void Replayer::addTrackingStream(sensor_source_t source) {
    std::lock_guard lock(_tracking_mutex);
    _tracking_data_reader->add_hls_stream(std::move(source));
    _tracking_buffering.reset();
}

// Gives nothing while audio or tracking is buffering, and in that case the scrubber is not stepped
// either, so the picture cannot run ahead of them. A failed step also gives nothing.
std::optional<replayer_frame_t> Replayer::frameAfterTime(float seconds) {
    const time_point_t step = seconds_to_ticks(seconds);
    std::optional<replayer_frame_t> answer;
    std::optional<time_point_t> suspended_at;
    {
        std::lock_guard lock(_position_mutex);
        // A suspended playhead is advanced by hand, since the scrubber is not stepped then, and it
        // stands still while paused.
        if (_suspended_playhead) {
            if (scrubber->is_playing())
                *_suspended_playhead += step;
            suspended_at = _suspended_playhead;
        }
    }
    // The audio and tracking answers asked before the step still hold after it, unless it
    // jumped: asking again walks every tracking segment near the playhead.
    std::optional<bool> audio_buffering;
    std::optional<bool> tracking_buffering;
    bool jumped = false;
    if (suspended_at) {
        // Audio is not asked on this path; its answer stays unset and is fetched further down if
        // needed. The frame carries a time and tracking but no pictures.
        tracking_buffering = tracking_buffering_once();
        if (!*tracking_buffering)
            answer = replayer_frame_t{*suspended_at, {}, {}, std::nullopt};
    } else if (audio_buffering = isAudioBuffering(); !*audio_buffering) {
        tracking_buffering = tracking_buffering_once();
        if (!*tracking_buffering) {
            // The position mutex is not held during the step, only while its outcome is stored.
            auto outcome = scrubber->getNewFrameAfterTime(seconds);
            std::lock_guard lock(_position_mutex);
            // An empty list still counts as a successful step and clears the error, but it has no
            // time to offer and so gives no frame.
            if (auto* frames = std::get_if<NewScrubber::frames_type>(&outcome)) {
                seek_error.reset();
                if (const auto time = shared_middle(*frames))
                    answer = replayer_frame_t{*time, std::move(*frames), {}, std::nullopt};
            } else {
                // Kept for isLagging and isPlayheadAtStreamEnd until a later step succeeds.
                seek_error = std::get<korvane::seek_error_t>(outcome);
                jumped = true;
                TRACE2(boost::format("seek error %s") % *seek_error);
            }
        }
    }
    // Each question is asked only if the ones before it said no. Both calls at the end do nothing
    // when the audio is already in the wanted state, so they can be repeated on every frame.
    if (scrubber->is_playing()) {
        bool buffering = !suspended_at && isVideoBuffering();
        if (!buffering)
            buffering = audio_buffering && !jumped ? *audio_buffering : isAudioBuffering();
        if (!buffering)
            buffering = tracking_buffering && !jumped ? *tracking_buffering : isTrackingBuffering();
        if (buffering)
            stopAudio();
        else
            startAudio();
    }
    // Topped up while paused or buffering too, which is when audioAfterTime draws on it.
    stock_silence();
    if (answer) {
        // Read after the step and used for both, so tracking and colour belong to the same moment.
        const time_point_t now = current_time();
        {
            std::lock_guard lock(_tracking_mutex);
            answer->tracking.first = _tracking_data_reader->get(now, tracking_history);
            answer->tracking.second = _tracking_data_reader->tracking_streams();
        }
        if (_color_reader)
            answer->color_calibration = _color_reader->get(now, false);
    }
    return answer;
}

// Audio starts without a buffering check; the next frameAfterTime stops it again if something is
// missing.
void Replayer::play() {
    scrubber->play();
    _playing = true;
    startAudio();
}

void Replayer::pause() {
    scrubber->pause();
    _playing = false;
    stopAudio();
}

float Replayer::get_rate() const {
    return scrubber->get_rate();
}

void Replayer::set_rate(float rate) {
    scrubber->set_rate(rate);
}

bool Replayer::is_playing() const {
    return scrubber->is_playing();
}

// View time 0 lies at _max_offset in the recording: with an offset of 2.5, view time 10 is
// recording time 12.5.
void Replayer::seekToViewTime(float seconds, bool with_cache) {
    seekToRecordingTime(seconds + _max_offset, with_cache);
}

void Replayer::seekToRecordingTime(float seconds, bool with_cache) {
    const float bounded = ensure_time_within_bounds(seconds);
    {
        std::lock_guard lock(_position_mutex);
        if (_suspended_playhead)
            _suspended_playhead = seconds_to_ticks(bounded);
        else
            scrubber->seekTo(bounded, with_cache);
    }
    stopAudio();
}

// With offset 2, duration 10 and video available up to 8, the range is 2.1 to 7.9. With video only
// up to 2, hi would be 1.9; it is raised to lo because std::clamp requires lo <= hi.
float Replayer::ensure_time_within_bounds(float seconds) const {
    const float lo = _max_offset + 0.1f;
    float hi = std::min(_max_offset + _duration, max_available_playback_time()) - 0.1f;
    if (hi < lo)
        hi = lo;
    return std::clamp(seconds, lo, hi);
}

// The earliest end counts, as beyond it one of the videos has no picture. Offsets 0 and 2 with
// durations 10 and 7 end at 10 and 9, giving 9. Providers without a duration yet are skipped; if
// none has one, the result is _max_offset.
float Replayer::max_available_playback_time() const {
    std::optional<time_point_t> earliest_end;
    for (const auto& provider : _video_providers) {
        const time_point_t duration = provider.duration();
        if (duration.count() <= 0)
            continue;
        const time_point_t end = provider.offset() + duration;
        earliest_end = earliest_end ? std::min(*earliest_end, end) : end;
    }
    return earliest_end ? ticks_to_seconds(*earliest_end) : _max_offset;
}

float Replayer::max_available_recording_time() const {
    return max_available_playback_time();
}

float Replayer::position_in_recording_time() const {
    return std::max(ticks_to_seconds(current_time()), _max_offset);
}

// Takes the position mutex itself, so code already holding that mutex reads the members directly
// instead.
time_point_t Replayer::current_time() const {
    std::lock_guard lock(_position_mutex);
    return _suspended_playhead ? *_suspended_playhead : scrubber->currentTime();
}

// A second call returns false and leaves the playhead of the first in place.
bool Replayer::suspendVideo() {
    std::lock_guard lock(_position_mutex);
    if (_suspended_playhead)
        return false;
    _suspended_playhead = scrubber->currentTime();
    return true;
}

bool Replayer::resumeVideo() {
    std::lock_guard lock(_position_mutex);
    if (!_suspended_playhead)
        return false;
    // The seek reads the suspended playhead, so it must come before the reset.
    unsafe_will_resume_video();
    _suspended_playhead.reset();
    return true;
}

// Moves the scrubber to the suspended playhead ahead of time without ending the suspension.
void Replayer::willResumeVideo() {
    std::lock_guard lock(_position_mutex);
    unsafe_will_resume_video();
}

// The caller holds the position mutex. Does nothing when not suspended.
void Replayer::unsafe_will_resume_video() {
    if (_suspended_playhead)
        scrubber->seekTo(ensure_time_within_bounds(ticks_to_seconds(*_suspended_playhead)), false);
}

bool Replayer::is_suspended() const {
    std::lock_guard lock(_position_mutex);
    return _suspended_playhead.has_value();
}

bool Replayer::isVideoBuffering() const {
    return scrubber->isBuffering();
}

// The answer is stored with its time so that the next frameAfterTime can use it instead of asking
// again.
bool Replayer::isTrackingBuffering() const {
    const time_point_t now = current_time();
    std::lock_guard lock(_tracking_mutex);
    const bool buffering = _tracking_data_reader->is_buffering(now);
    _tracking_buffering.emplace(now, buffering);
    return buffering;
}

// The stored answer is used up by this call whether or not it fits, and it counts only for exactly
// the same playhead. Streams go on loading, so an older answer could be stale.
bool Replayer::tracking_buffering_once() {
    const time_point_t now = current_time();
    std::lock_guard lock(_tracking_mutex);
    const auto asked = std::exchange(_tracking_buffering, std::nullopt);
    if (asked && asked->first == now)
        return asked->second;
    return _tracking_data_reader->is_buffering(now);
}

bool Replayer::isBuffering() const {
    // The position mutex is not held while audio and tracking are asked: the audio mutex comes
    // before it.
    if (!is_suspended() && isVideoBuffering())
        return true;
    return isAudioBuffering() || isTrackingBuffering();
}

// A suspended video is not stepped, so a lag recorded earlier does not count.
bool Replayer::isLagging() const {
    std::lock_guard lock(_position_mutex);
    return !_suspended_playhead && seek_error == korvane::seek_error_t::player_lagging;
}

bool Replayer::isPlayheadAtStreamEnd() const {
    std::lock_guard lock(_position_mutex);
    return seek_error == korvane::seek_error_t::end_of_stream;
}

// The feed is stopped under the same hold of the mutex that replaces the provider: a start in
// between would leave a thread decoding from the provider released here.
void Replayer::setAudioStream(korvane::segment_provider_t provider) {
    // With the format cleared, audioAfterTime gives nothing until the first block of the new
    // stream is decoded.
    std::lock_guard lock(_audio_mutex);
    unsafe_stop_audio();
    _audio_format([](auto& format) { format.reset(); });
    korvane::log_message("recreate audio provider");
    _audio_provider = std::make_unique<korvane::audio_provider_t>(std::move(provider), false);
}

void Replayer::removeAudioStream() {
    std::lock_guard lock(_audio_mutex);
    unsafe_stop_audio();
    korvane::log_message("destroy audio provider");
    _audio_format([](auto& format) { format.reset(); });
    _audio_provider.reset();
}

void Replayer::startAudio() {
    std::lock_guard lock(_audio_mutex);
    // A decoder that reached the end of the stream still occupies _audio_decoder_thread, so it is
    // not started again until a stop, such as the one after a seek.
    if (!_audio_provider || _audio_decoder_thread)
        return;
    // The previous stop shut the queue down; unless it is reopened before the thread runs, each
    // block would be dropped.
    _audio_fifo.reopen();
    // Sought here rather than on the new thread: a seek there could come after a stop that
    // follows at once, undo it and leave the thread decoding into a shut-down queue, never to be
    // joined.
    _audio_provider->start(current_time());
    // The thread uses raw pointers and does not take the audio mutex. That lets a stop wait for it
    // while holding the mutex, and the provider is replaced only after such a stop.
    _audio_decoder_thread.emplace(
        [fifo = &_audio_fifo, provider = _audio_provider.get(), format = &_audio_format] {
            korvane::do_try("audio decoding", [&] {
                while (!provider->is_eos()) {
                    auto block = provider->advance_by(audio_block);
                    if (!block)
                        continue;
                    (*format)([&](auto& known) {
                        // Taken from the first block and kept until the stream is changed or
                        // removed, also across stops.
                        if (!known)
                            known = block->format();
                    });
                    // Waits without limit for room; a shut-down queue drops the block at once.
                    fifo->push(std::move(*block), std::nullopt, false);
                }
            });
        });
}

void Replayer::stopAudio() {
    std::lock_guard lock(_audio_mutex);
    unsafe_stop_audio();
}

// The caller holds the audio mutex. The provider is stopped first, then the shutdown frees a push
// waiting for room; without it the thread could not end. Clearing comes last, when nothing can add
// another block from the old position.
void Replayer::unsafe_stop_audio() {
    if (!_audio_decoder_thread)
        return;
    _audio_provider->stop();
    _audio_fifo.shutdown();
    _audio_decoder_thread.reset();
    _audio_fifo.clear();
}

void Replayer::stock_silence() {
    const auto format = _audio_format.copy();
    if (!format)
        return;
    while (_silence.size() < silence_stock) {
        _silence.push(silence_of(*format), audio_queue_t::timeout_t(std::chrono::microseconds(0)), false);
    }
}

// current_time takes the position mutex inside the audio mutex; this nesting sets the order for
// the whole class.
bool Replayer::isAudioBuffering() const {
    std::lock_guard lock(_audio_mutex);
    return _audio_provider && _audio_provider->is_buffering(current_time(), audio_buffer_window);
}

std::optional<decoded_audio_t::format_t> Replayer::audioFormat() const {
    return _audio_format.copy();
}

// Does not take the audio mutex, so it is not held up by a stop waiting for the decoder. Gives
// nothing until a format is known, and from then on a block or silence without waiting.
std::optional<decoded_audio_t> Replayer::audioAfterTime(float) {
    const auto format = _audio_format.copy();
    if (!format)
        return std::nullopt;
    const audio_queue_t::timeout_t no_wait(std::chrono::microseconds(0));
    if (_playing) {
        if (auto block = _audio_fifo.pop(no_wait)) {
            const auto& interval = block->interval();
            // Rescaled from the block's timescale to ticks: pts 96000 at 48000 per second is
            // 180000, or 2 s.
            const time_point_t start(change_timebase<std::int64_t>(
                interval.pts, 1, static_cast<std::uint32_t>(interval.timescale), 1, 90000));
            // Only decoded blocks move the audio position; silence leaves it where it was.
            _audio_position([&](auto& position) { position = start; });
            return block;
        }
    }
    // A block stocked before the stream changed has the old format.
    while (auto silence = _silence.pop(no_wait))
        if (silence->format() == *format)
            return silence;
    // Reached when the stock is empty or held only blocks of another format, which the loop has
    // discarded.
    return silence_of(*format);
}

std::optional<time_point_t> Replayer::audioPosition() const {
    return _audio_position.copy();
}
