#pragma once

// The recorded camera streams of one session played in sync: one clock (position, rate, state)
// over one per-stream player per stream. Seeks run on all streams in parallel; every display
// refresh asks for one step, which answers a new frame or a no-update interval per stream, or
// one error for the whole step. A stream whose segment is broken during playback does not stop
// the others: it shows its last good frame while it is sought again where it can go on.

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "schemas/segment_provider.hpp"
#include "utils/fixed_point.hpp"
#include "utils/frame_interval.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"
#include "videotools/scrubber/decode/core_video_decoder.hpp"
#include "videotools/scrubber/decode/multistream_player_config.hpp"
#include "videotools/scrubber/frames/scrubber_frame.hpp"
#include "videotools/scrubber/playback/seek_error.hpp"
#include "videotools/scrubber/playback/stream_player.hpp"

namespace korvane {

enum class playback_state_t { paused = 0, starting = 1, playing = 2, buffering = 3 };

namespace multistream_detail {

// Runs the task on the process-wide task queue; for tasks that do not wait.
void post(std::function<void()> task);
// Runs the task on the pool.
void post(boost::asio::thread_pool& pool, std::function<void()> task);
// After a seek: every stream's decoder freed its tables and rebuilt them on whichever pool thread
// ran it, so the freed memory sits in other threads' arenas; it goes back to the kernel from the
// task queue, after the frames are out.
void give_back_seek_memory();
// A frame's interval as traces print it.
std::string interval_text(const frame_interval_t& interval);
// The later hint wins, and the higher code.
void merge_error(std::optional<playback_error_t>& into, const playback_error_t& error);

} // namespace multistream_detail

template <class texture_reference_t>
using frame_entry_t = std::variant<frame_interval_t, frame_ptr_t<texture_reference_t>>;

// An error of one stream that the others played on past.
struct stream_error_t {
    std::size_t stream = 0;
    playback_error_t error;
};
template <class texture_reference_t> using frames_t = std::vector<frame_entry_t<texture_reference_t>>;

// `player_t` is the per-stream player; tests replace it with a scripted one.
template <class texture_reference_t, class player_t = stream_player_t<texture_reference_t>>
class basic_multistream_player_t {
public:
    using current_time_t = time_point_t;
    using frame_ptr = frame_ptr_t<texture_reference_t>;
    using entry_t = frame_entry_t<texture_reference_t>;
    using frames_type = frames_t<texture_reference_t>;
    using playback_outcome_t = std::variant<frames_type, playback_error_t>;
    using seek_outcome_t = typename player_t::seek_outcome_t;

    basic_multistream_player_t(std::vector<segment_provider_t> providers, time_point_t radius,
                               multistream_player_config_t config,
                               const frame_context_t<texture_reference_t>& context)
        : _radius(radius) {
        _players.reserve(providers.size());
        for (std::size_t k = 0; k < providers.size(); ++k) {
            decoder_config_t decoder;
            decoder.selector = k >= config.unflagged_stream_count ? 1 : 0;
            decoder.prefetch_size = config.prefetch_size;
            decoder.frames_after = config.frames_after;
            decoder.frames_before = config.frames_before;
            _players.emplace_back(std::move(providers[k]), decoder, context);
        }
        size_state();
    }

    // Over players built by the caller.
    basic_multistream_player_t(std::vector<player_t> players, time_point_t radius)
        : _players(std::move(players)), _radius(radius) {
        size_state();
    }

    basic_multistream_player_t(const basic_multistream_player_t&) = delete;
    basic_multistream_player_t& operator=(const basic_multistream_player_t&) = delete;

    // Waits for running seeks, pending ones and single streams' included: their tasks use the
    // stream players.
    ~basic_multistream_player_t() {
        {
            std::unique_lock lock(_mutex);
            _cv.wait(lock, [this] { return !_seek_state.seeking && _recoveries_running == 0; });
        }
        // The tasks that reported their end may still be leaving.
        _tasks->join();
    }

    void seek_to(time_point_t time, bool with_cache) {
        std::unique_lock lock(_mutex);
        _with_cache = with_cache;
        do_seek_to(time);
    }

