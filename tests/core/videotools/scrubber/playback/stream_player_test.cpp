#include "support/time_points.hpp"
#include "videotools/scrubber/playback/stream_player.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../decode_fixtures.hpp"
#include "../muxer_fixtures.hpp"
#include "../segment_fixtures.hpp"
#include "support/memory_segment_provider.hpp"
#include "support/trace_capture.hpp"
#include "utils/trace.hpp"
#include "videotools/scrubber/container/video_file.hpp"

namespace {

using namespace korvane;
using namespace segment_test;
using memory_provider_t = korvane::test::memory_segment_provider_t;
using player_t = stream_player_t<VkDescriptorImageInfo>;
using state_t = memory_provider_t::state_t;

using korvane::test::ticks;
time_point_t frames(long long count) {
    return ticks(frame_length.count() * count);
}

time_point_t segments(long long count) {
    return ticks(segment_length.count() * count);
}

decoder_config_t session_config() {
    decoder_config_t config;
    config.prefetch_size = 2;
    config.frames_after = 5;
    config.frames_before = 10;
    return config;
}

// The player's trace lines, from the text on, while `steps` run.
std::vector<std::string> player_traces(const std::function<void()>& steps) {
    const std::string out = korvane::test::traces_while("scrubber/playback/stream_player.cpp", steps);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::size_t count_with(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

template <class T> std::string text_of(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

class stream_player_test : public decode_test::device_test {
protected:
    static memory_provider_t stream_of(const std::string& stream) {
        memory_provider_t provider(stream);
        for (std::size_t i = 0; i < segment_count; ++i)
            provider.add(segment_length, read_segment(stream, i));
        return provider;
    }

    player_t make(const memory_provider_t& provider) {
        return {provider.provider(), session_config(), context()};
    }

    static std::optional<frame_interval_t> frame_interval_of(const player_t::seek_outcome_t& outcome) {
        if (const auto* frame = std::get_if<player_t::frame_ptr>(&outcome))
            return (*frame)->mapped_interval();
        if (const auto* error = std::get_if<playback_error_t>(&outcome))
            ADD_FAILURE() << "error " << enum_name(error->error);
        else
            ADD_FAILURE() << "an interval, not a frame";
        return std::nullopt;
    }

    static std::optional<playback_error_t> error_of(const player_t::seek_outcome_t& outcome) {
        if (const auto* error = std::get_if<playback_error_t>(&outcome))
            return *error;
        return std::nullopt;
    }
};

TEST_F(stream_player_test, SeeksAnswerTheFrameAtTheTimeAndRepeatsFromTheLastInterval) {
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream);
        const auto provider = stream_of(stream);
        player_t player = make(provider);
        EXPECT_EQ(error_of(player.playback_frame_for_time(ticks(0), false, ticks(0)))->error,
                  seek_error_t::player_lagging)
            << "before any seek";

        // Frame 40 is the eleventh of the second segment; the seek from its key frame decodes up to it.
        const auto t = segment_length + frames(10) + ticks(100);
        const auto interval = frame_interval_of(player.seek_to(t, true));
        ASSERT_TRUE(interval);
        EXPECT_EQ(interval->start, segment_length + frames(10));
        EXPECT_TRUE(interval->contains(t));
        const auto again = player.seek_to(t + ticks(10), true);
        ASSERT_TRUE(std::holds_alternative<frame_interval_t>(again));
        EXPECT_EQ(std::get<frame_interval_t>(again), *interval);
        EXPECT_EQ(error_of(player.playback_frame_for_time(t, false, ticks(0)))->error,
                  seek_error_t::player_lagging)
            << "in seek mode";

        // A step back inside the cached window, then one forward.
        for (int frame : {5, 12, 3, 29}) {
            const auto at = segment_length + frames(frame);
            const auto got = frame_interval_of(player.seek_to(at, true));
            ASSERT_TRUE(got) << frame;
            EXPECT_EQ(got->start, at) << frame;
        }
    }
}

// Each file of another muxer as a one-segment stream: a seek to the first frame, a middle frame
// that is no key frame, the last before the second key frame and the last frame answers the
// frame of that time (the decoder test compares the pictures with ffmpeg's).
TEST_F(stream_player_test, SeeksIntoOtherMuxersFilesAnswerTheFrameOfTheTime) {
    for (const char* name : muxer_fixtures::video_files) {
        SCOPED_TRACE(name);
        const std::string bytes = muxer_fixtures::read(std::string(name) + ".mp4");
        const auto file =
            video_file_t::load(std::make_shared<const std::vector<char>>(bytes.begin(), bytes.end()));
        const auto times = file->frame_times();
        ASSERT_GE(times.size(), 12u);
        // The key frames' times, from their samples in decode order.
        std::vector<time_point_t> keys;
        std::size_t decode_index = 0;
        const auto& key_indices = file->keyframe_indices();
        while (const auto sample = file->next_frame()) {
            const auto& pts = sample.get()->timing().presentation_time;
            if (std::find(key_indices.begin(), key_indices.end(), decode_index++) != key_indices.end())
                keys.emplace_back(change_timebase<long long>(
                    pts.value, 1, static_cast<std::uint32_t>(pts.timescale), 1, 90000));
        }
        ASSERT_GE(keys.size(), 2u);
        const auto index_of = [&](time_point_t t) {
            return static_cast<std::size_t>(std::find(times.begin(), times.end(), t) - times.begin());
        };
        std::size_t middle = times.size() / 2;
        while (std::find(keys.begin(), keys.end(), times[middle]) != keys.end())
            ++middle;
        const std::vector<std::size_t> targets = {0, middle, index_of(keys[1]) - 1, times.size() - 1};

        memory_provider_t provider(name);
        provider.add(times.back() + (times.back() - times[times.size() - 2]), bytes);
        player_t player = make(provider);
        for (const std::size_t target : targets) {
            SCOPED_TRACE(target);
            const auto outcome = player.seek_to(times[target], false);
            const auto* frame = std::get_if<player_t::frame_ptr>(&outcome);
            ASSERT_TRUE(frame);
            EXPECT_EQ((*frame)->mapped_interval().start, times[target]);
            EXPECT_TRUE((*frame)->mapped_interval().contains(times[target]));
        }
    }
}

TEST_F(stream_player_test, PlaybackGivesFramesInOrderFromTheSeekPosition) {
    const auto provider = stream_of(streams.front());
    player_t player = make(provider);
    const auto start = frames(20);
    ASSERT_TRUE(frame_interval_of(player.seek_to(start, true)));
    player.start_playback(start);
    // The next frames, across the segment end.
    for (int frame = 21; frame < 35; ++frame) {
        const auto at = frames(frame);
        const auto got = frame_interval_of(player.playback_frame_for_time(at, true, ticks(0)));
        ASSERT_TRUE(got) << frame;
        EXPECT_EQ(got->start, at) << frame;
        // Inside the frame on screen nothing is taken.
        const auto same = player.playback_frame_for_time(at + ticks(10), false, ticks(0));
        ASSERT_TRUE(std::holds_alternative<frame_interval_t>(same)) << frame;
    }
    // Frames already passed are skipped.
    const auto later = frames(40);
    const auto got = frame_interval_of(player.playback_frame_for_time(later, true, ticks(0)));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->start, later);
    // A seek goes back to seek mode.
    const auto back = frame_interval_of(player.seek_to(frames(2), false));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->start, frames(2));
}

