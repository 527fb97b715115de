/*
 * Runs a stream player over segments held in memory and checks whether a request is answered with
 * a frame, with the interval of the frame already given, or with an error. A provider filled from
 * a fixture stream feeds the player, and two helpers unpack the outcome for the assertions. Order
 * matters: a seek finds the position, start_playback then lets playback requests take frames, and
 * another seek ends that. The provider stays shared with the player, so a change made to it later
 * shows in the player's answers.
 */
#include "videotools/scrubber/stream_player.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "decode_fixtures.hpp"
#include "segment_fixtures.hpp"
#include "support/memory_segment_provider.hpp"

namespace {

using namespace korvane;
using namespace segment_test;
using memory_provider_t = korvane::test::memory_segment_provider_t;
using player_t = stream_player_t<VkDescriptorImageInfo>;
using state_t = memory_provider_t::state_t;

time_point_t ticks(long long count) {
    return time_point_t(count);
}

// Frames count from zero over the whole stream: with thirty to a segment, frames(40) equals
// segment_length + frames(10).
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

class stream_player_test : public decode_test::device_test {
protected:
    // Segments go in by ascending index, so index 1 in the provider is the stretch that starts at
    // segment_length.
    static memory_provider_t stream_of(const std::string& stream) {
        memory_provider_t provider(stream);
        for (std::size_t i = 0; i < segment_count; ++i)
            provider.add(segment_length, read_segment(stream, i));
        return provider;
    }

    player_t make(const memory_provider_t& provider) {
        // The braces build the player in the caller's variable, so it need not be copyable or
        // movable.
        return {provider.provider(), session_config(), context()};
    }

    // Anything but a frame adds a non-fatal failure and gives nullopt, so callers assert the
    // result before they dereference it.
    static std::optional<frame_interval_t> frame_interval_of(const player_t::seek_outcome_t& outcome) {
        if (const auto* frame = std::get_if<player_t::frame_ptr>(&outcome))
            return (*frame)->mapped_interval();
        if (const auto* error = std::get_if<playback_error_t>(&outcome))
            ADD_FAILURE() << "error " << enum_name(error->error);
        else
            ADD_FAILURE() << "an interval, not a frame";
        return std::nullopt;
    }

    // A frame and an interval both give nullopt here, without adding a failure.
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
        // 110 ticks past the start is still inside frame 40, so the player answers with the
        // interval alone instead of handing out the frame again.
        const auto again = player.seek_to(t + ticks(10), true);
        ASSERT_TRUE(std::holds_alternative<frame_interval_t>(again));
        EXPECT_EQ(std::get<frame_interval_t>(again), *interval);
        EXPECT_EQ(error_of(player.playback_frame_for_time(t, false, ticks(0)))->error,
                  seek_error_t::player_lagging)
            << "in seek mode";

        // A step back inside the cached window, then one forward.
        for (int frame : {5, 12, 3, 29}) {
            // From frame 10 the seeks go back five, on to 12, back nine to 3 and on to 29, the
            // segment's last. The longest step back stays under the ten of frames_before.
            const auto at = segment_length + frames(frame);
            const auto got = frame_interval_of(player.seek_to(at, true));
            ASSERT_TRUE(got) << frame;
            EXPECT_EQ(got->start, at) << frame;
        }
    }
}

TEST_F(stream_player_test, PlaybackGivesFramesInOrderFromTheSeekPosition) {
    const auto provider = stream_of(streams.front());
    player_t player = make(provider);
    const auto start = frames(20);
    ASSERT_TRUE(frame_interval_of(player.seek_to(start, true)));
    // Playback starts at the frame the seek gave, so the first one taken below is 21, not 20
    // again.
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
    // The last frame taken was 34, so 35 to 39 are passed over in one call.
    const auto got = frame_interval_of(player.playback_frame_for_time(later, true, ticks(0)));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->start, later);
    // A seek goes back to seek mode.
    const auto back = frame_interval_of(player.seek_to(frames(2), false));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->start, frames(2));
}

TEST_F(stream_player_test, AMissingSegmentAndWhereToResume) {
    auto provider = stream_of(streams.front());
    provider.set_state(1, state_t::missing);
    player_t player = make(provider);
    // The target is the second frame of the missing segment, so the seek has nothing to decode.
    const auto error = error_of(player.seek_to(segment_length + frame_length, true));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error, seek_error_t::segment_missing);
    EXPECT_FALSE(error->try_here);

    // The far end counts: a reach of exactly segment_length touches the missing segment, while one
    // tick less ends inside the first.
    EXPECT_TRUE(player.is_buffering(ticks(0), segment_length));
    EXPECT_FALSE(player.is_buffering(ticks(0), segment_length - ticks(1)));
    EXPECT_FALSE(player.is_buffering(segments(5), ticks(0))) << "no segment holds the time";

    // The answer is the start of the following segment, even though that is the missing one here.
    EXPECT_EQ(player.next_good_seek_time(ticks(0)), segment_length);
    EXPECT_EQ(player.next_good_seek_time(segments(2)), std::nullopt) << "last segment, finished";
    provider.set_live(true);
    // A live stream may still grow, so the end of the last segment becomes a time to resume at.
    EXPECT_EQ(player.next_good_seek_time(segments(2)), segments(3)) << "last segment, live";
    EXPECT_EQ(player.next_good_seek_time(segments(5)), std::nullopt);
}

} // namespace