    void play() {
        std::lock_guard lock(_mutex);
        _state = playback_state_t::playing;
        if (!_seek_state.seeking && !_seek_state.seek_error)
            start_playback_all();
    }

    void pause() {
        std::lock_guard lock(_mutex);
        _state = playback_state_t::paused;
    }

    float rate() const {
        std::lock_guard lock(_mutex);
        return _rate;
    }
    void set_rate(float rate) {
        std::lock_guard lock(_mutex);
        _rate = rate;
    }
    current_time_t current_time() const {
        std::lock_guard lock(_mutex);
        return _current_time;
    }
    bool is_playing() const {
        std::lock_guard lock(_mutex);
        return _state != playback_state_t::paused;
    }
    bool is_buffering() const {
        std::lock_guard lock(_mutex);
        return _state == playback_state_t::buffering;
    }
    // A seek, or one requested during it, is still running.
    bool is_seeking() const {
        std::lock_guard lock(_mutex);
        return _seek_state.seeking;
    }

    // The errors single streams met since the last call, each reported once.
    std::vector<stream_error_t> take_stream_errors() {
        std::lock_guard lock(_mutex);
        return std::exchange(_stream_errors, {});
    }

    // One playback step; with block_on_lag false it never waits.
    playback_outcome_t frame_after_time(time_point_t delta, bool block_on_lag, time_point_t tolerance) {
        std::unique_lock lock(_mutex);
        const time_point_t end = end_time();
        TRACE2("delta " + to_text(delta) + " block " + bool_text(block_on_lag) + " tolerance " +
               to_text(tolerance) + " current time " + to_text(_current_time) + " end time " + to_text(end));
        auto& seek = _seek_state;
        if (!seek.seeking && seek.seek_error && needs_reseek(seek.seek_error->error, end)) {
            const playback_error_t stored = *seek.seek_error;
            TRACE2("needs reseek: " + std::string(enum_name(stored.error)));
            unsafe_dispatch_seek(_current_time);
            if (_state != playback_state_t::paused)
                _state = playback_state_t::buffering;
            if (!block_on_lag)
                return stored;
        }
        if (block_on_lag && seek.seeking) {
            TRACE2("waiting for seek");
            _cv.wait(lock, [this] { return !_seek_state.seeking; });
        }
        if (_seek_frame) {
            TRACE2("seek frame");
            record_last_intervals(*_seek_frame);
            frames_type frames = std::move(*_seek_frame);
            _seek_frame.reset();
            return frames;
        }
        if (seek.seek_error) {
            playback_error_t error = *seek.seek_error;
            if (_state != playback_state_t::paused)
                error.reported_at = _current_time;
            else
                error.try_here.reset();
            TRACE2("seek error: " + std::string(enum_name(error.error)));
            return error;
        }
        if (seek.seeking && _state != playback_state_t::paused) {
            TRACE2("player playing: lagging");
            return playback_error_t{seek_error_t::player_lagging, {}, {}};
        }
        if (_state == playback_state_t::paused) {
            if (_last_intervals) {
                TRACE2("player paused: nothing to do");
                return *_last_intervals;
            }
            TRACE2("player paused: lagging");
            return playback_error_t{seek_error_t::player_lagging, {}, {}};
        }
        TRACE2("playback");
        if (const auto error = handle_playback_delta(delta)) {
            TRACE2("error: " + std::string(enum_name(*error)));
            return playback_error_t{*error, {}, {}};
        }

        std::optional<playback_error_t> step_error;
        for (std::size_t i = 0; i < _players.size(); ++i) {
            if (_recovery[i].broken) {
                _channel_frames[i] = recovering_entry(i);
                continue;
            }
            auto outcome = _players[i].playback_frame_for_time(_current_time, block_on_lag, tolerance);
            if (auto* frame = std::get_if<frame_ptr>(&outcome)) {
                TRACE2("channel " + std::to_string(i) + " frame");
                _channel_frames[i] = entry_t(std::move(*frame));
            } else if (auto* interval = std::get_if<frame_interval_t>(&outcome)) {
                TRACE2("channel " + std::to_string(i) + " no update");
                if (!_channel_frames[i])
                    _channel_frames[i] = entry_t(*interval);
            } else {
                const auto& error = std::get<playback_error_t>(outcome);
                TRACE2("channel " + std::to_string(i) + " error: " + enum_name(error.error) +
                       " hint: " + optional_text(error.try_here));
                if (error.error == seek_error_t::segment_broken) {
                    break_stream(i, error);
                    _channel_frames[i] = recovering_entry(i);
                    continue;
                }
                multistream_detail::merge_error(step_error, error);
                step_error->reported_at = _current_time;
            }
        }
        if (!step_error) {
            frames_type frames;
            frames.reserve(_channel_frames.size());
            for (auto& entry : _channel_frames) {
                frames.push_back(std::move(*entry));
                entry.reset();
            }
            record_last_intervals(frames);
            return frames;
        }
        TRACE2("error at end: " + std::string(enum_name(step_error->error)) +
               " hint: " + optional_text(step_error->try_here));
        switch (step_error->error) {
        case seek_error_t::player_lagging:
            _state = playback_state_t::starting;
            break;
        case seek_error_t::segment_missing:
            _state = playback_state_t::buffering;
            break;
        default:
            seek.seek_error = playback_error_t{step_error->error, {}, {}};
        }
        return *step_error;
    }

private:
    struct seek_state_t {
        bool seeking = false;
        std::optional<time_point_t> pending_seek;
        std::vector<std::optional<seek_outcome_t>> stream_outcomes;
        std::optional<playback_error_t> seek_error;
        // The time the kept outcomes answer.
        std::optional<time_point_t> outcomes_time;

