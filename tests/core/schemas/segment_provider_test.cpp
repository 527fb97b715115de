/*
 * Checks that a provider answers from the playlist it was made from: count, bounds, lookup and
 * metadata follow later changes to that playlist, through copies too. Loading goes by the
 * segment's state and yields either a failure mode or a data pointer, which may be empty. The
 * playlist is set up and changed directly, and the provider is used only to look at it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <variant>

#include "schemas/segment_provider.hpp"
#include "support/scratch_dir.hpp"
#include "support/time_points.hpp"

using korvane::segment_provider_t;
using korvane::time_point_t;
using korvane::schemas::segment_failure_mode_t;
using korvane::schemas::segment_info_t;
using korvane::schemas::segment_load_result_t;
using korvane::schemas::segment_playlist_t;

namespace {
using korvane::test::seconds;
} // namespace

TEST(SegmentProvider, EmptyPlaylist) {
    segment_playlist_t playlist(seconds(3));
    const segment_provider_t provider(playlist, std::nullopt);
    EXPECT_EQ(provider.count(), 0u);
    EXPECT_EQ(provider.duration(), time_point_t(0));
    // With no segments the end falls on the offset, here 3 s.
    EXPECT_EQ(provider.end_time(), provider.offset());
    // A playlist counts as live until it is marked complete, even while it is empty.
    EXPECT_TRUE(provider.is_live());
    EXPECT_FALSE(provider.index_for_time(seconds(3)));
    EXPECT_TRUE(provider.stream_name.empty());
    EXPECT_THROW(provider.metadata(0), std::out_of_range);
}

TEST(SegmentProvider, LooksUpAndDescribesSegments) {
    segment_playlist_t playlist(seconds(1));
    const segment_provider_t provider(playlist, std::nullopt);
    const auto copy = provider; // made before the segments: sees them all the same
    playlist.add_segment("a.mp4", seconds(2), segment_info_t::missing, std::nullopt);
    playlist.add_segment(std::nullopt, seconds(2), segment_info_t::missing, std::nullopt);
    playlist.add_segment("c.mp4", seconds(2), segment_info_t::broken, std::nullopt);

    struct case_t {
        time_point_t time;
        std::optional<std::size_t> index;
    };
    // The bounds are 1, 3, 5 and 7 s. One tick before the first start and the exact end of the
    // last segment both find nothing.
    for (const auto& c : std::vector<case_t>{{seconds(1) - time_point_t(1), {}},
                                             {seconds(1), 0},
                                             {seconds(3), 1},
                                             {seconds(7) - time_point_t(1), 2},
                                             {seconds(7), {}}})
        EXPECT_EQ(copy.index_for_time(c.time), c.index) << c.time;
    EXPECT_EQ(copy.count(), 3u);
    EXPECT_EQ(copy.end_time(), seconds(7));

    const auto gap = copy.metadata(1);
    // A gap is marked as such and also as available, though it was added as missing.
    EXPECT_TRUE(gap.is_gap);
    EXPECT_FALSE(gap.is_broken);
    EXPECT_TRUE(gap.is_available);
    EXPECT_TRUE(copy.metadata(2).is_broken);
    EXPECT_FALSE(copy.metadata(0).is_gap);
    std::ostringstream text;
    text << copy.metadata(1) << " " << std::optional<segment_provider_t::metadata_t>();
    // The text has only index and bounds, without path or range. Three seconds is 270000 ticks,
    // and an empty optional prints as a dash.
    EXPECT_EQ(text.str(), "[i: 1 270000/90000(3)-450000/90000(5)] -");

    // The offset moves from 1 s to 11 s, so segment 1 shifts from 3 s to 13 s while the total
    // duration stays at 6 s.
    playlist.set_offset(seconds(11));
    EXPECT_EQ(copy.offset(), seconds(11));
    EXPECT_EQ(copy.metadata(1).start_time, seconds(13));
    EXPECT_EQ(copy.index_for_time(seconds(13)), 1u);
    EXPECT_EQ(copy.duration(), seconds(6));

    playlist.set_complete();
    EXPECT_FALSE(copy.is_live());
}

TEST(SegmentProvider, LoadGoesByState) {
    korvane::test::scratch_dir_t dir;
    dir.write("a.ts", "bytes");
    segment_playlist_t playlist(time_point_t(0));
    // Four entries share one existing file, so their different results can come only from their
    // states. Segment 0 keeps its missing state.
    for (const auto* name : {"a.ts", "a.ts", "a.ts", "a.ts", "gone.ts"})
        playlist.add_segment(name, seconds(1), segment_info_t::missing, std::nullopt);
    playlist.add_segment(std::nullopt, seconds(1), segment_info_t::missing, std::nullopt);
    playlist.set_state(1, segment_info_t::not_on_disk);
    playlist.set_state(2, segment_info_t::broken);
    playlist.set_state(3, segment_info_t::available);
    playlist.set_state(4, segment_info_t::available);

    const segment_provider_t provider(playlist, dir.path());
    const segment_provider_t without_dir(playlist, std::nullopt);
    // std::get throws when the variant holds the other alternative, so these helpers also check
    // which kind of result came back.
    auto failure = [](const segment_load_result_t& r) { return std::get<segment_failure_mode_t>(r); };
    auto data = [](const segment_load_result_t& r) { return std::get<korvane::schemas::segment_data_t>(r); };

    EXPECT_EQ(failure(provider.load(0)), segment_failure_mode_t::not_loaded_yet);
    EXPECT_EQ(failure(provider.load(1)), segment_failure_mode_t::not_loaded_yet);
    EXPECT_EQ(failure(provider.load(2)), segment_failure_mode_t::broken);
    const auto bytes = data(provider.load(3));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "bytes");
    EXPECT_FALSE(data(provider.load(4))); // listed as available, but the file is not there
    EXPECT_FALSE(data(provider.load(5))); // a gap has no bytes
    // The same available segment that loaded above counts as broken when the provider has no
    // directory to read from.
    EXPECT_EQ(failure(without_dir.load(3)), segment_failure_mode_t::broken);
    EXPECT_THROW(provider.load(6), std::out_of_range);

    // A default-constructed provider has no playlist behind it, and calling it throws the error of
    // an empty std::function.
    segment_provider_t unset;
    EXPECT_THROW(unset.end_time(), std::bad_function_call);
}

TEST(SegmentProvider, FailureModesPrintTheirNames) {
    std::ostringstream out;
    // The value 7 matches no listed mode and prints nothing, which leaves the two bars side by
    // side.
    out << segment_failure_mode_t::not_loaded_yet << " " << segment_failure_mode_t::broken << "|"
        << static_cast<segment_failure_mode_t>(7) << "|";
    EXPECT_EQ(out.str(), "not_loaded_yet broken||");
}
