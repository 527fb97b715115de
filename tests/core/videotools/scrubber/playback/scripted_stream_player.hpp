/*
 * Lets tests drive the multi-stream player without decoding anything. A rig builds the scripted
 * players, keeps a pointer to each script and moves the players into the player under test, so a
 * test can still change answers and read events while seeks run on other threads. The script's
 * mutex guards what both sides touch. The order is to fill the queues, start a seek on the player,
 * hold it at the gate if needed, and then settle.
 */
#pragma once

// Scripted per-stream players for the multi-stream player: each answers seeks and steps from its
// own queue, and records what it was asked. Seeks run on pool threads.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "videotools/scrubber/playback/multistream_player.hpp"

namespace multistream_test {

using namespace korvane;

struct test_texture_t {};

using frame_ptr = frame_ptr_t<test_texture_t>;
using outcome_t = std::variant<frame_ptr, frame_interval_t, playback_error_t>;

inline time_point_t ticks(long long count) {
    return time_point_t(count);
}

inline time_point_t seconds(long long count) {
    return ticks(90000 * count);
}

class test_frame_t : public generic_scrubber_frame_t<test_texture_t> {
public:
    // The base gets fixed arguments; the interval that tests compare is written over it
    // afterwards.
    explicit test_frame_t(frame_interval_t interval) : generic_scrubber_frame_t({0, 0, 90000}, {}) {
        mapped_interval() = interval;
    }
    generic_color_texture_info_t<test_texture_t> texture() override { return {}; }
};

// The length of 3000 ticks equals the default delta of rig_t::step, so a default step goes from
// one frame's start to the next.
inline frame_ptr frame_at(time_point_t start) {
    return std::make_shared<test_frame_t>(frame_interval_t{start, ticks(3000)});
}

inline playback_error_t error_of(seek_error_t code, std::optional<time_point_t> try_here = std::nullopt) {
    return {code, try_here, std::nullopt};
}

// What one scripted stream answers, and what was asked of it.
struct script_t {
    std::mutex mutex;
    std::condition_variable cv;
    // Closing the gate holds a seek after it was logged but before it answers, so a test can see
    // that it arrived and act while it is pending.
    bool gate_open = true;
    std::deque<outcome_t> seeks; // answers to seek_to in order; a frame at the time once used up
    std::deque<outcome_t> steps; // answers to playback_frame_for_time; a frame at the time once used up
    // Checked before the queue is read, so a throwing seek uses up no scripted answer.
    bool throw_on_seek = false;
    time_point_t end = seconds(100);
    bool live = false;
    bool buffering = false;
    std::vector<std::string> events;

    void open_gate() {
        std::lock_guard lock(mutex);
        gate_open = true;
        cv.notify_all();
    }
    // Returns a copy, since a seek on another thread may append as soon as the lock is released.
    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return events;
    }
};

struct scripted_player_t {
    using seek_outcome_t = outcome_t;

    // Shared, so the rig still reaches the script after the player has been moved away.
    std::shared_ptr<script_t> script = std::make_shared<script_t>();

    seek_outcome_t seek_to(time_point_t time, bool with_cache) {
        std::unique_lock lock(script->mutex);
        script->events.push_back("seek " + std::to_string(time.count()) + (with_cache ? " cached" : ""));
        // Waiting releases the mutex, so the other calls on this stream go on while the seek is
        // held.
        script->cv.wait(lock, [this] { return script->gate_open; });
        if (script->throw_on_seek)
            throw std::runtime_error("scripted failure");
        return next(script->seeks, time);
    }
    void start_playback(time_point_t time) {
        std::lock_guard lock(script->mutex);
        script->events.push_back("start " + std::to_string(time.count()));
    }
    // Steps are not logged, so events hold only seeks and starts.
    seek_outcome_t playback_frame_for_time(time_point_t time, bool, time_point_t) {
        std::lock_guard lock(script->mutex);
        return next(script->steps, time);
    }
    bool is_buffering(time_point_t, time_point_t) const {
        std::lock_guard lock(script->mutex);
        return script->buffering;
    }
    time_point_t end_time() const {
        std::lock_guard lock(script->mutex);
        return script->end;
    }
    bool is_live() const {
        std::lock_guard lock(script->mutex);
        return script->live;
    }
    std::string stream_name() const { return "scripted"; }

private:
    // The caller must hold the script's mutex.
    static seek_outcome_t next(std::deque<outcome_t>& queue, time_point_t time) {
        if (queue.empty())
            return frame_at(time);
        auto outcome = queue.front();
        queue.pop_front();
        return outcome;
    }
};

using player_t = basic_multistream_player_t<test_texture_t, scripted_player_t>;
using step_t = player_t::playback_outcome_t;

// N scripted streams and the player over them.
struct rig_t {
    explicit rig_t(std::size_t count) {
        // Each element is default-constructed and so makes its own script; copies of one player
        // would share a single script.
        std::vector<scripted_player_t> players(count);
        for (auto& p : players)
            scripts.push_back(p.script);
        player = std::make_unique<player_t>(std::move(players), seconds(2));
    }
    // The first step after the running seek completed.
    step_t settle() {
        wait_for_seek();
        return step(0);
    }
    // Polls without a time limit, so a gate that was closed must be opened before this is called,
    // or by another thread.
    void wait_for_seek() {
        while (player->is_seeking())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    step_t step(long long delta = 3000) { return player->frame_after_time(ticks(delta), false, ticks(0)); }

    std::vector<std::shared_ptr<script_t>> scripts;
    std::unique_ptr<player_t> player;
};

} // namespace multistream_test
