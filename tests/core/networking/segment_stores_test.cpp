/*
 * Checks two segment stores, one keeping bytes in memory and one writing files, against a playlist
 * whose segment states they share. A write that succeeds marks its segment available, and a load
 * answers with bytes, with a null pointer for a gap, or with a failure that tells why there are
 * none. In the memory store a write is kept wherever it lies until the next set_region, which
 * evicts what is out of range, so the order of writes and regions matters in these tests. The disk
 * tests work in a scratch folder and check where files land and what a refused or failed write
 * leaves behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "networking/recording/memory_segment_store.hpp"
#include "networking/recording/segment_disk_writer.hpp"
#include "support/scratch_dir.hpp"
#include "support/time_points.hpp"

using korvane::memory_segment_store_t;
using korvane::segment_data_store_t;
using korvane::segment_disk_writer_t;
using korvane::time_point_t;
using korvane::schemas::segment_info_t;
using korvane::schemas::segment_playlist_t;

namespace {

using failure_t = segment_data_store_t::failure_mode_t;
using data_t = segment_data_store_t::data_t;

using korvane::test::seconds;

data_t bytes(const std::string& text) {
    return std::make_shared<const std::vector<char>>(text.begin(), text.end());
}

std::string as_text(const segment_data_store_t::load_result_t& result) {
    const auto& data = std::get<data_t>(result);
    return data ? std::string(data->begin(), data->end()) : "<none>";
}

// Throws in the same way when the load gave bytes, so a test expecting a failure cannot pass on
// data.
failure_t as_failure(const segment_data_store_t::load_result_t& result) {
    return std::get<failure_t>(result);
}

// Segments of 5 s from 0; a null name is a gap.
void fill(segment_playlist_t& list, const std::vector<const char*>& names) {
    // Segment i spans [5i, 5i + 5). Gaps also start out missing here, so a store has to tell them
    // by their lack of a name and not by their state.
    for (const auto* name : names)
        list.add_segment(name ? std::optional<std::string>(name) : std::nullopt, seconds(5),
                         segment_info_t::missing, std::nullopt);
}

// All n segments share one name, which suits the memory store because it tells segments apart by
// index.
std::vector<const char*> names(int n) {
    return std::vector<const char*>(n, "s.mp4");
}

} // namespace

// The fill state is the unbroken stretch of held segments on each side of the centre, as a share
// of the radius. With centre 100 and radius 10, segments 18 to 20 cover [90, 105): 5 / 10 ahead
// and 10 / 10 behind. With centre 102.5, segments 18 to 21 cover [90, 110): 7.5 / 10 ahead, and
// the 12.5 s behind are capped at 1. With centre 97 the missing segment 19 holds the centre, so
// both sides are 0 although 18 and 20 are held.
TEST(MemorySegmentStore, FillStateTable) {
    struct case_t {
        float center;
        std::vector<int> stored; // 5 s segment indexes
        float ahead;
        float behind;
    };
    const std::vector<case_t> cases = {
        {100, {}, 0, 0},
        {100, {18, 19, 20}, 0.5f, 1.0f}, // [90, 105)
        {97, {18, 20}, 0, 0},            // a hole at the centre
        {100, {19}, 0, 0.5f},            // ends exactly at the centre
        {100, {20, 19}, 0.5f, 0.5f},     // order of writing does not matter
        {102.5f, {18, 19, 20, 21}, 0.75f, 1.0f},
        {100, {19, 19, 20}, 0.5f, 0.5f}, // written twice counts once
    };
    for (const auto& c : cases) {
        segment_playlist_t list(time_point_t(0));
        fill(list, names(30));
        memory_segment_store_t store(list, "cam", false);
        for (const int i : c.stored)
            store.write(static_cast<std::size_t>(i), bytes("x"));
        // handled with a radius wide enough to keep them all
        store.set_region({c.center, 10});
        const auto state = store.get_buffer_fill_state();
        EXPECT_FLOAT_EQ(state.ahead, c.ahead) << c.center << " " << c.stored.size();
        EXPECT_FLOAT_EQ(state.behind, c.behind) << c.center << " " << c.stored.size();
    }
}

// The held segment reaches 20 s to each side of the centre, but the region is only [90, 110], so
// each side counts 10 of 10 s and not 2.0.
TEST(MemorySegmentStore, LongSegmentIsClippedToTheRegion) {
    segment_playlist_t list(time_point_t(0));
    list.add_segment("long.mp4", seconds(80), segment_info_t::missing, std::nullopt);
    list.add_segment("whole.mp4", seconds(40), segment_info_t::missing, std::nullopt); // [80, 120)
    memory_segment_store_t store(list, "cam", false);
    store.write(1, bytes("x"));
    store.set_region({100, 10});
    const auto state = store.get_buffer_fill_state();
    EXPECT_FLOAT_EQ(state.ahead, 1.0f);
    EXPECT_FLOAT_EQ(state.behind, 1.0f);
    store.set_region({100, 0}); // evicts nothing near the centre's segment; a zero radius answers 0
    EXPECT_FLOAT_EQ(store.get_buffer_fill_state().ahead, 0.0f);
}

// Times are counted in ticks, 90000 to the second. In the first case the segment runs from 0 to
// 4e9 s and the region from -1e9 to 3e9 s: the 3e9 s ahead are clipped to the radius of 2e9,
// giving 1, and the 1e9 s behind give 0.5. In the second, centre and radius both equal top, so the
// region would end at twice top, which a long long cannot hold; the segment ends just short of the
// largest count, about 0.025 of the radius ahead.
TEST(MemorySegmentStore, FillStateOfHugeSpans) {
    constexpr long long max = std::numeric_limits<long long>::max();
    const long long top = time_point_t::from_seconds(1e14f).count(); // near the count's end
    struct case_t {
        const char* what;
        float center;
        float radius;
        long long start; // of the one segment, ticks
        long long end;
        double ahead;
        double behind;
    };
    const std::vector<case_t> cases = {
        // A span of ticks times 90000 no longer fits a long long.
        {"spans beyond 36 years", 1e9f, 2e9f, 0, 360'000'000'000'000, 1.0, 0.5},
        // The region's ends pass the largest count.
        {"region past the count", 1e14f, 1e14f, top / 2, max - 1, static_cast<double>(max - 1 - top) / top,
         0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        segment_playlist_t list(time_point_t(c.start));
        list.add_segment("huge.mp4", time_point_t(c.end - c.start), segment_info_t::missing, std::nullopt);
        memory_segment_store_t store(list, "cam", false);
        store.write(0, bytes("x"));
        store.set_region({c.center, c.radius});
        const auto state = store.get_buffer_fill_state();
        // To a tick of a one second radius.
        EXPECT_NEAR(state.ahead, c.ahead, 2e-5);
        EXPECT_NEAR(state.behind, c.behind, 2e-5);
    }
}

// A segment is in range if it holds the centre, is the next index after that one, is the nearest
// non-gap segment on either side, or has an edge within the radius. The sides differ: with the
// centre in 5, gap 6 counts as the next index, but gap 4 just before does not. Segments 3 and 7
// lie 7.5 s away, far beyond the radius of 1, and count only as the nearest non-gap ones.
TEST(SegmentDataStore, InRangeThroughNongapNeighboursOrDistance) {
    segment_playlist_t list(time_point_t(0));
    // 0..9 of 5 s; 4 and 6 are gaps
    fill(list, {"0", "1", "2", "3", nullptr, "5", nullptr, "7", "8", "9"});
    memory_segment_store_t store(list, "cam", false);
    auto in_range = [&](std::size_t i) { return store.is_in_range(list.get_segment(i)); };

    // before any region only a bound at time 0 is in range
    EXPECT_TRUE(in_range(0));
    // Segment 1 follows the one that starts at 0, yet it is out of range: the neighbour rule does
    // not apply until a region has been set.
    EXPECT_FALSE(in_range(1));

    store.set_region({27.5f, 1}); // centre in segment 5 [25, 30)
    struct case_t {
        std::size_t index;
        bool expected;
    };
    for (const auto& c : std::vector<case_t>{{5, true},  // the centre's segment
                                             {6, true},  // the next one, a gap
                                             {3, true},  // the left non-gap neighbour
                                             {4, false}, // a gap, 2.5 s away
                                             {7, true},  // c + 1 is a gap: the right non-gap one
                                             {2, false},
                                             {8, false}})
        EXPECT_EQ(in_range(c.index), c.expected) << c.index;

    store.set_region({27.5f, 2.5f}); // 4 ends 2.5 s before the centre: exactly the radius
    EXPECT_TRUE(in_range(4));
    // The limit is inclusive, so a radius one hundredth of a second shorter is enough to drop
    // segment 4 again.
    store.set_region({27.5f, 2.49f});
    EXPECT_FALSE(in_range(4));

    store.set_region({500, 450}); // no segment holds the centre: distance alone
    EXPECT_TRUE(in_range(9));     // ends at 50: 450 away
    EXPECT_FALSE(in_range(8));    // 455 away
}

TEST(MemorySegmentStore, EvictsOnRegionChangeToMissing) {
    segment_playlist_t list(time_point_t(0));
    fill(list, names(10));
    memory_segment_store_t store(list, "cam", false);
    store.set_region({2, 3});
    store.write(0, bytes("zero"));
    store.write(8, bytes("eight")); // outside the region: kept until the next region
    EXPECT_EQ(list.state(8), segment_info_t::available);
    EXPECT_EQ(as_text(store.load(8)), "eight");
    // Keeps a shared pointer across the eviction below, as a reader still using the bytes would.
    const auto held = std::get<data_t>(store.load(8));

    // Any new region triggers the eviction, even one whose centre moves by half a second. Segment
    // 8 starts at 40, 37.5 s past the centre, and goes; segment 0 holds the centre and stays.
    store.set_region({2.5f, 3});
    EXPECT_EQ(list.state(8), segment_info_t::missing);
    EXPECT_EQ(as_failure(store.load(8)), failure_t::not_loaded_yet);
    EXPECT_EQ(std::string(held->begin(), held->end()), "eight"); // the caller's bytes stay valid
    EXPECT_EQ(as_text(store.load(0)), "zero");
    // A segment never written gives the same failure as an evicted one, so a caller cannot tell
    // the two apart from load.
    EXPECT_EQ(as_failure(store.load(1)), failure_t::not_loaded_yet);
    EXPECT_THROW(store.load(10), std::out_of_range);
}

TEST(MemorySegmentStore, GapBrokenAndRewritten) {
    segment_playlist_t list(time_point_t(0));
    fill(list, {"a", nullptr, "c"});
    memory_segment_store_t store(list, "cam", false);
    EXPECT_EQ(as_text(store.load(1)), "<none>"); // a gap loads as no bytes, not a failure

    store.write(0, bytes("first"));
    // The memory store ignores a second write while it holds the segment, unlike the disk writer,
    // which replaces the file.
    store.write(0, bytes("second"));
    EXPECT_EQ(as_text(store.load(0)), "first");
    store.notify_segment_broken(0);
    EXPECT_EQ(list.state(0), segment_info_t::broken);
    EXPECT_EQ(as_failure(store.load(0)), failure_t::broken);
    // Once a segment is marked broken its old bytes no longer block a write: the new ones are
    // taken and the state returns to available.
    store.write(0, bytes("third"));
    EXPECT_EQ(list.state(0), segment_info_t::available);
    EXPECT_EQ(as_text(store.load(0)), "third");
    EXPECT_THROW(store.notify_segment_broken(3), std::out_of_range);
    EXPECT_THROW(store.write(3, bytes("x")), std::out_of_range);
}

// The rule under test is that a segment is available exactly when the memory store holds its
// bytes. Each half breaks one direction by setting the state behind the store's back.
TEST(MemorySegmentStoreDeathTest, BrokenBookkeepingEndsTheProcess) {
    // In this style the child process runs the test again from its start up to the EXPECT_DEATH,
    // instead of carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    segment_playlist_t list(time_point_t(0));
    fill(list, names(2));
    memory_segment_store_t store(list, "cam", false);
    list.set_state(0, segment_info_t::available); // available, but the store holds nothing
    // The pattern contains the text of the failed condition, so rewording that check in the store
    // means changing it here too. Only the child process dies, and the test goes on below.
    EXPECT_DEATH(store.load(0), "program failure: info.state == schemas::segment_info_t::state_t::missing");
    store.write(1, bytes("x"));
    // The opposite mismatch: the bytes are held but the state denies it.
    list.set_state(1, segment_info_t::missing);
    EXPECT_DEATH(store.load(1), "program failure: info.state == schemas::segment_info_t::state_t::available");
}

TEST(SegmentDiskWriter, LoadGoesByState) {
    korvane::test::scratch_dir_t dir;
    segment_playlist_t list(time_point_t(0));
    fill(list, {"cam/a.mp4", "cam/b.mp4", "cam/c.mp4", nullptr});
    segment_disk_writer_t store(list, "cam", dir.path(), false);
    store.write(0, bytes("old"));
    store.write(0, bytes("new")); // replaces the file
    EXPECT_EQ(dir.read("cam/a.mp4"), "new");
    EXPECT_EQ(list.state(0), segment_info_t::available);
    EXPECT_EQ(as_text(store.load(0)), "new");
    EXPECT_EQ(as_failure(store.load(1)), failure_t::not_loaded_yet);
    // No file was written for this segment, and load reports not_on_disk just as it reports
    // missing.
    list.set_state(1, segment_info_t::not_on_disk);
    EXPECT_EQ(as_failure(store.load(1)), failure_t::not_loaded_yet);
    store.notify_segment_broken(2);
    EXPECT_EQ(as_failure(store.load(2)), failure_t::broken);
    EXPECT_EQ(as_text(store.load(3)), "<none>");
    // Only the state changes to broken; removing the file is not part of the call.
    store.notify_segment_broken(0);
    EXPECT_TRUE(std::filesystem::exists(dir / "cam/a.mp4")); // the file stays
    // no temporary file is left behind
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

TEST(SegmentDiskWriter, NeverWritesOutsideItsFolder) {
    korvane::test::scratch_dir_t dir;
    // The store's folder sits one level inside the scratch folder, so a path that climbed out with
    // ".." would land where the checks below can see it and would still be cleaned up with the
    // rest.
    const auto base = dir / "rec";
    std::filesystem::create_directories(base);
    segment_playlist_t list(time_point_t(0));
    // The explicit length of 7 keeps the embedded null character in the name; built from a plain
    // literal, the string would end after "a".
    const std::vector<std::string> paths = {
        "../escape.mp4", "cam/../../escape.mp4", (dir / "abs.mp4").string(), std::string("a\0b.mp4", 7), "",
        "cam/ok.mp4"};
    for (const auto& p : paths)
        list.add_segment(p, seconds(1), segment_info_t::missing, std::nullopt);
    segment_disk_writer_t store(list, "cam", base, false);
    // A refused path does not throw. The write marks the segment broken and the loop goes on, so
    // the valid last path shows that earlier refusals do not stop the store.
    for (std::size_t i = 0; i < paths.size(); ++i)
        store.write(i, bytes("x"));
    for (std::size_t i = 0; i + 1 < paths.size(); ++i)
        EXPECT_EQ(list.state(i), segment_info_t::broken) << i;
    EXPECT_EQ(list.state(paths.size() - 1), segment_info_t::available);
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.mp4"));
    EXPECT_FALSE(std::filesystem::exists(dir / "abs.mp4"));
    // The folder cam did not exist under base, so the write also creates the folders its path
    // needs.
    EXPECT_TRUE(std::filesystem::exists(base / "cam/ok.mp4"));
}

// A failure of the file system is treated differently from a refused path: write throws and the
// segment stays missing rather than broken, so it is still open to another attempt.
TEST(SegmentDiskWriter, FailedWriteLeavesStateAndNoFile) {
    korvane::test::scratch_dir_t dir;
    segment_playlist_t list(time_point_t(0));
    fill(list, {"taken/seg.mp4", "file/seg.mp4"});
    std::filesystem::create_directories(dir / "taken/seg.mp4"); // a folder where the file goes
    // A regular file named "file" prevents a folder of that name from being made for segment 1.
    dir.write("file", "a file where a folder goes");
    segment_disk_writer_t store(list, "cam", dir.path(), false);
    EXPECT_THROW(store.write(0, bytes("x")), std::filesystem::filesystem_error);
    EXPECT_EQ(list.state(0), segment_info_t::missing);
    EXPECT_THROW(store.write(1, bytes("x")), std::filesystem::filesystem_error);
    EXPECT_EQ(list.state(1), segment_info_t::missing);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}
