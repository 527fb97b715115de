#include "support/time_points.hpp"
#include "videotools/scrubber/sensors/data_segment_source.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/memory_segment_provider.hpp"

// A value that is nothing but its time: segments hold whitespace-separated milliseconds.
namespace data_source_test {
struct timed_t {
    time_point_t time;
};
} // namespace data_source_test

template <> struct korvane::data_value_time<data_source_test::timed_t> {
    static time_point_t of(const data_source_test::timed_t& value) { return value.time; }
};

namespace {

using namespace std::chrono_literals;
using data_source_test::timed_t;
using korvane::test::memory_segment_provider_t;
using source_t = korvane::data_segment_source_t<timed_t>;
using state_t = memory_segment_provider_t::state_t;

using korvane::test::ms;
std::vector<timed_t> parse_times(const std::vector<char>& bytes, const source_t::metadata_t&) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<timed_t> values;
    for (std::string token; in >> token;) {
        std::size_t used = 0;
        const long long value = std::stoll(token, &used);
        if (used != token.size())
            throw std::runtime_error("not a time: " + token);
        values.push_back({ms(value)});
    }
    return values;
}

source_t::now_t now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

struct segment_case_t {
    std::string bytes;
    state_t state = state_t::available;
};

// Two-second segments in order.
memory_segment_provider_t playlist(const std::vector<segment_case_t>& segments) {
    memory_segment_provider_t p("times");
    for (const auto& s : segments)
        p.add(ms(2000), s.bytes, s.state);
    return p;
}

// [0,2) values, [2,4) parsed but empty, [4,6) values, [6,8) a gap, [8,10) a value,
// [10,12) not downloaded, [12,14) broken in the store, [14,16) the last value.
memory_segment_provider_t mixed_playlist() {
    return playlist({{"500 1000 1500"},
                     {" "},
                     {"4500 5000"},
                     {"", state_t::gap},
                     {"9000"},
                     {"", state_t::missing},
                     {"", state_t::broken},
                     {"14500"}});
}

std::string context_text(const std::optional<source_t::time_context_t>& context) {
    if (!context)
        return "none";
    std::string text = std::to_string(context->left_frame.time.count() / 90) + "/";
    text += context->right_frame ? std::to_string(context->right_frame->time.count() / 90) : "-";
    return text;
}

TEST(DataSegmentSource, ContextIsTheValuesAroundTheTime) {
    struct case_t {
        long long t;
        std::string expected;
    };
    const std::vector<case_t> cases{
        {1000, "1000/1500"},                       // at a value: it is the left one
        {1200, "1000/1500"},                       //
        {1700, "1500/4500"},                       // right value two segments on, past an empty one
        {3000, "1500/4500"},                       // inside the empty segment
        {200, "none"},                             // before the first value
        {7000, "5000/9000"},                       // a gap: its data is not looked at
        {11000, "none"},                           // not downloaded yet
        {13000, "none"},                           // broken in the store
        {9500, "9000/14500"},                      // passes over the missing and the broken segment
        {14200, "9000/14500"}, {15000, "14500/-"}, // after the last value of the stream
        {16000, "none"},                           // at the end of the playlist
    };
    for (const auto& c : cases) {
        auto p = mixed_playlist();
        source_t source(p.provider(), std::nullopt, parse_times, std::nullopt);
        EXPECT_EQ(context_text(source.get_context(ms(c.t), false, now())), c.expected) << c.t;
    }
}

TEST(DataSegmentSource, ContextNeighboursAreTheSegmentsSearched) {
    auto p = mixed_playlist();
    source_t source(p.provider(), std::nullopt, parse_times, std::nullopt);
    auto context = source.get_context(ms(3000), false, now());
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->prev_segment && context->current_segment && context->next_segment);
    EXPECT_EQ(context->prev_segment->info.index, 0u);
    EXPECT_EQ(context->current_segment->info.index, 1u);
    EXPECT_EQ(context->next_segment->info.index, 2u);
    context->step_back();
    EXPECT_EQ(context->current_segment->info.index, 0u);
    // The empty segment is not kept as the next one.
    EXPECT_EQ(context->next_segment->info.index, 2u);
    EXPECT_FALSE(context->prev_segment);
}