// A frame written at its predecessor's time lasts nothing: seeks and playback go past it to the
// frame that shows at that time, and on.
TEST_F(stream_player_test, FramesOfEqualTimesNeitherStallNorHideTheNextOne) {
    memory_provider_t provider(streams.front());
    provider.add(segment_length, mp4_boxes::with_equal_times(read_segment(streams.front(), 0)));
    provider.add(segment_length, read_segment(streams.front(), 1));
    // The sixth and seventh frames share this time.
    const auto shared = frames(5);
    for (const bool with_cache : {true, false}) {
        SCOPED_TRACE(with_cache);
        player_t player = make(provider);
        const auto sought = frame_interval_of(player.seek_to(shared, with_cache));
        ASSERT_TRUE(sought);
        EXPECT_EQ(sought->start, shared);
        EXPECT_EQ(sought->duration, frame_length);
    }
    player_t player = make(provider);
    ASSERT_TRUE(frame_interval_of(player.seek_to(ticks(0), true)));
    player.start_playback(ticks(0));
    std::vector<time_point_t> starts;
    for (auto at = ticks(0); at < segment_length + frames(5); at += ticks(frame_length.count() / 2)) {
        const auto outcome = player.playback_frame_for_time(at, true, ticks(0));
        if (const auto* frame = std::get_if<player_t::frame_ptr>(&outcome)) {
            EXPECT_TRUE((*frame)->mapped_interval().contains(at)) << at;
            starts.push_back((*frame)->mapped_interval().start);
        } else {
            ASSERT_TRUE(std::holds_alternative<frame_interval_t>(outcome)) << at;
            EXPECT_TRUE(std::get<frame_interval_t>(outcome).contains(at)) << at;
        }
    }
    // The seek's frame at 0 answered as the interval on screen, 28 more frames with a time of
    // their own in the first segment, then five of the second.
    ASSERT_EQ(starts.size(), 28u + 5u) << ::testing::PrintToString(starts);
    EXPECT_EQ(starts[3], frames(4));
    EXPECT_EQ(starts[4], shared);
    EXPECT_EQ(starts[5], shared + frame_length);
}

