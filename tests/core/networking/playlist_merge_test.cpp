/*
 * Checks how segment lists become playlists, on two routes. merge_playlist_reply takes a server's
 * JSON reply and appends what the playlist does not have yet, stopping at the first malformed
 * element, while load_playlist_for_stream reads a list from a stream's folder and throws on bad
 * content. Both turn seconds into ticks of 1/90000 second. The path and stream name checks that
 * decide what may become a file name are tested directly as well.
 */
#include "networking/recording/playlist_merge.hpp"

#include "networking/recording/load_playlist_for_stream.hpp"
#include "schemas/segment_playlist.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

namespace {

using korvane::time_point_t;
using korvane::schemas::segment_info_t;
using korvane::schemas::segment_playlist_t;

// Fills a playlist with n segments of 180000 ticks, two seconds each, so that a test can start
// from a playlist that already has content.
void add_segments(segment_playlist_t& playlist, int n) {
    for (int i = 0; i < n; ++i)
        playlist.add_segment("s" + std::to_string(i), time_point_t(180000), segment_info_t::missing,
                             std::nullopt);
}

nlohmann::json element(int number, double time, nlohmann::json path) {
    return {{"number", number}, {"time", time}, {"path", std::move(path)}};
}

TEST(PlaylistMerge, AppendsOnlyWhatThePlaylistLacks) {
    struct case_t {
        const char* name;
        int before;
        nlohmann::json reply;
        std::vector<std::string> paths; // of the segments from index `before` on
    };
    // An element is new when its number is not below the playlist's size. With four segments,
    // number 3 is a repeat and is skipped; numbers 7 and 8 are both new and land at indexes 4 and
    // 5, because a hole in the numbering is not kept.
    std::vector<case_t> cases{
        {"repeats are skipped", 4, {element(3, 2, "a"), element(4, 2, "b"), element(5, 2, "c")}, {"b", "c"}},
        {"a hole is closed up", 4, {element(7, 2, "a"), element(8, 2, "b")}, {"a", "b"}},
        {"nothing new", 2, {element(0, 2, "x"), element(1, 2, "y")}, {}},
        {"numbers arrive unsigned",
         0,
         nlohmann::json::parse(R"([{"number": 0, "time": 1.5, "path": "p"}])"),
         {"p"}},
    };
    for (const auto& c : cases) {
        segment_playlist_t playlist(time_point_t(0));
        add_segments(playlist, c.before);
        auto merged = korvane::merge_playlist_reply(c.reply, playlist, "cam0");
        // The streamed part is evaluated only when the expectation fails, which is when error has
        // a value to dereference.
        EXPECT_FALSE(merged.error) << c.name << ": " << *merged.error;
        EXPECT_EQ(merged.old_size, static_cast<std::size_t>(c.before)) << c.name;
        EXPECT_EQ(merged.appended, c.paths.size()) << c.name;
        ASSERT_EQ(playlist.size(), c.before + c.paths.size()) << c.name;
        for (std::size_t i = 0; i < c.paths.size(); ++i) {
            auto segment = playlist.get_segment(c.before + i);
            EXPECT_EQ(segment.path, c.paths[i]) << c.name;
            EXPECT_EQ(segment.state, segment_info_t::missing) << c.name;
            EXPECT_FALSE(segment.byte_range) << c.name;
        }
    }
}

TEST(PlaylistMerge, DurationsAreTheNearestTicksAndGapsAreAvailable) {
    segment_playlist_t playlist(time_point_t(9000));
    // The braces make a JSON array, since their elements are objects and not pairs of a name and a
    // value.
    auto merged = korvane::merge_playlist_reply(
        {element(0, 2.5, "a"), element(1, 0.00001, "b"), element(2, 1.0 / 3, nullptr)}, playlist, "cam0");
    ASSERT_FALSE(merged.error);
    ASSERT_EQ(playlist.size(), 3u);
    // Times begin at the playlist's offset: 9000 plus 2.5 * 90000 = 225000 ticks.
    EXPECT_EQ(playlist.get_segment(0).end_time, time_point_t(9000 + 225000));
    // 0.00001 seconds are 0.9 ticks. Rounding to the nearest gives 1, where cutting off would give
    // a segment without length.
    EXPECT_EQ(playlist.get_segment(1).end_time - playlist.get_segment(1).start_time, time_point_t(1));
    // A null path marks a gap in the recording. There is nothing to download for it, so it counts
    // as available from the start and still takes up its 30000 ticks.
    auto gap = playlist.get_segment(2);
    EXPECT_FALSE(gap.path);
    EXPECT_EQ(gap.state, segment_info_t::available);
    EXPECT_EQ((gap.end_time - gap.start_time).count(), 30000);
}

TEST(PlaylistMerge, AMalformedElementEndsTheMergeAndKeepsThePrefix) {
    // Each entry breaks one rule: a key is absent, a value has the wrong type, the number is
    // negative or fractional, the time is negative or, as with 1e30 seconds, far beyond a 64-bit
    // tick count, or the element is no object.
    std::vector<nlohmann::json> bad{
        {{"time", 2}, {"path", "x"}},
        {{"number", 1}, {"path", "x"}},
        {{"number", 1}, {"time", 2}},
        {{"number", "1"}, {"time", 2}, {"path", "x"}},
        {{"number", -1}, {"time", 2}, {"path", "x"}},
        {{"number", 1.5}, {"time", 2}, {"path", "x"}},
        {{"number", 1}, {"time", "2"}, {"path", "x"}},
        {{"number", 1}, {"time", -2}, {"path", "x"}},
        {{"number", 1}, {"time", 1e30}, {"path", "x"}},
        {{"number", 1}, {"time", 2}, {"path", 7}},
        nlohmann::json::array({1, 2}),
    };
    for (const auto& b : bad) {
        segment_playlist_t playlist(time_point_t(0));
        auto merged =
            korvane::merge_playlist_reply({element(0, 2, "a"), b, element(2, 2, "c")}, playlist, "cam0");
        EXPECT_TRUE(merged.error) << b.dump();
        EXPECT_EQ(merged.appended, 1u) << b.dump();
        EXPECT_EQ(playlist.size(), 1u) << b.dump();
    }
    segment_playlist_t playlist(time_point_t(0));
    // The reply itself must be an array. An object with a "json" member is refused too, since the
    // merge does not unwrap envelopes.
    for (auto reply : {nlohmann::json::object(), nlohmann::json("text"),
                       nlohmann::json{{"json", nlohmann::json::array()}}}) {
        auto merged = korvane::merge_playlist_reply(reply, playlist, "cam0");
        EXPECT_TRUE(merged.error) << reply.dump();
        EXPECT_EQ(merged.appended, 0u);
    }
}

TEST(PlaylistMerge, ServerPathsLeavingTheFolderBecomeBrokenSegments) {
    // The list covers absolute paths, steps upwards even where they stay inside the folder as in
    // "a/..", the empty path and control characters. The explicit length of 3 keeps the text after
    // the NUL, where a plain literal would end at "a".
    std::vector<std::string> bad{"/etc/passwd",          "..",      "../x", "a/../../x", "a/..", "",
                                 std::string("a\0b", 3), "a\nb.ts", "a\rb", "a\x7f"};
    nlohmann::json reply = nlohmann::json::array();
    for (std::size_t i = 0; i < bad.size(); ++i)
        reply.push_back(element(static_cast<int>(i), 2, bad[i]));
    segment_playlist_t playlist(time_point_t(0));
    auto merged = korvane::merge_playlist_reply(reply, playlist, "cam0");
    // An unusable path is no malformed element: the merge goes on and appends the segment as
    // broken.
    ASSERT_FALSE(merged.error) << *merged.error;
    ASSERT_EQ(playlist.size(), bad.size());
    for (std::size_t i = 0; i < bad.size(); ++i) {
        EXPECT_FALSE(korvane::is_valid_segment_path(bad[i])) << i;
        EXPECT_EQ(playlist.state(i), segment_info_t::broken) << i;
    }
    // Broken segments keep their duration, so later ones are not moved forward in time: ten of
    // them end at 10 * 180000 = 1800000.
    EXPECT_EQ(playlist.get_segment(bad.size() - 1).end_time,
              time_point_t(180000 * static_cast<long long>(bad.size())));

    // Dots are refused only as a whole ".." component, so names that merely begin or end with two
    // dots pass, as does a leading "./".
    for (std::string good : {"a.ts", "x/y/cam0_001.ts", "..a/b..", "./a", "a b"})
        EXPECT_TRUE(korvane::is_valid_segment_path(good)) << good;
}

TEST(PlaylistMerge, StreamNamesUsableAsFileNames) {
    // A stream name has to be a single path component, so any slash is refused here, unlike in a
    // segment path. The length of 2 keeps the trailing NUL in the last name.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0", 2)})
        EXPECT_FALSE(korvane::is_valid_stream_file_name(bad)) << bad;
    for (std::string good : {"cam0", "...", "6f1c2a3e-0000-4000-8000-000000000002_color_calibration", "a b"})
        EXPECT_TRUE(korvane::is_valid_stream_file_name(good)) << good;
}

TEST(LoadPlaylistForStream, ReadsTheListWithOrWithoutEnvelope) {
    korvane::test::scratch_dir_t dir;
    struct case_t {
        std::string content;
        std::vector<std::pair<std::string, long long>> segments;
    };
    // The list may be in an envelope, a bare array or the values of an object. A time may be a
    // number or numeric text, so "0.5" gives 45000 ticks, and unknown keys are ignored. Absolute
    // paths are accepted here, while a server's reply may not use them.
    std::vector<case_t> cases{
        {R"({"json": [{"path": "t_000.json", "time": 2}]})", {{"t_000.json", 180000}}},
        {R"([{"path": "a", "time": 1.5}, {"path": "/abs/b", "time": "0.5", "other": 1}])",
         {{"a", 135000}, {"/abs/b", 45000}}},
        {R"({"x": {"path": "a", "time": 0.00001}, "y": {"path": "b", "time": 1}})", {{"a", 1}, {"b", 90000}}},
        {R"([])", {}},
    };
    for (const auto& c : cases) {
        dir.write("s_segments/playlist.json", c.content);
        auto playlist = korvane::load_playlist_for_stream(dir.path(), "s", time_point_t(450000));
        ASSERT_EQ(playlist->size(), c.segments.size()) << c.content;
        EXPECT_EQ(playlist->offset(), time_point_t(450000));
        EXPECT_FALSE(playlist->is_complete());
        // Each segment must begin where the one before it ended, starting at the offset passed to
        // the loader.
        time_point_t start(450000);
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            auto s = playlist->get_segment(i);
            EXPECT_EQ(s.path, c.segments[i].first);
            EXPECT_EQ(s.start_time, start);
            EXPECT_EQ((s.end_time - s.start_time).count(), c.segments[i].second) << c.content;
            EXPECT_EQ(s.state, segment_info_t::missing);
            start = s.end_time;
        }
    }
    // A stream without a list file is no error and gives an empty playlist.
    EXPECT_EQ(korvane::load_playlist_for_stream(dir.path(), "other", time_point_t(0))->size(), 0u);
}

TEST(LoadPlaylistForStream, BadContentThrows) {
    korvane::test::scratch_dir_t dir;
    // Among the failures are an empty path, an array that is never closed and deeply nested
    // arrays, which are well-formed JSON but hold no segment record.
    std::vector<std::string> bad{
        R"({"json": [{"time": 2}]})",
        R"([{"path": "a"}])",
        R"([{"path": "a", "time": "soon"}])",
        R"([{"path": "a", "time": -1}])",
        R"([{"path": "", "time": 1}])",
        R"([{"path": "a", "time": 1})",
        std::string(100, '[') + std::string(100, ']'),
    };
    for (const auto& content : bad) {
        dir.write("s_segments/playlist.json", content);
        EXPECT_ANY_THROW(korvane::load_playlist_for_stream(dir.path(), "s", time_point_t(0))) << content;
    }
    // The file has to go before a folder can take its name. A folder in that place must throw and
    // not pass for an absent list, which would give an empty playlist.
    std::filesystem::remove(dir / "s_segments/playlist.json");
    std::filesystem::create_directories(dir / "s_segments/playlist.json");
    EXPECT_ANY_THROW(korvane::load_playlist_for_stream(dir.path(), "s", time_point_t(0)));
}

} // namespace