        void begin_seek(time_point_t time) {
            TRACE2("beginning seek to " + to_text(time));
            seeking = true;
            pending_seek.reset();
            seek_error.reset();
            // Kept outcomes of another time would mix two positions in one result.
            if (outcomes_time != time)
                clear_outcomes();
            outcomes_time = time;
        }

        void clear_outcomes() {
            for (auto& outcome : stream_outcomes)
                outcome.reset();
        }

        std::optional<frames_type> handle_seek_done(std::optional<time_point_t> end, time_point_t current) {
            TRACE2("seek done");
            seeking = false;
            seek_error.reset();
            for (const auto& outcome : stream_outcomes)
                if (outcome)
                    if (const auto* error = std::get_if<playback_error_t>(&*outcome))
                        multistream_detail::merge_error(seek_error, *error);
            if (seek_error) {
                switch (seek_error->error) {
                case seek_error_t::player_lagging:
                case seek_error_t::segment_broken:
                    clear_outcomes();
                    break;
                case seek_error_t::segment_missing:
                case seek_error_t::session_uninitialized:
                    break;
                default:
                    if (!(end && current < *end))
                        clear_outcomes();
                }
                TRACE2("error: " + std::string(enum_name(seek_error->error)) +
                       " hint: " + optional_text(seek_error->try_here));
                return std::nullopt;
            }
            frames_type frames;
            frames.reserve(stream_outcomes.size());
            for (std::size_t i = 0; i < stream_outcomes.size(); ++i) {
                auto& outcome = stream_outcomes[i];
                const std::string position =
                    std::to_string(i + 1) + "/" + std::to_string(stream_outcomes.size());
                if (const auto* frame = std::get_if<frame_ptr>(&*outcome)) {
                    TRACE2("handle_seek_done " + position + " frame " +
                           multistream_detail::interval_text((*frame)->mapped_interval()));
                    frames.emplace_back(*frame);
                } else {
                    const auto& interval = std::get<frame_interval_t>(*outcome);
                    TRACE2("handle_seek_done " + position + " interval " +
                           multistream_detail::interval_text(interval));
                    frames.emplace_back(interval);
                }
            }
            clear_outcomes();
            return frames;
        }
    };

