#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <variant>
#include <vector>

#include "../playback/scripted_stream_player.hpp"

namespace {

using namespace korvane;
using namespace multistream_test;

// Seeks from one thread, steps from another, while the pool runs seeks and completions; the
// player is destroyed with a seek in flight.
TEST(multistream_threads_test, seeks_steps_and_completions_race_cleanly) {
    for (int round = 0; round < 5; ++round) {
        rig_t rig(4);
        rig.scripts[2]->seeks = {error_of(seek_error_t::segment_missing),
                                 error_of(seek_error_t::player_lagging)};
        rig.scripts[3]->throw_on_seek = round % 2 == 1;
        rig.player->seek_to(seconds(1), false);
        rig.player->play();
        std::atomic<bool> done{false};
        std::thread stepper([&] {
            while (!done.load()) {
                const auto step = rig.player->frame_after_time(ticks(1500), round % 2 == 0, ticks(0));
                if (const auto* frames = std::get_if<player_t::frames_type>(&step)) {
                    EXPECT_EQ(frames->size(), 4u);
                }
            }
        });
        for (int i = 0; i < 50; ++i) {
            rig.player->seek_to(seconds(1 + i % 7), i % 2 == 0);
            if (i % 5 == 0)
                rig.player->pause();
            if (i % 5 == 2)
                rig.player->play();
            std::this_thread::yield();
        }
        done = true;
        stepper.join();
        rig.player->seek_to(seconds(2), false);
        rig.player.reset();
    }
}

} // namespace
