// The video stream merger across threads: one pusher per stream into bounded inputs, the render
// thread's pops (never blocking) on another thread, then shutdown while the pushers wait on full
// inputs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/videotools/scrubber/merger_frames.hpp"

namespace merger_test {
namespace {

using namespace std::chrono_literals;

// Each pusher offers 400 frames 40 ms apart, 16 s of video, while 300 pops of 16.667 ms cover
// about 5 s. With inputs of 10 frames no pusher can finish, so all of them are still waiting when
// shutdown comes.
TEST(VideoStreamMergerThreads, PushersFillBoundedInputsWhileSetsArePoppedAndShutdownReleasesThem) {
    constexpr std::size_t streams = 4;
    constexpr int frames_per_stream = 400;
    constexpr int pops = 300;
    merger_t merger(streams, 10);

    std::atomic<int> refused = 0;
    std::vector<std::future<int>> pushers;
    for (std::size_t s = 0; s < streams; ++s) {
        pushers.push_back(std::async(std::launch::async, [&, s] {
            int accepted = 0;
            for (int k = 0; k < frames_per_stream; ++k) {
                // Streams are offset by 7 ms each: frame 3 of stream 2 is at 14 + 120 = 134 ms. A
                // full input makes push wait; false means shutdown, and leaving the loop then
                // keeps it to one refusal per pusher.
                if (!merger.push(s, frame_at(milliseconds(static_cast<long long>(s) * 7 + k * 40)))) {
                    ++refused;
                    break;
                }
                ++accepted;
            }
            return accepted;
        }));
    }

    auto popper = std::async(std::launch::async, [&] {
        std::vector<std::string> faults;
        std::optional<system_time_t> last_time;
        // Below the earliest frame time of 0, so the first frame of a stream cannot count as going
        // back.
        std::vector<long long> last_frames(streams, -1);
        int sets = 0;
        for (int k = 0; k < pops; ++k) {
            const auto set = merger.pop(microseconds(16'667), false, 0us);
            // The results are not needed; the calls read the inputs while the pushers write to
            // them.
            merger.head();
            merger.heads();
            if (!set) {
                // The pushers may not have started yet: give them the time a set would take.
                std::this_thread::sleep_for(1ms);
                // An empty pop still uses up one of the 300, so the loop ends even if no set ever
                // comes.
                continue;
            }
            ++sets;
            if (set->frames.size() != streams)
                faults.push_back("set of " + std::to_string(set->frames.size()) + " frames");
            if (last_time && set->time < *last_time)
                faults.push_back("time went back at pop " + std::to_string(k));
            last_time = set->time;
            for (std::size_t s = 0; s < set->frames.size() && s < streams; ++s) {
                const auto time = ms_of(set->frames[s]);
                // Equal times are allowed, since pops come more often than frames and a stream's
                // frame may appear in several sets in a row.
                if (time < last_frames[s])
                    faults.push_back("stream " + std::to_string(s) + " went back");
                last_frames[s] = time;
            }
            // Holds because no other thread pops between the two calls.
            if (merger.last_time() != set->time)
                faults.push_back("last time is not the set's");
            std::this_thread::sleep_for(1ms);
        }
        return std::make_pair(sets, faults);
    });
    ASSERT_EQ(popper.wait_for(60s), std::future_status::ready);
    const auto [sets, faults] = popper.get();
    EXPECT_GT(sets, 0);
    // The message is evaluated on failure alone, so front is not called on an empty list.
    EXPECT_TRUE(faults.empty()) << faults.front();

    // The pushers are far ahead of the clock, so they wait on full inputs.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(refused, 0);
    merger.shutdown();
    for (auto& pusher : pushers) {
        ASSERT_EQ(pusher.wait_for(30s), std::future_status::ready);
        EXPECT_LT(pusher.get(), frames_per_stream);
    }
    // One refusal from each of the 4 pushers.
    EXPECT_EQ(refused, static_cast<int>(streams));
    // A running merger keeps answering its last set.
    const auto last = merger.pop(microseconds(16'667), false, 0us);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->frames.size(), streams);
}

// Stream 1 never gets a frame, so no set can be completed and the blocking pop has nothing but
// shutdown to wake it. It then returns empty, as no set was popped before.
TEST(VideoStreamMergerThreads, ABlockingPopOnOneThreadIsReleasedByShutdownFromAnother) {
    merger_t merger(2, 10);
    auto popper = std::async(std::launch::async, [&] { return merger.pop(microseconds(16'667), true, 0us); });
    ASSERT_TRUE(merger.push(0, frame_at(0ms)));
    ASSERT_TRUE(merger.push(0, frame_at(40ms)));
    // Gives the popper time to be waiting inside pop when shutdown is called.
    std::this_thread::sleep_for(20ms);
    merger.shutdown();
    ASSERT_EQ(popper.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(popper.get());
}

} // namespace
} // namespace merger_test
