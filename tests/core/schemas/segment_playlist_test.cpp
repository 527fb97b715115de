/*
 * Exercises a playlist that lays segments end to end from an offset, measured in ticks of 1/90000
 * s, and maps a time back to a segment index. Adding, clearing, moving the offset and changing
 * states all have to keep the bounds and the download progress in step. Lookups can also wait for
 * another thread to add a segment or complete the list. The last tests take single segments and
 * read their bytes, whole or by range, from files in a scratch directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "schemas/segment_playlist.hpp"
#include "support/scratch_dir.hpp"
#include "support/time_points.hpp"

using korvane::byte_range_t;
using korvane::time_point_t;
using korvane::schemas::segment_info_t;
using korvane::schemas::segment_playlist_t;

namespace {

using korvane::test::seconds;
using korvane::test::ticks;
// Goes through operator<<, so the type passed needs one. The byte range cases pass an optional,
// which must be printable too.
template <typename T> std::string printed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Three segments of 2 s from the given offset.
void add_three(segment_playlist_t& list) {
    // Each segment starts where the previous one ended: two seconds are 180000 ticks, so at offset
    // 0 the bounds are 0, 180000, 360000 and 540000.
    for (int i = 0; i < 3; ++i)
        list.add_segment("s" + std::to_string(i), seconds(2), segment_info_t::missing, std::nullopt);
}

} // namespace

TEST(SegmentPlaylist, EmptyListAnswersNothing) {
    segment_playlist_t list(seconds(10));
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.duration(), ticks(0));
    // Ten seconds times 90000 ticks is 900000.
    EXPECT_EQ(list.offset(), ticks(900000));
    // With no segments nothing is missing, so progress is 1 and not the result of dividing zero by
    // zero.
    EXPECT_FLOAT_EQ(list.download_progress(), 1.0f);
    // Even the offset itself belongs to no segment while the list is empty.
    for (const auto t : {0LL, 900000LL, 900001LL, -1LL})
        EXPECT_FALSE(list.indexForTime(ticks(t), false)) << t;
    EXPECT_FALSE(list.next_left_nongap(0));
    EXPECT_FALSE(list.next_left_nongap(5));
    EXPECT_FALSE(list.next_right_nongap(0));
}

TEST(SegmentPlaylist, LookupIsHalfOpenFromAnyStartIndex) {
    segment_playlist_t list(ticks(0));
    add_three(list);
    struct case_t {
        long long time;
        std::optional<std::size_t> index;
    };
    // A segment owns its start but not its end: 179999 is still in segment 0, while 180000 is
    // already in segment 1. The end of the last segment, 540000, is therefore outside, as are
    // negative times and both numeric limits.
    const std::vector<case_t> cases = {
        {0, 0},
        {179999, 0},
        {180000, 1},
        {359999, 1},
        {360000, 2},
        {539909, 2}, // 5.999 s
        {539999, 2},
        {540000, {}},
        {-1, {}},
        {std::numeric_limits<long long>::max(), {}},
        {std::numeric_limits<long long>::min(), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list.indexForTime(ticks(c.time), false), c.index) << c.time;
        // The unsafe variant is called with the list's mutex held. The guard is taken after
        // indexForTime and dropped at the end of each pass, so that call does not run under the
        // lock.
        std::lock_guard lock(list.mutex());
        // The start index is only a place to begin and must not change the answer. Starting at 2
        // still finds segment 0, and 100 lies beyond the list.
        for (const std::size_t start : {0u, 1u, 2u, 100u})
            EXPECT_EQ(list.unsafe_find_index_for_time(ticks(c.time), start), c.index)
                << c.time << " from " << start;
    }
}

TEST(SegmentPlaylist, FarTimesWithTinySegmentsDoNotOverflowTheStartIndex) {
    // The segments cover [0,1), [1,1) and [1,2), so tick 1 belongs to the third one.
    segment_playlist_t list(ticks(0));
    list.add_segment("a", ticks(1), segment_info_t::missing, std::nullopt);
    list.add_segment("b", ticks(0), segment_info_t::missing, std::nullopt);
    list.add_segment("c", ticks(1), segment_info_t::missing, std::nullopt);
    EXPECT_EQ(list.indexForTime(ticks(1), false), 2u); // the empty segment holds no time
    EXPECT_FALSE(list.indexForTime(ticks(2), false));
    // With one-tick segments, a start index estimated from the largest time would lie far outside
    // the list; the lookup must still come back empty.
    EXPECT_FALSE(list.indexForTime(ticks(std::numeric_limits<long long>::max()), false));
}

TEST(SegmentPlaylist, GapIsAvailableFoundAndSkippedByNongapSearch) {
    segment_playlist_t list(ticks(0));
    list.add_segment("a", seconds(2), segment_info_t::missing, std::nullopt);
    list.add_segment(std::nullopt, seconds(2), segment_info_t::missing, std::nullopt);
    list.add_segment("c", seconds(2), segment_info_t::missing, std::nullopt);
    // A segment without a path is a gap. It was added as missing but is stored as available,
    // because there is nothing to download.
    EXPECT_EQ(list.state(1), segment_info_t::available);
    // Two of three segments are missing, which leaves 1 - 2/3 = 1/3.
    EXPECT_FLOAT_EQ(list.download_progress(), 1.0f - 2.0f / 3.0f);
    // The gap covers 2 s to 4 s, and a lookup by time still lands on it; only the nongap searches
    // pass over it.
    EXPECT_EQ(list.indexForTime(seconds(3), false), 1u);
    EXPECT_EQ(list.next_right_nongap(0), 2u);
    EXPECT_EQ(list.next_left_nongap(2), 0u);
    // The search begins beside the given index, so the last segment does not find itself.
    EXPECT_FALSE(list.next_right_nongap(2));
    EXPECT_EQ(list.next_left_nongap(50), 2u); // beyond the end searches from the last one
    // Adding one to the largest index would wrap to 0 and find segment 0, so this input must be
    // caught before the search.
    EXPECT_FALSE(list.next_right_nongap(std::numeric_limits<std::size_t>::max()));
}

TEST(SegmentPlaylist, StateChangesKeepTheMissingCount) {
    segment_playlist_t list(ticks(0));
    for (int i = 0; i < 4; ++i)
        list.add_segment("s", seconds(1), segment_info_t::missing, std::nullopt);
    // Progress is the share of segments whose state is not missing, here 0 of 4.
    EXPECT_FLOAT_EQ(list.download_progress(), 0.0f);
    list.set_state(0, segment_info_t::available);
    EXPECT_FLOAT_EQ(list.download_progress(), 0.25f);
    list.set_state(0, segment_info_t::available); // same state: no change
    EXPECT_FLOAT_EQ(list.download_progress(), 0.25f);
    // Broken counts as no longer missing, so moving there from available leaves progress at one
    // quarter.
    list.set_state(0, segment_info_t::broken);
    EXPECT_FLOAT_EQ(list.download_progress(), 0.25f);
    list.set_state(0, segment_info_t::missing);
    EXPECT_FLOAT_EQ(list.download_progress(), 0.0f);
    // Not_on_disk leaves the missing count as well. With one more segment available, two of four
    // remain missing, giving 0.5.
    list.set_state(1, segment_info_t::not_on_disk);
    list.set_state(2, segment_info_t::available);
    EXPECT_FLOAT_EQ(list.download_progress(), 0.5f);
}

TEST(SegmentPlaylist, OffsetMovesEveryBound) {
    segment_playlist_t list(ticks(0));
    add_three(list);
    // Three seconds lies in segment 1, which covers 2 s to 4 s. After the move by 5 s the same
    // segment has to answer for 8 s.
    const auto before = list.indexForTime(seconds(3), false);
    list.set_offset(seconds(5));
    EXPECT_EQ(list.offset(), ticks(450000));
    EXPECT_EQ(list.duration(), seconds(6));
    for (std::size_t i = 0; i < 3; ++i) {
        const auto s = list.get_segment(i);
        // For i = 1 the start is 450000 + 180000 = 630000 ticks, or 7 s.
        EXPECT_EQ(s.start_time, ticks(450000 + 180000 * static_cast<long long>(i)));
        EXPECT_EQ(s.end_time, ticks(450000 + 180000 * static_cast<long long>(i + 1)));
    }
    EXPECT_EQ(list.indexForTime(seconds(8), false), before);
    EXPECT_FALSE(list.indexForTime(seconds(4.99), false));
    // A later segment joins at the moved end: 5 s of offset plus 6 s of segments is 11 s.
    list.add_segment("d", seconds(1), segment_info_t::missing, std::nullopt);
    EXPECT_EQ(list.get_segment(3).start_time, seconds(11));
}

TEST(SegmentPlaylist, BadIndexThrowsAndChangesNothing) {
    segment_playlist_t list(ticks(0));
    add_three(list);
    EXPECT_THROW(list.get_segment(3), std::out_of_range);
    EXPECT_THROW(list.state(3), std::out_of_range);
    // The index has to be checked before the missing count is touched, otherwise the progress
    // below would no longer be 0.
    EXPECT_THROW(list.set_state(3, segment_info_t::available), std::out_of_range);
    // If a throwing call kept the lock, the second thread below would be stuck in size() and the
    // join would not return.
    EXPECT_EQ(list.size(), 3u);
    EXPECT_FLOAT_EQ(list.download_progress(), 0.0f);
    // the lock was released
    std::thread([&] { EXPECT_EQ(list.size(), 3u); }).join();
}

TEST(SegmentPlaylist, ClearKeepsOffsetAndCompletion) {
    segment_playlist_t list(seconds(1));
    add_three(list);
    list.set_complete();
    // Only the segments go. The next one added starts at the kept offset of 1 s, and adding is
    // still accepted although the list is complete.
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.duration(), ticks(0));
    EXPECT_EQ(list.offset(), seconds(1));
    EXPECT_TRUE(list.is_complete());
    EXPECT_FLOAT_EQ(list.download_progress(), 1.0f);
    list.add_segment("x", seconds(2), segment_info_t::missing, std::nullopt);
    EXPECT_EQ(list.get_segment(0).start_time, seconds(1));
    EXPECT_FLOAT_EQ(list.download_progress(), 0.0f);
}

TEST(SegmentPlaylist, WaitingLookupWakesOnGrowthAndCompletion) {
    segment_playlist_t list(ticks(0));
    // The second argument asks the lookup to wait. The thread may get there before or after the
    // segment is added, and both orders must give index 0. The future is declared after the list,
    // and its destructor waits for the thread, so the captured reference stays valid.
    auto found = std::async(std::launch::async, [&] { return list.indexForTime(seconds(1), true); });
    list.add_segment("a", seconds(2), segment_info_t::missing, std::nullopt);
    // A missed wake-up shows up as a failed assertion here before get() would block.
    ASSERT_EQ(found.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(found.get(), 0u);

    // Nine seconds lies beyond the 2 s held so far, so only completion can end this wait, and it
    // ends with no index.
    auto never = std::async(std::launch::async, [&] { return list.indexForTime(seconds(9), true); });
    list.set_complete();
    ASSERT_EQ(never.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(never.get());
}

TEST(SegmentPlaylist, TextForms) {
    segment_playlist_t list(ticks(0));
    list.add_segment("a.mp4", seconds(2), segment_info_t::missing, byte_range_t{1000, 5000});
    list.add_segment(std::nullopt, seconds(1), segment_info_t::missing, std::nullopt);
    // Times print as ticks/90000(seconds). A byte range prints as length@offset, so {1000, 5000}
    // is 1000 bytes from position 5000. A missing path or range prints as a dash.
    EXPECT_EQ(printed(list.get_segment(0)), "[i: 0 0/90000(0)-180000/90000(2),a.mp4,1000@5000]");
    EXPECT_EQ(printed(list.get_segment(1)), "[i: 1 180000/90000(2)-270000/90000(3),-,-]");
    EXPECT_EQ(printed(segment_info_t::not_on_disk), "not_on_disk");
    EXPECT_EQ(printed(list.get_segment(1).interval()), "[180000/90000(2) - 270000/90000(3)]");
}

TEST(SegmentInfo, AbsolutePath) {
    segment_info_t info;
    EXPECT_FALSE(info.absolute_path("/data/rec"));
    info.path = "cam1/seg_0001.mp4";
    EXPECT_EQ(info.absolute_path("/data/rec"), std::filesystem::path("/data/rec/cam1/seg_0001.mp4"));
    // Joining with an absolute path discards the base directory, as std::filesystem defines it.
    info.path = "/other/seg.mp4";
    EXPECT_EQ(info.absolute_path("/data/rec"), std::filesystem::path("/other/seg.mp4"));
}

TEST(SegmentInfo, DataReadsTheFileOrItsRange) {
    korvane::test::scratch_dir_t dir;
    std::string content(1000, '\0');
    // The pattern repeats only every 251 bytes, so a read from a slightly wrong offset gives
    // different content. Byte 990, for example, holds 990 - 3 * 251 = 237.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    dir.write("seg.ts", content);
    const auto file = (dir / "seg.ts").string();
    const auto missing = (dir / "none.ts").string();

    struct case_t {
        std::optional<std::string> path;
        std::optional<byte_range_t> range;
        // This decides only whether a missing file or path throws or yields an empty pointer; a
        // range that cannot be filled throws either way.
        bool must_exist;
        std::optional<std::string> bytes; // expected content; none: empty pointer
        std::string error;                // expected exception text
    };
    const auto u64max = std::numeric_limits<std::uint64_t>::max();
    // The file has 1000 bytes, so 10 from 990 just fits and 11 from 990 gets only 10. A length of
    // zero gives empty data, not an empty pointer, even from beyond the end. The largest length at
    // offset 10 would wrap to 9 if the two were added, yet it must report the 990 bytes available.
    const std::vector<case_t> cases = {
        {"seg.ts", std::nullopt, true, content, ""},
        {"seg.ts", byte_range_t{10, 990}, false, content.substr(990), ""},
        {"seg.ts", byte_range_t{0, 100}, false, std::string(), ""},
        {"seg.ts", byte_range_t{0, 5000}, false, std::string(), ""},
        {"seg.ts", byte_range_t{11, 990}, false, std::nullopt,
         "could not read segment from " + file + "(byte range 11@990) got only 10"},
        {"seg.ts", byte_range_t{11, 990}, true, std::nullopt,
         "could not read segment from " + file + "(byte range 11@990) got only 10"},
        {"seg.ts", byte_range_t{u64max, 10}, false, std::nullopt,
         "could not read segment from " + file + "(byte range " + std::to_string(u64max) +
             "@10) got only 990"},
        {"seg.ts", byte_range_t{1, u64max}, false, std::nullopt,
         "could not read segment from " + file + "(byte range 1@" + std::to_string(u64max) + ") got only 0"},
        {"none.ts", std::nullopt, false, std::nullopt, ""},
        {"none.ts", std::nullopt, true, std::nullopt, "cannot load segment " + missing + ": does not exist"},
        {std::nullopt, std::nullopt, false, std::nullopt, ""},
        {std::nullopt, std::nullopt, true, std::nullopt,
         "cannot load segment 7 from " + dir.path().string() + ": no path"},
    };
    for (const auto& c : cases) {
        segment_info_t info;
        // The index shows up only in the message for a segment without a path, which has no file
        // name to report.
        info.index = 7;
        info.path = c.path;
        info.byte_range = c.range;
        const auto label = c.path.value_or("-") + " " + printed(c.range) + " " + std::to_string(c.must_exist);
        if (!c.error.empty()) {
            try {
                (void)info.data(dir.path(), c.must_exist);
                // ADD_FAILURE records the missing exception without throwing, so the remaining
                // cases still run.
                ADD_FAILURE() << label << ": no error";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), c.error) << label;
            }
            continue;
        }
        const auto data = info.data(dir.path(), c.must_exist);
        if (!c.bytes) {
            EXPECT_FALSE(data) << label;
            continue;
        }
        ASSERT_TRUE(data) << label;
        // Building the string from iterators keeps its full length; the content contains zero
        // bytes that would cut off a C string.
        EXPECT_EQ(std::string(data->begin(), data->end()), *c.bytes) << label;
    }
}