    // A stream that broke during playback, until it is back.
    struct recovery_t {
        bool broken = false;
        // Where it is sought again; nothing when no later segment is known.
        std::optional<time_point_t> resume_at;
        // Its seek task is running.
        bool running = false;
        // The answer of its seek, for the step that reaches it.
        std::optional<seek_outcome_t> outcome;
    };

    void size_state() {
        // A thread per stream: every stream's seek may block on its decoding at once, beside
        // the other players' seeks.
        _tasks = std::make_unique<boost::asio::thread_pool>(std::max<std::size_t>(_players.size(), 1));
        _seek_state.stream_outcomes.resize(_players.size());
        _channel_frames.resize(_players.size());
        _recovery.resize(_players.size());
        _stream_locks = std::make_unique<std::mutex[]>(_players.size());
    }

    // The first error of a stream's broken stretch is reported; the seeks that follow it are not.
    void break_stream(std::size_t i, const playback_error_t& error) {
        auto& recovery = _recovery[i];
        if (!recovery.broken) {
            playback_error_t reported = error;
            reported.reported_at = _current_time;
            _stream_errors.push_back({i, reported});
            log_message("stream " + std::to_string(i) + " (" + std::string(_players[i].stream_name()) +
                        "): " + enum_name(error.error) + " at " + to_text(_current_time) + ", going on at " +
                        optional_text(error.try_here));
        }
        recovery.broken = true;
        recovery.resume_at = error.try_here;
        recovery.outcome.reset();
        if (recovery.resume_at && !recovery.running)
            dispatch_recovery(i, *recovery.resume_at);
    }

    void dispatch_recovery(std::size_t i, time_point_t time) {
        _recovery[i].running = true;
        ++_recoveries_running;
        const std::uint64_t generation = _seek_generation;
        multistream_detail::post(*_tasks, [this, i, time, generation] {
            seek_outcome_t outcome = playback_error_t{seek_error_t::unknown, {}, {}};
            {
                std::lock_guard stream_lock(_stream_locks[i]);
                // A seek of all streams since then owns the stream: its playback may be running.
                if (!recovery_current(generation))
                    return finish_recovery(i, generation, std::nullopt);
                try {
                    outcome = _players[i].seek_to(time, false);
                } catch (...) {
                }
            }
            finish_recovery(i, generation, std::move(outcome));
        });
    }

    bool recovery_current(std::uint64_t generation) const {
        std::lock_guard lock(_mutex);
        return generation == _seek_generation;
    }

    void finish_recovery(std::size_t i, std::uint64_t generation, std::optional<seek_outcome_t> outcome) {
        std::lock_guard lock(_mutex);
        auto& recovery = _recovery[i];
        recovery.running = false;
        --_recoveries_running;
        if (generation == _seek_generation) {
            if (outcome && recovery.broken)
                recovery.outcome = std::move(outcome);
        } else if (recovery.broken && recovery.resume_at && !recovery.outcome) {
            // The stream broke again after the seek that overtook this one, and found this task
            // still running: its own seek is still owed.
            dispatch_recovery(i, *recovery.resume_at);
        }
        _cv.notify_all();
    }

    // A broken stream's entry: its last good frame held until it can go on, then the frame its
    // seek found once the clock reaches that frame.
    entry_t recovering_entry(std::size_t i) {
        auto& recovery = _recovery[i];
        if (recovery.outcome) {
            if (const auto* error = std::get_if<playback_error_t>(&*recovery.outcome)) {
                const playback_error_t failed = *error;
                recovery.outcome.reset();
                if (failed.error == seek_error_t::segment_broken)
                    break_stream(i, failed);
                else if (failed.error == seek_error_t::player_lagging ||
                         failed.error == seek_error_t::segment_missing ||
                         failed.error == seek_error_t::session_uninitialized)
                    dispatch_recovery(i, *recovery.resume_at); // tried again while the others play
                else
                    recovery.resume_at.reset();
            } else {
                const auto* frame = std::get_if<frame_ptr>(&*recovery.outcome);
                const frame_interval_t found =
                    frame ? (*frame)->mapped_interval() : std::get<frame_interval_t>(*recovery.outcome);
                if (_current_time >= found.start) {
                    entry_t entry = frame ? entry_t(*frame) : entry_t(found);
                    recovery = recovery_t{};
                    if (_state != playback_state_t::paused)
                        _players[i].start_playback(found.start);
                    TRACE2("channel " + std::to_string(i) + " back at " + to_text(found.start));
                    return entry;
                }
            }
        }
        return held_interval(i);
    }