// The lookup in place answers what the copying one answers, pointing into the segments it holds.
TEST(DataSegmentSource, FoundContextPointsIntoItsSegments) {
    const auto within = [](const timed_t* value, const source_t::segment_reference_t& segment) {
        return segment && !segment->data.empty() && value >= segment->data.data() &&
               value < segment->data.data() + segment->data.size();
    };
    for (const long long t : {1000, 1200, 1700, 3000, 200, 7000, 11000, 9500, 14200, 15000, 16000}) {
        auto p = mixed_playlist();
        source_t copying(p.provider(), std::nullopt, parse_times, std::nullopt);
        source_t in_place(p.provider(), std::nullopt, parse_times, std::nullopt);
        const auto copied = copying.get_context(ms(t), false, now());
        const auto found = in_place.find_context(ms(t), false, now());
        ASSERT_EQ(found.has_value(), copied.has_value()) << t;
        if (!found)
            continue;
        EXPECT_EQ(found->left_frame->time, copied->left_frame.time) << t;
        EXPECT_TRUE(within(found->left_frame, found->current_segment) ||
                    within(found->left_frame, found->prev_segment))
            << t;
        ASSERT_EQ(found->right_frame != nullptr, copied->right_frame.has_value()) << t;
        if (found->right_frame) {
            EXPECT_EQ(found->right_frame->time, copied->right_frame->time) << t;
            EXPECT_TRUE(within(found->right_frame, found->current_segment) ||
                        within(found->right_frame, found->next_segment))
                << t;
        }
    }
}

TEST(DataSegmentSource, StreamTimeIsPlaylistTimeLessTheOffset) {
    memory_segment_provider_t p("times", ms(2000));
    p.add(ms(2000), "500 1500");
    std::vector<source_t::metadata_t> seen;
    source_t source(
        p.provider(), std::nullopt,
        [&](const std::vector<char>& bytes, const source_t::metadata_t& info) {
            seen.push_back(info);
            return parse_times(bytes, info);
        },
        std::nullopt);
    EXPECT_EQ(context_text(source.get_context(ms(1000), false, now())), "500/1500");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].start_time, ms(0));
    EXPECT_EQ(seen[0].end_time, ms(2000));
    EXPECT_EQ(context_text(source.get_context(ms(2500), false, now())), "none");
}

TEST(DataSegmentSource, SearchRangeIsTheWindowAroundPlaylistTime) {
    auto p = playlist({{"1"}, {"2001"}, {"4001"}});
    source_t source(p.provider(), std::nullopt, parse_times, std::nullopt);
    struct case_t {
        long long t;
        std::size_t begin, end;
    };
    const std::vector<case_t> cases{
        {3000, 0, 3},  // left end raised to the start, right end falls back to the last segment
        {10000, 2, 3}, // 4 s past the end still reaches the last segment
        {11001, 0, 0}, // more than 5 s past the end
        {-6000, 0, 1}, // before the start: both ends raised to the start
    };
    for (const auto& c : cases) {
        const auto range = source.search_range(ms(c.t));
        EXPECT_EQ(range.begin, c.begin) << c.t;
        EXPECT_EQ(range.end, c.end) << c.t;
    }
}

TEST(DataSegmentSource, IsGettableWithinTheWaitLimit) {
    struct case_t {
        bool live;
        std::optional<time_point_t> threshold;
        long long t;
        std::chrono::microseconds waited;
        bool gettable;
    };
    const long long end = 6000;
    const std::vector<case_t> cases{
        {false, std::nullopt, -1, 0us, false},
        {false, std::nullopt, 0, 0us, true},
        {false, std::nullopt, end - 1, 0us, true},
        {false, std::nullopt, end, 0us, false},
        // Threshold 0: the end is gettable before any waiting, not after a tick of it.
        {true, time_point_t(0), end, -1000us, true},
        {true, time_point_t(0), end, 1000us, false},
        // 4 s past the end with a 5 s threshold: during the first second of waiting only.
        {true, time_point_t(450000), end + 4000, 500000us, true},
        {true, time_point_t(450000), end + 4000, 1500000us, false},
        {true, std::nullopt, end + 100000, 100000000us, true},
        {true, std::nullopt, -1, 0us, false},
    };
    for (const auto& c : cases) {
        auto p = playlist({{"1"}, {"2001"}, {"4001"}});
        p.set_live(c.live);
        source_t source(p.provider(), c.threshold, parse_times, std::nullopt);
        const auto t = c.t < 0 ? time_point_t(-1) : ms(c.t);
        EXPECT_EQ(source.is_gettable(t, now() - c.waited), c.gettable)
            << c.t << " live " << c.live << " waited " << c.waited.count();
    }
}

