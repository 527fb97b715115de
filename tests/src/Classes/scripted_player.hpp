/*
 * Lets a test stand in for the video player: the test and the player share one script, which holds
 * the queued answers, the position, the flags and the event log. Seeks, steps, play and pause are
 * recorded as text. Values set directly on the script, rate changes and queries are not, so a log
 * shows what the code under test asked for. Each access takes the script's mutex.
 */
#pragma once

// A scripted multi-stream player behind NewScrubber: steps answer from a queue (or one interval
// at the position once it is used up), the position moves by the step while playing, and every
// call is recorded.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "Classes/NewScrubber.hpp"
#include "support/memory_segment_provider.hpp"
#include "videotools/scrubber/frames/scrubber_frame.hpp"

namespace bridge_test {

using korvane::frame_interval_t;
using korvane::playback_error_t;
using korvane::seek_error_t;
using korvane::time_point_t;
using outcome_t = NewScrubber::player_type::playback_outcome_t;

inline time_point_t ticks(long long count) {
    return time_point_t(count);
}

// The cast cuts off any fraction of a tick, so 12.5 s becomes 1125000.
inline time_point_t seconds(double s) {
    return time_point_t(static_cast<long long>(s * 90000));
}

// A frame with no picture behind it: the texture is empty and only the interval it covers carries
// meaning.
class test_frame_t : public korvane::generic_scrubber_frame_t<VkDescriptorImageInfo> {
public:
    explicit test_frame_t(frame_interval_t interval) : generic_scrubber_frame_t({0, 0, 90000}, {}) {
        mapped_interval() = interval;
    }
    korvane::generic_color_texture_info_t<VkDescriptorImageInfo> texture() override { return {}; }
};

// The second argument is a length, not an end: 2000 and 3000 cover 2000 to 5000. The result is the
// variant's decoded-frame alternative.
inline NewScrubber::frames_type::value_type frame_over(long long start, long long length) {
    return NewScrubber::player_type::frame_ptr(
        std::make_shared<test_frame_t>(frame_interval_t{ticks(start), ticks(length)}));
}

// The variant's other alternative: a stream's interval without a decoded frame.
inline NewScrubber::frames_type::value_type interval_over(long long start, long long length) {
    return frame_interval_t{ticks(start), ticks(length)};
}

struct script_t {
    // Mutable so that the const log can lock it too.
    mutable std::mutex mutex;
    std::deque<outcome_t> steps;
    std::vector<std::string> events;
    time_point_t time{0};
    bool playing = false;
    bool buffering = false;
    float rate = 1.0f;

    // Answers are used in the order they were queued, one per step, and may be frames or an error.
    void answer(outcome_t outcome) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(outcome));
    }
    std::vector<std::string> log() const {
        // The log is copied under the lock, so the caller can compare it while the player goes on
        // recording.
        std::lock_guard lock(mutex);
        return events;
    }
    // Events recorded from now on only.
    void forget() {
        // Queued answers, position and flags stay as they are.
        std::lock_guard lock(mutex);
        events.clear();
    }
    void set_time(time_point_t t) {
        // Moves the position without an event, unlike a seek through the player.
        std::lock_guard lock(mutex);
        time = t;
    }
    void set_playing(bool value) {
        std::lock_guard lock(mutex);
        playing = value;
    }
    void set_buffering(bool value) {
        std::lock_guard lock(mutex);
        buffering = value;
    }
};

class scripted_player_t final : public NewScrubber::player_t {
public:
    explicit scripted_player_t(std::shared_ptr<script_t> script) : _script(std::move(script)) {}

    void seek_to(time_point_t time, bool with_cache) override {
        std::lock_guard lock(_script->mutex);
        // The time is written in ticks, so a cached seek to 10 s reads "seek 900000 cached".
        _script->events.push_back("seek " + std::to_string(time.count()) + (with_cache ? " cached" : ""));
        _script->time = time;
    }
    outcome_t frame_after_time(time_point_t delta, bool block_on_lag, time_point_t tolerance) override {
        std::lock_guard lock(_script->mutex);
        _script->events.push_back("step " + std::to_string(delta.count()) +
                                  (block_on_lag ? " blocking" : "") + " tolerance " +
                                  std::to_string(tolerance.count()));
        // The position moves before the answer is chosen and even when that answer is an error.
        // The default interval below therefore starts at the new position.
        if (_script->playing)
            _script->time += delta;
        // The default answer has a single entry 3000 ticks long, a thirtieth of a second, however
        // many streams the clock was given.
        if (_script->steps.empty())
            return NewScrubber::frames_type{interval_over(_script->time.count(), 3000)};
        auto outcome = std::move(_script->steps.front());
        _script->steps.pop_front();
        return outcome;
    }
    void play() override {
        std::lock_guard lock(_script->mutex);
        _script->events.push_back("play");
        _script->playing = true;
    }
    void pause() override {
        std::lock_guard lock(_script->mutex);
        _script->events.push_back("pause");
        _script->playing = false;
    }
    time_point_t current_time() const override {
        std::lock_guard lock(_script->mutex);
        return _script->time;
    }
    bool is_playing() const override {
        std::lock_guard lock(_script->mutex);
        return _script->playing;
    }
    bool is_buffering() const override {
        std::lock_guard lock(_script->mutex);
        return _script->buffering;
    }
    float rate() const override {
        std::lock_guard lock(_script->mutex);
        return _script->rate;
    }
    void set_rate(float rate) override {
        std::lock_guard lock(_script->mutex);
        // Not recorded, so tests check it through the rate query.
        _script->rate = rate;
    }

private:
    std::shared_ptr<script_t> _script;
};

// A scrubber over a new script, sought to `start` seconds.
inline std::unique_ptr<NewScrubber> scripted_scrubber(const std::shared_ptr<script_t>& script,
                                                      float start = 0) {
    // The scrubber owns the player, while the caller's script stays shared with it and can be
    // changed at any time.
    return std::make_unique<NewScrubber>(std::make_unique<scripted_player_t>(script), start);
}

// A video stream of one segment of the given length from `offset` seconds; none for length 0.
inline korvane::test::memory_segment_provider_t video_stream(double offset, double length) {
    // The offset is set on the stream itself. With length 0 it has no segments and so no duration
    // to limit a seek.
    korvane::test::memory_segment_provider_t stream("video", seconds(offset));
    if (length > 0)
        stream.add(seconds(length), "");
    return stream;
}

} // namespace bridge_test
