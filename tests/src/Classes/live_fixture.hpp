/*
 * Puts a live player into surroundings the test controls: live_views_t joins fake views, scripted
 * decoders and movable clocks into one player configuration. The callbacks in that configuration
 * hold shared pointers to the state, so the fixture and the player see the same values, and the
 * state lives as long as either needs it. A test makes a player from config(), lets it create its
 * view and decoder, then fetches them with last() to push frame sets, change answers or inspect
 * the calls.
 */
#pragma once

// What the live player tests share: players over fake player views, a scripted live decoder
// made by the player's factory, and clocks the test sets.

#include "Classes/LiveDecoder.hpp"
#include "Classes/LivePlayer.hpp"

#include "src/Classes/fake_player_view.hpp"
#include "src/Classes/scripted_player.hpp"
#include "src/Classes/session_fixture.hpp"
#include "support/site_server.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::test {

inline const std::string live_stream_id = "6f1c2a3e-0000-4000-8000-0000000000f0";
inline const std::string bare_live_stream_id = "6f1c2a3e-0000-4000-8000-0000000000f1";
inline const std::string bosch_source_id = "6f1c2a3e-0000-4000-8000-0000000000a8";
inline const std::string axis_source_id = "6f1c2a3e-0000-4000-8000-0000000000a9";
inline const std::string axis2_source_id = "6f1c2a3e-0000-4000-8000-0000000000aa";

// A decoder whose answers the test sets; what the player asked of it is counted.
class scripted_decoder_t : public LiveDecoder {
public:
    // The stream count is given apart from the view and is not checked against `view.streams`.
    scripted_decoder_t(std::size_t streams, schemas::view_t view)
        : _streams(streams), _view(std::move(view)) {}

    std::size_t numVideoStreams() const override { return _streams; }
    const schemas::view_t& view() const override { return _view; }
    std::optional<system_time_t> lastTime() const override {
        std::lock_guard lock(mutex);
        return last;
    }
    std::optional<system_time_t> streamHead() const override {
        std::lock_guard lock(mutex);
        return head;
    }
    std::optional<frame_t> nextFrame(std::chrono::microseconds step, bool block,
                                     std::chrono::microseconds offset) override {
        std::lock_guard lock(mutex);
        // Recorded before the early return, so asks that got nothing, or came after stop(), are
        // counted as well.
        asked.push_back({step, block, offset});
        // `block` is only recorded: an empty queue answers at once instead of waiting. After
        // stop() the sets still queued are no longer handed out.
        if (stopped || sets.empty())
            return std::nullopt;
        auto set = std::move(sets.front());
        sets.pop_front();
        return set;
    }
    // Writes three fields and leaves the rest of `into` as the caller passed it.
    void health(health_t& into) const override {
        std::lock_guard lock(mutex);
        into.timings = timings;
        into.network_issues = network_issues;
        into.frames_dropped = frames_dropped;
    }
    void stop() override {
        std::lock_guard lock(mutex);
        stopped = true;
        // The flag stays set after the first stop, while the count shows whether the player
        // stopped the decoder more than once.
        ++stops;
    }

    // A set at that sender time of one frame per stream over [start, start + length) ticks.
    void push(system_time_t time, long long start, long long length) {
        frame_t set;
        set.time = time;
        // The frames of a set share one interval: push(t, 9000, 1500) with two streams queues two
        // frames, each over [9000, 10500).
        for (std::size_t i = 0; i < _streams; ++i)
            set.frames.push_back(std::make_shared<bridge_test::test_frame_t>(
                frame_interval_t{time_point_t(start), time_point_t(length)}));
        // The set is built before the lock is taken, so a player asking for frames waits only for
        // the append.
        std::lock_guard lock(mutex);
        sets.push_back(std::move(set));
    }

    struct ask_t {
        std::chrono::microseconds step;
        bool block;
        std::chrono::microseconds offset;
    };

    // Public because tests reach the fields below directly; hold it for that while a player may be
    // calling from another thread. The two atomic counters can be changed without it.
    mutable std::mutex mutex;
    std::optional<system_time_t> last;
    std::optional<system_time_t> head;
    std::deque<frame_t> sets;
    std::vector<stream_timing_t> timings;
    std::vector<ask_t> asked;
    std::atomic<std::uint64_t> network_issues{0};
    std::atomic<std::uint64_t> frames_dropped{0};
    bool stopped = false;
    int stops = 0;

private:
    // Fixed at construction, like `_view`, so both are read without the lock.
    std::size_t _streams;
    schemas::view_t _view;
};

