#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "../playback/scripted_stream_player.hpp"
#include "support/eventually.hpp"

namespace {

using namespace korvane;
using namespace multistream_test;

// Seeks from one thread, steps from another, while the pool runs seeks, a broken stream's own
// seeks and completions; the player is destroyed with a seek in flight.
TEST(multistream_threads_test, seeks_steps_and_completions_race_cleanly) {
    for (int round = 0; round < 5; ++round) {
        rig_t rig(4);
        rig.scripts[2]->seeks = {error_of(seek_error_t::segment_missing),
                                 error_of(seek_error_t::player_lagging)};
        rig.scripts[3]->throw_on_seek = round % 2 == 1;
        // Stream 1 breaks now and then: its own seeks race the seeks of all streams.
        for (int k = 0; k < 20; ++k) {
            rig.scripts[1]->steps.push_back(error_of(seek_error_t::segment_broken, seconds(1 + k % 7)));
            rig.scripts[1]->steps.push_back(frame_at(seconds(1 + k % 7)));
        }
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
        // A seek that stream 2 answers "lagging" is kept without a re-seek: with the race over,
        // one more seek once its scripted answers are used up, so that the clock can go on.
        EXPECT_TRUE(korvane::test::eventually([&] {
            std::lock_guard lock(rig.scripts[2]->mutex);
            return rig.scripts[2]->seeks.empty();
        }));
        rig.player->seek_to(seconds(1), false);
        // Steps play on (but where stream 3 throws), stream 1 breaking and coming back.
        rig.player->play();
        const auto stepped = [&] {
            std::lock_guard lock(rig.scripts[1]->mutex);
            return rig.scripts[1]->steps.size() < 30;
        };
        // Generous: on two loaded cores under a sanitizer the recovery can take seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (round % 2 == 0 && !stepped() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done = true;
        stepper.join();
        rig.player->seek_to(seconds(2), false);
        rig.player.reset();
        if (round % 2 == 0) {
            EXPECT_TRUE(stepped()) << "stream 1 broke and came back";
        }
    }
}

} // namespace
