/*
 * Pins down how frame intervals and seek error codes behave as plain values, using tables of
 * cases. Times are counts of ticks at 90000 per second, as the expected text of an interval shows.
 * One test probes the ticks on both sides of each border of an interval; the other casts numbers
 * to error codes, so a renumbered or reworded code fails here.
 */
#include "utils/frame_interval.hpp"
#include "videotools/scrubber/playback/seek_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/to_text.hpp"

namespace {

using korvane::frame_interval_t;
using korvane::seek_error_t;

frame_interval_t interval(long long start, long long duration) {
    return {time_point_t(start), time_point_t(duration)};
}

TEST(FrameInterval, HalfOpenSpanAndStrictOverlap) {
    const frame_interval_t frame = interval(90000, 3000);
    struct contains_case_t {
        long long t;
        bool inside;
    };
    for (const auto& c :
         std::vector<contains_case_t>{{89999, false}, {90000, true}, {92999, true}, {93000, false}})
        EXPECT_EQ(frame.contains(time_point_t(c.t)), c.inside) << c.t;
    // Start and end are both 0, so t = 0 is already at the end: an empty interval does not contain
    // even its own start.
    for (long long t : {-1LL, 0LL, 1LL})
        EXPECT_FALSE(interval(0, 0).contains(time_point_t(t))) << t;
    EXPECT_EQ(frame.end_time(), time_point_t(93000));

    struct overlap_case_t {
        frame_interval_t other;
        bool overlaps;
    };
    // The frame spans 90000 to 93000. An interval from 87000 with length 3000 ends at 90000 and
    // only touches it, while length 3001 reaches one tick inside. An empty interval overlaps
    // nothing, even in the middle of the frame.
    const std::vector<overlap_case_t> overlaps = {
        {interval(92999, 96000 - 92999), true},
        {interval(93000, 3000), false},
        {interval(87000, 3000), false},
        {interval(87000, 3001), true},
        {interval(91000, 10), true},
        {interval(0, 200000), true},
        {interval(91000, 0), false},
    };
    for (const auto& c : overlaps) {
        EXPECT_EQ(frame.overlaps(c.other), c.overlaps) << c.other;
        // Overlap must not depend on which interval is asked.
        EXPECT_EQ(c.other.overlaps(frame), c.overlaps) << c.other;
    }
    EXPECT_EQ(korvane::to_text(frame), "[90000/90000(1) - 93000/90000(1.03333)]");
}

TEST(SeekError, TextsAndNamesByValue) {
    struct case_t {
        int value;
        std::string text;
        std::string name;
    };
    // The last two rows lie just outside the named codes 0 to 6, and both functions must still
    // return for them.
    const std::vector<case_t> cases = {
        {0, "decoding player lagging", "player_lagging"},
        {1, "segment missing", "segment_missing"},
        {2, "decoding session not ready", "session_uninitialized"},
        {3, "segment broken", "segment_broken"},
        {4, "time out of range", "out_of_range"},
        {5, "end of stream", "end_of_stream"},
        {6, "???", "unknown"},
        {7, "", ""},
        {-1, "", ""},
    };
    for (const auto& c : cases) {
        const auto error = static_cast<seek_error_t>(c.value);
        EXPECT_EQ(korvane::to_text(error), c.text) << c.value;
        EXPECT_EQ(std::string(korvane::enum_name(error)), c.name) << c.value;
    }
    // Merging the errors of several streams keeps the higher value.
    EXPECT_LT(seek_error_t::player_lagging, seek_error_t::segment_missing);
    EXPECT_LT(seek_error_t::end_of_stream, seek_error_t::unknown);
}

} // namespace