TEST_F(stream_player_test, TheCacheWindowAndItsPrefill) {
    const auto provider = stream_of(streams.front());
    player_t player = make(provider);
    // The fifteenth frame of the second segment: the ten before it were decoded on the way.
    const auto t = segments(1) + frames(15);
    const auto lines = player_traces([&] {
        ASSERT_TRUE(frame_interval_of(player.seek_to(t, true)));
        // The prefill runs after the answer; a newer request would interrupt it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    EXPECT_EQ(count_with(lines, "filter [" + text_of(segments(1) + frames(5)) + ", " +
                                    text_of(segments(1) + frames(20)) + ")"),
              1u);
    EXPECT_EQ(count_with(lines, " already fulfilled"), 10u);
    EXPECT_EQ(count_with(lines, " fulfilled"), 6u + 10u) << "t and the five after were decoded";

    // Too near the start of the recording for an index: the window assumes 25 frames per second.
    player_t fresh = make(provider);
    const auto near_start = frames(2);
    const auto fresh_lines =
        player_traces([&] { ASSERT_TRUE(frame_interval_of(fresh.seek_to(near_start, false))); });
    EXPECT_EQ(count_with(fresh_lines, "filter [" + text_of(near_start - ticks(36000)) + ", " +
                                          text_of(near_start + ticks(18000)) + ")"),
              1u);
}

// Holds the provider's segment lookups for chosen times until opened; records which it saw.
class lookup_gate_t {
public:
    segment_provider_t wrap(segment_provider_t provider, time_point_t held) {
        provider.index_for_time = [this, inner = provider.index_for_time, held](time_point_t t) {
            {
                std::unique_lock lock(_mutex);
                _seen.push_back(t);
                _changed.notify_all();
                if (t == held)
                    _changed.wait(lock, [this] { return _open; });
            }
            return inner(t);
        };
        return provider;
    }

    bool wait_for(time_point_t t) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return std::find(_seen.begin(), _seen.end(), t) != _seen.end(); });
    }

    void open() {
        std::lock_guard lock(_mutex);
        _open = true;
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<time_point_t> _seen;
    bool _open = false;
};

TEST_F(stream_player_test, ASecondRequestInterruptsThePrefillAndIsServedNext) {
    const auto provider = stream_of(streams.front());
    // After the last frame of the second segment the prefill moves on to the third, whose lookup
    // waits at the gate: the worker is inside the prefill when the second request comes.
    lookup_gate_t gate;
    const auto t = segments(1) + frames(29);
    const auto near = segments(1) + frames(25);
    std::optional<frame_interval_t> got;
    const auto lines = player_traces([&] {
        player_t player(gate.wrap(provider.provider(), segments(2)), session_config(), context());
        // Whatever fails, the worker must not stay held, or the player would never end.
        const std::unique_ptr<lookup_gate_t, void (*)(lookup_gate_t*)> release(
            &gate, [](lookup_gate_t* held) { held->open(); });
        ASSERT_TRUE(frame_interval_of(player.seek_to(t, true)));
        ASSERT_TRUE(gate.wait_for(segments(2)));
        // Decoded on the way to t, so answered from the cache at once; the request stays pending.
        got = frame_interval_of(player.seek_to(near, true));
        gate.open();
        // The run for the second request reaches the frames its window lacks.
        ASSERT_TRUE(gate.wait_for(segments(1) + frames(18)));
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->start, near);
    const auto interrupted = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("feed " + text_of(segments(2)) + " interrupted") != std::string::npos;
    });
    ASSERT_NE(interrupted, lines.end());
    const auto served = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("request " + text_of(near) + " filter") != std::string::npos;
    });
    ASSERT_NE(served, lines.end());
    EXPECT_LT(interrupted - lines.begin(), served - lines.begin());
    EXPECT_EQ(count_with(lines, "feed: " + text_of(segments(2) + frames(1))), 0u)
        << "the rest of the first prefill is not run";
}

TEST_F(stream_player_test, ATimePastTheLastFrameGetsThatFrameStretchedToTheSegmentEnd) {
    memory_provider_t provider(streams.front());
    provider.add(segment_length + frames(3), read_segment(streams.front(), 0));
    provider.add(segment_length, read_segment(streams.front(), 1));
    player_t player = make(provider);
    std::optional<frame_interval_t> interval;
    const auto lines =
        player_traces([&] { interval = frame_interval_of(player.seek_to(frames(31), false)); });
    ASSERT_TRUE(interval);
    EXPECT_EQ(interval->start, frames(29));
    EXPECT_EQ(interval->end_time(), segment_length + frames(3));
    EXPECT_EQ(count_with(lines, "fulfilling via fixup"), 1u);
}

