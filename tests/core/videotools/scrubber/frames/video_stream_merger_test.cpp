// The video stream merger over frames that carry only absolute times: the first set in the middle
// of the streams' overlap, streams advanced when the clock reaches their next frames, stalled and
// missing streams, dropped frames, heads and shutdown.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/videotools/scrubber/merger_frames.hpp"
#include "support/eventually.hpp"
#include "support/trace_capture.hpp"

namespace merger_test {
namespace {

using namespace std::chrono_literals;
using korvane::test::eventually;
using korvane::test::traces_while;

// Feeds the merger frames with known times and checks which frames each pop picks and what time it
// gives them. The first set lies in the middle of the streams' overlap, and each later pop moves
// the clock on by the step it is given, less an offset. Traces tell apart the reasons for a
// missing or unchanged set. The threaded tests rely on push blocking at a full input, so they must
// shut that input down before joining its pushers.
constexpr auto refresh = microseconds(16'667);
constexpr const char* merger_source = "scrubber/frames/video_stream_merger.hpp";

// Pushes `count` frames `period` apart from `first`; every push must be accepted.
void feed(merger_t& merger, std::size_t stream, milliseconds first, milliseconds period, int count) {
    // Pushes run on the calling thread and block when the input is full, so count must fit in the
    // free capacity or the test hangs. A failed assertion leaves only this helper, not the test
    // that called it.
    for (int k = 0; k < count; ++k)
        ASSERT_TRUE(merger.push(stream, frame_at(first + k * period)));
}

std::vector<long long> frame_times(const merger_t::merged_frame_t& set) {
    std::vector<long long> times;
    for (const auto& frame : set.frames)
        times.push_back(ms_of(frame));
    return times;
}

TEST(VideoStreamMerger, FirstSetIsTheMiddleOfTheOverlapAndStreamsAdvanceWhenTheClockReachesTheirNextFrame) {
    merger_t merger(2, 10);
    feed(merger, 0, 0ms, 40ms, 10);
    feed(merger, 1, 10ms, 40ms, 10);
    struct expected_t {
        long long time_us;
        std::vector<long long> frames_ms;
    };
    // The first spans are [0, 40) and [10, 50), whose overlap [10, 40) has its middle at 25 ms.
    // Each later time adds 16667 us. At 125.002 ms stream 0 has reached its frame at 120, but
    // stream 1 stays at 90 because its next frame is due at 130.
    const std::vector<expected_t> pops = {
        {25'000, {0, 10}},   // the middle of [10, 40)
        {41'667, {40, 10}},  // stream 0 once t reaches 40 ms
        {58'334, {40, 50}},  // stream 1 once t reaches 50 ms
        {75'001, {40, 50}},  //
        {91'668, {80, 90}},  //
        {108'335, {80, 90}}, //
        {125'002, {120, 90}},
    };
    for (std::size_t k = 0; k < pops.size(); ++k) {
        SCOPED_TRACE("pop " + std::to_string(k));
        const auto set = merger.pop(refresh, false, 0us);
        ASSERT_TRUE(set);
        EXPECT_EQ(us_of(set->time), pops[k].time_us);
        EXPECT_EQ(frame_times(*set), pops[k].frames_ms);
        // The stored time must be that of the set just returned.
        ASSERT_TRUE(merger.last_time());
        EXPECT_EQ(us_of(*merger.last_time()), pops[k].time_us);
    }
}

// Each case gets a fresh merger, is fed, runs its earlier pops and then has a single pop checked.
// In the catching-up case the older stream moves on to [80, 120), which meets [100, 140) in [100,
// 120), so the set is at 110 ms with frames 80 and 100.
TEST(VideoStreamMerger, EdgeCasesOfOnePop) {
    struct case_t {
        const char* name;
        std::size_t streams;
        // Per stream: first frame, period and count.
        std::vector<std::tuple<milliseconds, milliseconds, int>> feeds;
        // Pops before the one checked, each with its step and offset.
        std::vector<std::pair<microseconds, microseconds>> before;
        // How far the checked pop moves the clock.
        microseconds step;
        // How far the output stays behind the clock: from 20 ms, a step of 100 with an offset of
        // 40 gives 80 ms.
        microseconds offset;
        // Empty when the pop must return no set.
        std::optional<long long> time_us;
        std::vector<long long> frames_ms;
        // Text that must occur somewhere in the traces of the checked pop alone.
        std::string trace;
    };
    // A single stream with a 40 ms period starts at 20 ms, the middle of its first span. A step of
    // 120 ms then reaches 140 and shows frame 120, having passed 40 and 80, which the trace
    // reports as two skipped. With the growing offset, the clock reaches 53.334 ms but the target
    // is only 3.334, behind the 36.667 already given out, so the earlier time is returned again.
    const std::vector<case_t> cases = {
        {"no streams answer nothing", 0, {}, {{refresh, 0us}}, refresh, 0us, std::nullopt, {}, ""},
        {"a stream without frames holds the first set",
         2,
         {{0ms, 40ms, 10}},
         {{refresh, 0us}},
         refresh,
         0us,
         std::nullopt,
         {},
         "source exhausted or not ready"},
        {"one frame is not a span", 1, {{0ms, 40ms, 1}}, {}, refresh, 0us, std::nullopt, {}, ""},
        {"spans that do not overlap wait for the older stream",
         2,
         {{0ms, 40ms, 2}, {100ms, 40ms, 2}},
         {},
         refresh,
         0us,
         std::nullopt,
         {},
         "waiting for overlap: 0.00-0.04, 0.10-0.14"},
        {"the older stream catches up to the overlap",
         2,
         {{0ms, 40ms, 5}, {100ms, 40ms, 2}},
         {},
         refresh,
         0us,
         110'000,
         {80, 100},
         ""},
        {"a step over three frames advances the stream three times",
         1,
         {{0ms, 40ms, 10}},
         {{refresh, 0us}},
         120ms,
         0us,
         140'000,
         {120},
         "delta 120ms skipped 2 in stream 0"},
        {"a step within the frame does not advance it",
         1,
         {{0ms, 40ms, 10}},
         {{refresh, 0us}},
         10ms,
         0us,
         30'000,
         {0},
         "delta 10ms did not advance stream 0"},
        {"a growing offset keeps the last output time",
         1,
         {{0ms, 40ms, 10}},
         {{refresh, 0us}, {refresh, 0us}},
         refresh,
         50ms,
         36'667,
         {0},
         ""},
        {"an offset follows the streams behind the clock",
         1,
         {{0ms, 40ms, 10}},
         {{refresh, 0us}},
         100ms,
         40ms,
         80'000,
         {80},
         ""},
        {"a target behind every stream keeps the set",
         2,
         {{0ms, 40ms, 10}, {0ms, 40ms, 10}},
         {{refresh, 0us}},
         40ms,
         0us,
         60'000,
         {40, 40},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        merger_t merger(c.streams, 10);
        for (std::size_t s = 0; s < c.feeds.size(); ++s) {
            const auto& [first, period, count] = c.feeds[s];
            feed(merger, s, first, period, count);
        }
        // Results are ignored here, since some cases have earlier pops that return nothing by
        // design.
        for (const auto& [step, offset] : c.before)
            merger.pop(step, false, offset);
        std::optional<merger_t::merged_frame_t> set;
        const auto trace = traces_while(merger_source, [&] { set = merger.pop(c.step, false, c.offset); });
        EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        ASSERT_EQ(set.has_value(), c.time_us.has_value());
        if (!set)
            continue;
        EXPECT_EQ(us_of(set->time), *c.time_us);
        EXPECT_EQ(frame_times(*set), c.frames_ms);
    }
}

TEST(VideoStreamMerger, AStalledStreamKeepsItsFrameAndHoldsTheStreamsAfterItUntilItDelivers) {
    merger_t merger(3, 10);
    feed(merger, 0, 0ms, 40ms, 10);
    feed(merger, 1, 5ms, 40ms, 10);
    feed(merger, 2, 10ms, 40ms, 3); // 10, 50, 90 ms
    auto set = merger.pop(refresh, false, 0us);
    ASSERT_TRUE(set);
    EXPECT_EQ(us_of(set->time), 25'000);
    // Pops until the clock passes the last frame of stream 2: from 25 ms it takes four more,
    // ending at 91.668 ms.
    while (us_of(set->time) < 90'000) {
        set = merger.pop(refresh, false, 0us);
        ASSERT_TRUE(set);
    }
    // Past stream 2's following frame, which is now the oldest: nothing advances past it.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("stalled pop " + std::to_string(k));
        const auto trace = traces_while(merger_source, [&] { set = merger.pop(refresh, false, 0us); });
        ASSERT_TRUE(set);
        EXPECT_NE(trace.find("no frame, backward: false"), std::string::npos) << trace;
        // Frame 90 has arrived but has no frame after it to close its span, so stream 2 stays on
        // 50. The others stay on 80 and 85 even when the clock passes 120 and 125, because those
        // times lie beyond 90.
        EXPECT_EQ(ms_of(set->frames[2]), 50);
        EXPECT_EQ(ms_of(set->frames[0]), 80);
        EXPECT_EQ(ms_of(set->frames[1]), 85);
    }
    // The clock kept running through the stall: three pops from 91.668 ms give 141.669 ms.
    EXPECT_GT(us_of(set->time), 125'000);
    // Once it delivers, every stream catches up to the clock in one pop.
    feed(merger, 2, 130ms, 40ms, 5);
    // The clock is now at 158.336 ms, so stream 2 must pass 90 and land on 130 while the others
    // reach 120 and 125.
    set = merger.pop(refresh, false, 0us);
    ASSERT_TRUE(set);
    const auto t = us_of(set->time) / 1000;
    // Each frame must have started by t and be less than one 40 ms period old, which rules out
    // both running ahead and lagging behind.
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_LE(ms_of(set->frames[s]), t) << s;
        EXPECT_GT(ms_of(set->frames[s]) + 40, t) << s;
    }
}

TEST(VideoStreamMerger, DropsFramesWithoutTimeOrNotNewerThanTheInputsNewest) {
    struct case_t {
        const char* name;
        // An empty entry is pushed as a frame without an absolute time.
        std::vector<std::optional<milliseconds>> pushed;
        std::string log;
        // What the input holds afterwards, oldest first.
        std::vector<long long> kept_ms;
    };
    const std::vector<case_t> cases = {
        {"equal times", {0ms, 40ms, 40ms, 80ms}, "frame is older than head: dropping", {0, 40, 80}},
        {"an older time", {0ms, 40ms, 20ms, 80ms}, "frame is older than head: dropping", {0, 40, 80}},
        {"no absolute time",
         {0ms, std::nullopt, 40ms, 80ms},
         "frame has no absolute time: dropping",
         {0, 40, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        merger_t merger(1, 10);
        testing::internal::CaptureStderr();
        // A dropped frame still counts as accepted: push returns true, so a caller can't tell a
        // drop from the result.
        for (const auto& time : c.pushed)
            EXPECT_TRUE(merger.push(0, time ? frame_at(*time) : frame_at(std::optional<system_time_t>())));
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        // A span per pair of kept frames: the first set shows the first, the later ones the rest.
        std::vector<long long> shown;
        auto set = merger.pop(refresh, false, 0us);
        ASSERT_TRUE(set);
        shown.push_back(ms_of(set->frames[0]));
        // Steps of one period from the middle of the first span land in the middle of each next
        // one. With 0, 40 and 80 kept, one more pop at 60 ms shows 40. The last kept frame only
        // closes a span and is never shown, so it is checked through heads() instead.
        for (std::size_t k = 1; k < c.kept_ms.size() - 1; ++k) {
            set = merger.pop(40ms, false, 0us);
            ASSERT_TRUE(set);
            shown.push_back(ms_of(set->frames[0]));
        }
        EXPECT_EQ(shown, std::vector<long long>(c.kept_ms.begin(), c.kept_ms.end() - 1));
        EXPECT_EQ(merger.heads(),
                  std::vector<std::optional<system_time_t>>{at(milliseconds(c.kept_ms.back()))});
    }
}

TEST(VideoStreamMerger, HeadsAreAbsentUntilEveryStreamHasAFollowingFrame) {
    merger_t merger(2, 10);
    feed(merger, 0, 0ms, 40ms, 4);
    EXPECT_FALSE(merger.head());
    EXPECT_EQ(merger.heads(), (std::vector<std::optional<system_time_t>>{std::nullopt, std::nullopt}));
    EXPECT_FALSE(merger.pop(refresh, false, 0us));
    // Stream 0 has its span, stream 1 nothing yet.
    EXPECT_FALSE(merger.head());
    feed(merger, 1, 10ms, 40ms, 2);
    // Pushing isn't enough: the heads appear only after a pop has given both streams their spans.
    EXPECT_FALSE(merger.head());
    ASSERT_TRUE(merger.pop(refresh, false, 0us));
    // Each entry is the newest time pushed to that stream, 120 for four frames from 0 and 50 for
    // two from 10, not the time of the frame on show.
    EXPECT_EQ(merger.heads(), (std::vector<std::optional<system_time_t>>{at(120ms), at(50ms)}));
    // The single head is the latest of them.
    EXPECT_EQ(merger.head(), at(120ms));

    merger_t none(0, 10);
    EXPECT_TRUE(none.heads().empty());
    EXPECT_FALSE(none.head());
    EXPECT_FALSE(none.last_time());
}

TEST(VideoStreamMerger, BadStreamNumbersAndSizesAreRefused) {
    merger_t merger(2, 10);
    EXPECT_EQ(merger.num_streams(), 2u);
    // With two streams the valid numbers are 0 and 1, so 2 is the first one outside.
    EXPECT_THROW(merger.push(2, frame_at(0ms)), std::out_of_range);
    EXPECT_THROW(merger.shutdown(2), std::out_of_range);
    // A null frame throws, unlike a push after shutdown, which returns false.
    EXPECT_THROW(merger.push(0, nullptr), std::invalid_argument);
    EXPECT_THROW(merger_t(1, 0), std::invalid_argument);
}

TEST(VideoStreamMerger, AfterShutdownPushesFailAtOnceAndARunningMergerKeepsItsLastSet) {
    merger_t merger(2, 10);
    feed(merger, 0, 0ms, 40ms, 10);
    feed(merger, 1, 10ms, 40ms, 10);
    // Two pops get the merger running, at 41.667 ms with frames 40 and 10.
    ASSERT_TRUE(merger.pop(refresh, false, 0us));
    const auto last = merger.pop(refresh, false, 0us);
    ASSERT_TRUE(last);
    merger.shutdown();
    EXPECT_FALSE(merger.push(0, frame_at(1000ms)));
    EXPECT_FALSE(merger.push(1, frame_at(1000ms)));
    // Frames still held are not handed out: the sets keep the last frames while the clock runs.
    for (int k = 0; k < 5; ++k) {
        // Five more steps reach 125.002 ms, where streams still open would show 120 and 90, so
        // unchanged frames prove that the queued ones are left alone.
        const auto set = merger.pop(refresh, false, 0us);
        ASSERT_TRUE(set);
        EXPECT_EQ(set->frames, last->frames);
        EXPECT_GT(set->time, last->time);
    }
}

TEST(VideoStreamMerger, AStreamWithoutFramesHoldsEveryPopAndBlocksTheOtherPushersUntilShutdown) {
    merger_t merger(3, 10);
    // Indexed by stream number less one, and atomic because the main thread reads them while the
    // pushers run.
    std::atomic<int> accepted[2] = {0, 0};
    std::atomic<int> refused[2] = {0, 0};
    std::vector<std::thread> pushers;
    for (std::size_t s = 1; s < 3; ++s) {
        pushers.emplace_back([&, s] {
            // Eleven frames for an input that holds ten, so the last push has to wait.
            for (int k = 0; k < 11; ++k) {
                if (merger.push(s, frame_at(k * 40ms)))
                    ++accepted[s - 1];
                else
                    ++refused[s - 1];
            }
        });
    }
    EXPECT_TRUE(eventually([&] { return accepted[0] == 10 && accepted[1] == 10; }));
    for (int k = 0; k < 5; ++k)
        EXPECT_FALSE(merger.pop(refresh, false, 0us));
    // Stream 0 has nothing, so no pop took from the others: their pushers still wait.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(accepted[0] + accepted[1], 20);
    // No refusals either, so both last pushes are still blocked and haven't merely failed.
    EXPECT_EQ(refused[0] + refused[1], 0);

    // Stream 1 is counted at index 0. Only its pusher may be released, while the one on stream 2
    // goes on waiting.
    merger.shutdown(1);
    EXPECT_TRUE(eventually([&] { return refused[0] == 1; }));
    EXPECT_EQ(refused[1], 0);
    // Must come before the joins, or the pusher on stream 2 would never return.
    merger.shutdown();
    for (auto& pusher : pushers)
        pusher.join();
    EXPECT_EQ(refused[1], 1);
    EXPECT_FALSE(merger.push(0, frame_at(0ms)));
    // A merger still filling answers nothing.
    EXPECT_FALSE(merger.pop(refresh, false, 0us));
    // Even a blocking pop has to return after shutdown, as no more frames can arrive to wake it.
    EXPECT_FALSE(merger.pop(refresh, true, 0us));
}

TEST(VideoStreamMerger, ShuttingAnInputDownReleasesEveryPusherWaitingOnIt) {
    // With room for one frame, the first push fills the input and the three that follow all block.
    merger_t merger(2, 1);
    ASSERT_TRUE(merger.push(0, frame_at(0ms)));
    std::atomic<int> refused = 0;
    std::vector<std::thread> pushers;
    for (int k = 1; k <= 3; ++k)
        pushers.emplace_back([&, k] { refused += merger.push(0, frame_at(k * 40ms)) ? 0 : 1; });
    // Gives the pushers time to start waiting, so the zero below shows that none was turned away
    // early.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(refused, 0);
    merger.shutdown(0);
    for (auto& pusher : pushers)
        pusher.join();
    // All three must come back, so waking a single waiter would not be enough.
    EXPECT_EQ(refused, 3);
    // The other input stays open.
    EXPECT_TRUE(merger.push(1, frame_at(0ms)));
}

TEST(VideoStreamMerger, ABlockingPopWaitsForTheMissingStreamAndShutdownReleasesIt) {
    merger_t merger(2, 10);
    feed(merger, 0, 0ms, 40ms, 4);
    std::thread late([&] {
        std::this_thread::sleep_for(50ms);
        // Two frames are needed, because one alone would not give the stream a span to show.
        feed(merger, 1, 10ms, 40ms, 2);
    });
    const auto set = merger.pop(refresh, true, 0us);
    late.join();
    ASSERT_TRUE(set);
    // The same middle of [10, 40) as without blocking: the time spent waiting doesn't enter the
    // clock.
    EXPECT_EQ(us_of(set->time), 25'000);

    merger_t waiting(1, 10);
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        waiting.shutdown(0);
    });
    // Nothing is ever pushed here, so only the shutdown of its one input can end this wait, and
    // the answer is empty.
    EXPECT_FALSE(waiting.pop(refresh, true, 0us));
    stopper.join();
}

} // namespace
} // namespace merger_test