    // The last interval shown, stretched to where the stream goes on (or to the clock).
    frame_interval_t held_interval(std::size_t i) const {
        const time_point_t now = _current_time;
        frame_interval_t held{now, time_point_t(1)};
        if (_last_intervals && i < _last_intervals->size())
            held = interval_of((*_last_intervals)[i]);
        const time_point_t until =
            std::max(_recovery[i].resume_at.value_or(end_time()), now + time_point_t(1));
        if (held.start > now)
            held.start = now;
        held.duration = std::max(held.duration, until - held.start);
        return held;
    }

    bool needs_reseek(seek_error_t error, time_point_t end) const {
        switch (error) {
        case seek_error_t::player_lagging:
        case seek_error_t::segment_broken:
            return false;
        case seek_error_t::segment_missing:
        case seek_error_t::session_uninitialized:
            return true;
        default:
            return _current_time < end;
        }
    }

    void trace_stream_end_times() const {
        for (const auto& player : _players)
            TRACE2("stream " + std::string(player.stream_name()) + " end time " + to_text(player.end_time()));
    }

    time_point_t end_time() const {
        time_point_t end = _players.front().end_time();
        for (const auto& player : _players)
            end = std::min(end, player.end_time());
        return end;
    }

    void start_playback_all() {
        for (std::size_t i = 0; i < _players.size(); ++i)
            if (!_recovery[i].broken)
                _players[i].start_playback(_current_time);
    }

    void do_seek_to(time_point_t time) {
        if (_seek_state.seeking)
            _seek_state.pending_seek = time;
        else
            unsafe_dispatch_seek(time);
        _current_time = time;
        TRACE2("seek to " + to_text(_current_time));
        for (auto& entry : _channel_frames)
            entry.reset();
    }

    void unsafe_dispatch_seek(time_point_t time) {
        if (time >= end_time()) {
            TRACE2("eos reached current: " + to_text(time) + " max: " + to_text(end_time()));
            trace_stream_end_times();
            _seek_state.seek_error = playback_error_t{seek_error_t::out_of_range, {}, {}};
            return;
        }
        auto& seek = _seek_state;
        seek.begin_seek(time);
        // A seek answers every stream afresh: a broken stream's own seek is dropped, and one still
        // running is waited for by this seek's task of that stream.
        ++_seek_generation;
        std::vector<std::size_t> selected;
        for (std::size_t i = 0; i < _players.size(); ++i) {
            const bool running = _recovery[i].running;
            _recovery[i] = recovery_t{};
            _recovery[i].running = running;
            if (running || !seek.stream_outcomes[i] ||
                !std::holds_alternative<frame_ptr>(*seek.stream_outcomes[i]))
                selected.push_back(i);
        }
        if (selected.empty()) {
            multistream_detail::post(*_tasks, [this] { handle_seek_done(); });
            return;
        }
        // The last task to finish schedules the completion.
        auto remaining = std::make_shared<std::atomic<std::size_t>>(selected.size());
        const bool with_cache = _with_cache;
        for (const std::size_t i : selected) {
            multistream_detail::post(*_tasks, [this, i, time, with_cache, remaining] {
                auto& slot = _seek_state.stream_outcomes[i];
                {
                    std::lock_guard stream_lock(_stream_locks[i]);
                    try {
                        slot = _players[i].seek_to(time, with_cache);
                    } catch (...) {
                        slot = playback_error_t{seek_error_t::unknown, {}, {}};
                    }
                }
                if (remaining->fetch_sub(1, std::memory_order_acq_rel) == 1)
                    multistream_detail::post(*_tasks, [this] { handle_seek_done(); });
            });
        }
    }