TEST_F(stream_player_test, AMissingSegmentAndWhereToResume) {
    auto provider = stream_of(streams.front());
    provider.set_state(1, state_t::missing);
    player_t player = make(provider);
    const auto error = error_of(player.seek_to(segment_length + frame_length, true));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error, seek_error_t::segment_missing);
    EXPECT_FALSE(error->try_here);

    EXPECT_TRUE(player.is_buffering(ticks(0), segment_length));
    EXPECT_FALSE(player.is_buffering(ticks(0), segment_length - ticks(1)));
    EXPECT_FALSE(player.is_buffering(segments(5), ticks(0))) << "no segment holds the time";

    EXPECT_EQ(player.next_good_seek_time(ticks(0)), segment_length);
    EXPECT_EQ(player.next_good_seek_time(segments(2)), std::nullopt) << "last segment, finished";
    provider.set_live(true);
    EXPECT_EQ(player.next_good_seek_time(segments(2)), segments(3)) << "last segment, live";
    EXPECT_EQ(player.next_good_seek_time(segments(5)), std::nullopt);

    // The segment arrives: a frame decoded for a later request, overlapping the error's key,
    // replaces it.
    provider.set_bytes(1, read_segment(streams.front(), 1));
    // The scrubber may answer its cached failure while its loader tries again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!std::holds_alternative<player_t::frame_ptr>(player.seek_to(segment_length + frames(2), true))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto interval = frame_interval_of(player.seek_to(segment_length + frames(1), true));
    ASSERT_TRUE(interval);
    EXPECT_EQ(interval->start, segment_length + frames(1));
}

TEST_F(stream_player_test, AFailedPrepareIsAnsweredAndTriedAgainByTheNextJob) {
    auto provider = stream_of(streams.front());
    provider.set_state(1, state_t::missing);
    player_t player = make(provider);
    ASSERT_TRUE(frame_interval_of(player.seek_to(frames(5), true)));
    const auto t = segments(1) + frames(2);
    player.start_playback(t);
    const auto error = error_of(player.playback_frame_for_time(t, true, ticks(0)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error, seek_error_t::segment_broken);
    EXPECT_EQ(error->try_here, segments(2));

    provider.set_bytes(1, read_segment(streams.front(), 1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const auto step = player.playback_frame_for_time(t, true, ticks(0));
        if (const auto* frame = std::get_if<player_t::frame_ptr>(&step)) {
            EXPECT_TRUE((*frame)->mapped_interval().contains(t));
            break;
        }
        ASSERT_EQ(error_of(step)->error, seek_error_t::segment_broken);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(std::holds_alternative<frame_interval_t>(player.playback_frame_for_time(t, false, ticks(0))));
}

TEST_F(stream_player_test, AFrameBeyondTheTimeIsAHoleAnsweredWithWhereToResume) {
    // Without the cache flag playback continues where the seek left the scrubber, so a step for
    // an earlier time finds the next frame beyond it.
    const struct {
        const char* name;
        long long segment;
        bool live;
        std::optional<time_point_t> try_here;
    } cases[] = {
        {"a middle segment", 1, false, segments(2)},
        {"the last segment of a finished recording", 2, false, std::nullopt},
        {"the last segment of a live recording", 2, true, segments(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = stream_of(streams.front());
        provider.set_live(c.live);
        player_t player = make(provider);
        ASSERT_TRUE(frame_interval_of(player.seek_to(segments(c.segment) + frames(20), false)));
        player.start_playback(segments(c.segment) + frames(10));
        std::vector<std::string> lines;
        std::optional<playback_error_t> error;
        lines = player_traces([&] {
            error =
                error_of(player.playback_frame_for_time(segments(c.segment) + frames(10), true, ticks(0)));
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->error, seek_error_t::segment_broken);
        EXPECT_EQ(error->try_here, c.try_here);
        EXPECT_EQ(count_with(lines, "segment broken"), 1u);
    }
}

// A feed that throws answers the seek by the exception's kind.
TEST_F(stream_player_test, AFailedFeedAnswersByItsKind) {
    for (const auto& c : failing_segments(1)) {
        SCOPED_TRACE(c.name);
        auto provider = stream_of(streams.front());
        provider.set_bytes(1, c.bytes);
        player_t player = make(provider);
        // The cached seek's prefill feeds fail too; the answer is the first feed's.
        for (const bool with_cache : {false, true}) {
            const auto error = error_of(player.seek_to(segments(1) + frames(5), with_cache));
            ASSERT_TRUE(error) << with_cache;
            EXPECT_EQ(error->error, c.error) << with_cache;
            EXPECT_EQ(error->try_here, c.try_here) << with_cache;
        }
    }
}

} // namespace