// The decoders a player made; with `fail` set, builds throw.
struct live_decoders_t {
    struct state_t {
        std::mutex mutex;
        std::vector<std::shared_ptr<scripted_decoder_t>> made;
        std::vector<LivePlayer::metadata_t> metadata;
        // Read when a decoder is made. A change affects later decoders only; those already made
        // keep their count.
        std::size_t streams = 2;
        bool fail = false;
    };
    std::shared_ptr<state_t> state = std::make_shared<state_t>();

    // The lambda captures the shared state and not `this`, so the factory stays usable after this
    // object is gone.
    LivePlayer::decoder_factory_t factory() const {
        return
            [state = state](LivePlayer::metadata_t metadata, GLPlayerView&) -> std::shared_ptr<LiveDecoder> {
                std::lock_guard lock(state->mutex);
                // Throws before anything is recorded, so a failed build does not raise count().
                if (state->fail)
                    throw std::runtime_error("no relay for the view");
                // Copies the view out of `metadata`, so this has to come before the move into the
                // list below. Both lists grow together under the lock: `made[i]` was built from
                // `metadata[i]`.
                auto decoder = std::make_shared<scripted_decoder_t>(state->streams, metadata.view);
                state->made.push_back(decoder);
                state->metadata.push_back(std::move(metadata));
                return decoder;
            };
    }
    std::size_t count() const {
        std::lock_guard lock(state->mutex);
        return state->made.size();
    }
    // Null when no decoder has been made yet, so a test can also use it to check that none was
    // built.
    std::shared_ptr<scripted_decoder_t> last() const {
        std::lock_guard lock(state->mutex);
        return state->made.empty() ? nullptr : state->made.back();
    }
};

// Clocks the test moves.
struct live_clocks_t {
    struct state_t {
        std::mutex mutex;
        LivePlayer::system_time_t system{std::chrono::seconds(1'800'000'000)};
        LivePlayer::monotonic_time_t monotonic{std::chrono::seconds(1000)};
    };
    std::shared_ptr<state_t> state = std::make_shared<state_t>();

    // Moves both clocks by the same amount under one lock, so their difference stays constant. To
    // let them drift apart, change one through `state`.
    void advance(std::chrono::microseconds d) const {
        std::lock_guard lock(state->mutex);
        state->system += d;
        state->monotonic += d;
    }
    LivePlayer::system_time_t system() const {
        std::lock_guard lock(state->mutex);
        return state->system;
    }
};

struct live_views_t {
    std::shared_ptr<std::vector<fake_player_view_t*>> made =
        std::make_shared<std::vector<fake_player_view_t*>>();
    live_decoders_t decoders;
    live_clocks_t clocks;

    // Configurations from one fixture share its lists and clocks: two players made from it both
    // add to `made`, and both see advance().
    LivePlayer::config_t config(std::shared_ptr<QSettings> settings = nullptr) const {
        LivePlayer::config_t config;
        config.view_factory = fake_player_view_t::factory(made);
        config.decoder_factory = decoders.factory();
        config.settings = std::move(settings);
        config.run_id = [] { return QStringLiteral("run-1"); };
        config.user_name = [] { return std::optional<QString>(QStringLiteral("tester")); };
        config.system_clock = [state = clocks.state] {
            std::lock_guard lock(state->mutex);
            return state->system;
        };
        config.monotonic_clock = [state = clocks.state] {
            std::lock_guard lock(state->mutex);
            return state->monotonic;
        };
        return config;
    }
    // Needs at least one view made, as back() on an empty vector is undefined, and the newest view
    // must still be alive.
    fake_player_view_t& last() const { return *made->back(); }
};

// The paths the server was asked for below "/api/v2/", in order.
inline std::vector<std::string> api_paths(site_server_t& server) {
    std::vector<std::string> paths;
    for (const auto& entry : server.requests()) {
        const std::string path = entry.at("path");
        // rfind from position 0 can match only at the start, which makes it a prefix test. The
        // prefix has 8 characters, hence substr(8): "/api/v2/streams/1" becomes "streams/1", and
        // other paths are left out.
        if (path.rfind("/api/v2/", 0) == 0)
            paths.push_back(path.substr(8));
    }
    return paths;
}

} // namespace korvane::test