    void handle_seek_done() {
        std::lock_guard lock(_mutex);
        const time_point_t end = end_time();
        if (auto frames = _seek_state.handle_seek_done(end, _current_time))
            merge_seek_frame(std::move(*frames));
        if (_seek_state.pending_seek)
            unsafe_dispatch_seek(*_seek_state.pending_seek);
        else if (!_seek_state.seek_error && _state != playback_state_t::paused)
            start_playback_all();
        if (!_seek_state.pending_seek)
            multistream_detail::give_back_seek_memory();
        _cv.notify_all();
    }

    std::optional<seek_error_t> handle_playback_delta(time_point_t delta) {
        switch (_state) {
        case playback_state_t::starting:
            _state = playback_state_t::playing;
            break;
        case playback_state_t::playing:
            _current_time +=
                time_point_t(static_cast<std::int64_t>(static_cast<float>(delta.count()) * _rate));
            break;
        case playback_state_t::buffering:
            if (have_missing_segments_within(_radius))
                return seek_error_t::segment_missing;
            _state = playback_state_t::playing;
            break;
        case playback_state_t::paused:
            break;
        }
        if (_current_time <= end_time())
            return std::nullopt;
        TRACE2("eos reached current: " + to_text(_current_time) + " max: " + to_text(end_time()));
        trace_stream_end_times();
        for (const auto& player : _players)
            if (player.is_live()) {
                _state = playback_state_t::buffering;
                return seek_error_t::segment_missing;
            }
        _seek_state.seek_error = playback_error_t{seek_error_t::end_of_stream, {}, {}};
        return seek_error_t::end_of_stream;
    }

    bool have_missing_segments_within(time_point_t radius) const {
        for (const auto& player : _players)
            if (player.is_buffering(_current_time, radius)) {
                TRACE2("have missing frames around " + to_text(_current_time) + " radius " + to_text(radius));
                return true;
            }
        TRACE2("have no missing frames around " + to_text(_current_time) + " radius " + to_text(radius));
        return false;
    }

    static frame_interval_t interval_of(const entry_t& entry) {
        if (const auto* frame = std::get_if<frame_ptr>(&entry))
            return (*frame)->mapped_interval();
        return std::get<frame_interval_t>(entry);
    }

    void merge_seek_frame(frames_type frames) {
        if (!_seek_frame || _seek_frame->size() != frames.size()) {
            _seek_frame = std::move(frames);
            return;
        }
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (!interval_of((*_seek_frame)[i]).overlaps(interval_of(frames[i])))
                (*_seek_frame)[i] = std::move(frames[i]);
    }

    // Overwrites the stored entries in place: every step records them.
    void record_last_intervals(const frames_type& frames) {
        if (!_last_intervals)
            _last_intervals.emplace();
        _last_intervals->resize(frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i)
            (*_last_intervals)[i] = interval_of(frames[i]);
    }

    mutable std::mutex _mutex;
    // Joined last: the players' teardown and the last seek's completion come first.
    std::unique_ptr<boost::asio::thread_pool> _tasks;
    std::vector<player_t> _players;
    float _rate = 1.0f;
    bool _with_cache = false;
    time_point_t _radius;
    seek_state_t _seek_state;
    std::optional<frames_type> _seek_frame;
    std::optional<frames_type> _last_intervals;
    playback_state_t _state = playback_state_t::paused;
    std::vector<std::optional<entry_t>> _channel_frames;
    std::vector<recovery_t> _recovery;
    // Held by whichever task drives a stream player off the stepping thread.
    std::unique_ptr<std::mutex[]> _stream_locks;
    std::size_t _recoveries_running = 0;
    // Counts seeks of all streams: a broken stream's seek that one overtook is dropped.
    std::uint64_t _seek_generation = 0;
    std::vector<stream_error_t> _stream_errors;
    current_time_t _current_time{};
    std::condition_variable _cv;
};

template <class texture_reference_t>
using multistream_player_t = basic_multistream_player_t<texture_reference_t>;

extern template class basic_multistream_player_t<VkDescriptorImageInfo>;

} // namespace korvane