TEST(DataSegmentSource, BuffersWhileASegmentNearbyHasNotArrived) {
    auto p = playlist({{"1"}, {"2001"}, {"", state_t::missing}, {"", state_t::broken}, {"", state_t::gap}});
    source_t source(p.provider(), std::nullopt, parse_times, std::nullopt);
    EXPECT_TRUE(source.is_buffering(ms(1000)));
    EXPECT_TRUE(source.is_buffering(ms(9000)));
    // More than 5 s past the end: no window, nothing to wait for.
    EXPECT_FALSE(source.is_buffering(ms(15001)));
    p.set_bytes(2, "4001");
    // Broken and gap segments count as settled.
    EXPECT_FALSE(source.is_buffering(ms(1000)));
    EXPECT_FALSE(source.is_buffering(ms(9000)));
}

TEST(DataSegmentSource, LeftSearchFromTheFirstSegmentAsksForNothing) {
    auto p = playlist({{"1"}, {"2001"}});
    source_t source(p.provider(), std::nullopt, parse_times, std::nullopt);
    EXPECT_FALSE(source.find_left_segment(0, {0, 2}, false, ms(0), now()));
    // The index below the window's start is outside it.
    EXPECT_FALSE(source.find_left_segment(1, {1, 2}, false, ms(2000), now()));
    EXPECT_EQ(p.total_loads(), 0u);
}

TEST(DataSegmentSource, MissingSegmentIsAnsweredFromTheStaleEntryOnce) {
    auto p = playlist({{"", state_t::missing}});
    source_t source(p.provider(), std::nullopt, parse_times, std::nullopt);
    // The first request waits for the worker's attempt, the second takes its stored answer.
    EXPECT_FALSE(source.get_segment(std::size_t{0}, false));
    EXPECT_EQ(p.loads(0), 1u);
    EXPECT_FALSE(source.get_segment(std::size_t{0}, false));
    // The second request started another attempt; once it has asked the store, its answer is
    // empty too, whenever it lands.
    for (auto deadline = std::chrono::steady_clock::now() + 2s; p.loads(0) < 2;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
    }
    p.set_bytes(0, "500");
    EXPECT_FALSE(source.get_segment(std::size_t{0}, false));
    source_t::segment_reference_t segment;
    for (auto deadline = std::chrono::steady_clock::now() + 2s; !segment;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
        segment = source.get_segment(std::size_t{0}, false);
    }
    ASSERT_EQ(segment->data.size(), 1u);
    EXPECT_EQ(segment->data[0].time, ms(500));
    // Cached now: no further load.
    const std::size_t loads = p.loads(0);
    EXPECT_EQ(source.get_segment(std::size_t{0}, false), segment);
    EXPECT_EQ(p.loads(0), loads);
}

TEST(DataSegmentSource, BlockingLoadWaitsForTheDownload) {
    auto p = playlist({{"", state_t::missing}});
    source_t source(p.provider(), std::nullopt, parse_times, std::nullopt);
    std::thread download([&] {
        std::this_thread::sleep_for(150ms);
        p.set_bytes(0, "500");
    });
    testing::internal::CaptureStderr();
    const auto segment = source.load_segment(0, true);
    const std::string log = testing::internal::GetCapturedStderr();
    download.join();
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->data.size(), 1u);
    EXPECT_NE(log.find("waiting for data stream times missing segment index 0..."), std::string::npos) << log;
}

TEST(DataSegmentSource, ParseFailureIsRaisedToEveryContextThatNeedsIt) {
    auto p = playlist({{"500 1500"}, {"2500 7x"}});
    source_t source(p.provider(), std::nullopt, parse_times, std::nullopt);
    testing::internal::CaptureStderr();
    for (long long t : {2600, 1600, 2600}) {
        try {
            (void)source.get_context(ms(t), false, now());
            ADD_FAILURE() << t << " answered";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(source.skip_failed_segment(e)) << t;
            // Taken: the same error is no longer a segment's.
            EXPECT_FALSE(source.skip_failed_segment(e)) << t;
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("stream times: segment 1 unreadable, its values are skipped: not a time: 7x"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("unreadable"), log.rfind("unreadable")) << log;
    // A context that does not reach the bad segment is answered.
    EXPECT_EQ(context_text(source.get_context(ms(1000), false, now())), "500/1500");
}

} // namespace
