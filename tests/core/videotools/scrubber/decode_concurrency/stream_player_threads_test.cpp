// A stream player switching between seeks (the seek cache's worker) and playback (jobs on the
// shared task pool), and torn down with a job in flight.

#include <optional>
#include <variant>

#include <gtest/gtest.h>

#include "../decode_fixtures.hpp"
#include "../segment_fixtures.hpp"
#include "support/memory_segment_provider.hpp"
#include "videotools/scrubber/playback/stream_player.hpp"

namespace {

using namespace korvane;
using namespace segment_test;
using player_t = stream_player_t<VkDescriptorImageInfo>;

class stream_player_threads_test : public decode_test::device_test {};

time_point_t frames(long long count) {
    return time_point_t(frame_length.count() * count);
}

TEST_F(stream_player_threads_test, ModeSwitchesAndTeardownWithAJobInFlight) {
    test::memory_segment_provider_t stream("threads");
    for (std::size_t i = 0; i < segment_count; ++i)
        stream.add(segment_length, read_segment("h264_bf2", i));
    decoder_config_t config;
    config.prefetch_size = 2;
    config.frames_after = 5;
    config.frames_before = 10;
    for (const bool with_cache : {true, false}) {
        SCOPED_TRACE(with_cache);
        player_t player(stream.provider(), config, context());
        for (long long round = 0; round < 3; ++round) {
            const auto at = frames(15 + 20 * round);
            const auto seek = player.seek_to(at, with_cache);
            ASSERT_TRUE(std::holds_alternative<player_t::frame_ptr>(seek)) << round;
            player.start_playback(at);
            std::size_t shown = 0;
            for (long long frame = 1; frame <= 4; ++frame) {
                const auto step =
                    player.playback_frame_for_time(at + frames(frame), frame % 2 == 0, time_point_t(0));
                shown += std::holds_alternative<player_t::frame_ptr>(step) ? 1 : 0;
            }
            EXPECT_GE(shown, 2u) << round;
        }
        // Destroyed in playback mode, with the ring refilling.
    }
}

} // namespace
