/*
 * Follows tracking data from the JSON of a segment to the trails handed to callers. Parsed frames
 * are blended to the asked time, which gives the head of each trail, and the walk then goes back
 * over earlier frames to the start of the window, where a last entry is blended if the frames on
 * both sides have the item. Metadata is gathered while parsing, so it can be asked for only after
 * a lookup or a parse has read the item. Tests use milliseconds, while durations given as
 * time_point_t count 90 ticks per millisecond.
 */
#include "support/time_points.hpp"
#include "videotools/scrubber/sensors/sensor_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../data_segments.hpp"
#include "support/memory_segment_provider.hpp"

namespace {

using korvane::sensor_reader_t;
using korvane::test::generated_stream;
using korvane::test::memory_segment_provider_t;
using framedata_t = korvane::schemas::sensor_item_framedata_t;

using korvane::test::ms;

// Speed and fatigue stay unset unless given, because blending treats a missing value differently
// on the left and on the right.
framedata_t item(float x, float y, std::optional<float> speed = std::nullopt,
                 std::optional<int> fatigue = std::nullopt) {
    framedata_t data;
    data.position = {x, y, 0.0f};
    data.speed = speed;
    data.fatigue_index = fatigue;
    return data;
}

// Items carry their own timestamp besides the frame's, and both have to agree, since a frame kept
// without blending hands out the items' stamps unchanged.
sensor_reader_t::frame_t frame(long long milliseconds, sensor_reader_t::items_t items) {
    for (auto& entry : items)
        entry.second.timestamp = ms(milliseconds);
    return {std::move(items), ms(milliseconds)};
}

TEST(TrackingInterpolation, BlendsItemsPresentInBothFrames) {
    // "far" lies at a distance of about 1063 from the origin although neither coordinate reaches
    // 1000, so the limit applies to the distance. "gone" is missing on the right. That leaves "a",
    // "l_speed" and "r_speed".
    const auto left = frame(1000, {{"a", item(0, 10, 2.0f, 3)},
                                   {"far", item(800, 700, 1.0f)},
                                   {"gone", item(1, 1)},
                                   {"l_speed", item(0, 0, 5.0f)},
                                   {"r_speed", item(0, 0)}});
    const auto right = frame(2000, {{"a", item(10, 20, 4.0f, 4)},
                                    {"far", item(800, 700, 1.0f)},
                                    {"l_speed", item(2, 0)},
                                    {"r_speed", item(2, 0, 5.0f)}});
    const auto mid = korvane::interpolate(left, right, ms(1500));
    ASSERT_TRUE(mid);
    // Only items within 1000 units of the origin and present in both frames.
    ASSERT_EQ(mid->size(), 3u);
    const auto& a = mid->at("a");
    EXPECT_FLOAT_EQ(a.position.x, 5.0f);
    EXPECT_FLOAT_EQ(a.position.y, 15.0f);
    // Halfway between 2 and 4. The same fraction of 0.5 turns x from 0 and 10 into 5.
    EXPECT_FLOAT_EQ(*a.speed, 3.0f);
    EXPECT_EQ(*a.fatigue_index, 3); // 3.5 truncated
    EXPECT_EQ(*a.timestamp, ms(1500));
    // A speed known only on the left is kept as it is; one known only on the right is not taken
    // over, though the position is blended in both cases.
    EXPECT_EQ(mid->at("l_speed").speed, std::optional<float>(5.0f));
    EXPECT_FALSE(mid->at("r_speed").speed);
    EXPECT_FLOAT_EQ(mid->at("r_speed").position.x, 1.0f);

    // Times outside the two frames are not extrapolated, not even by one millisecond.
    for (long long t : {999, 2001})
        EXPECT_FALSE(korvane::interpolate(left, right, ms(t))) << t;

    // Without a next frame every item is kept as it is, however far out.
    const auto alone = korvane::interpolate(left, std::nullopt, ms(5000));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->size(), 5u);
    // The entry keeps the frame's time of 1000 ms and is not moved to the asked 5000 ms.
    EXPECT_EQ(*alone->at("far").timestamp, ms(1000));
}

// With no time between the frames there is no fraction to blend by, so x and speed come from the
// left frame, 1 and 3, and not from the right one, 5 and 7.
TEST(TrackingInterpolation, EqualTimesGiveTheEarlierFrame) {
    const auto left = frame(1000, {{"a", item(1, 2, 3.0f)}});
    const auto right = frame(1000, {{"a", item(5, 6, 7.0f)}});
    const auto same = korvane::interpolate(left, right, ms(1000));
    ASSERT_TRUE(same);
    EXPECT_FLOAT_EQ(same->at("a").position.x, 1.0f);
    EXPECT_FLOAT_EQ(*same->at("a").speed, 3.0f);
}

// Hands JSON straight to the parser, so the playlist stays without segments. It is declared before
// the reader because the reader is built from its provider.
struct TrackingParser : testing::Test {
    memory_segment_provider_t playlist{"tracking"};
    sensor_reader_t reader{playlist.provider(), std::nullopt};

    // The default segment spans 2000 to 4000 ms; tests choose frame times inside or outside it on
    // purpose.
    std::vector<sensor_reader_t::frame_t> parse(const std::string& json, long long start = 2000,
                                                long long end = 4000) {
        const std::vector<char> bytes(json.begin(), json.end());
        return reader.parse_segment(bytes, {0, ms(start), ms(end), false, false, true});
    }
};

// The key joins id and team, so "7" in team 1 becomes "7-1", while the number 5 without a team
// becomes "5". Field names are accepted as "Timestamp" and "timestamp", and likewise for the
// items.
TEST_F(TrackingParser, ParserKeepsFirstItemOfAnIdAndFirstMetadata) {
    const auto frames = parse(R"([
        {"Timestamp": 2000, "Items": [{"id": "7", "teamnr": 1, "name": "first", "x": 1, "y": 2},
                                      {"id": "7", "teamnr": 1, "name": "second", "x": 9, "y": 9}]},
        {"timestamp": 2100, "items": [{"id": "7", "teamnr": 1, "name": "renamed", "x": 3, "y": 4},
                                      {"id": 5, "is_ball": true, "x": 0, "y": 0}]}
    ] trailing text is never read)");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].items.size(), 1u);
    // The second entry with the same key, at x = 9, is dropped within the frame.
    EXPECT_FLOAT_EQ(frames[0].items.at("7-1").position.x, 1.0f);
    EXPECT_EQ(*frames[1].items.at("7-1").timestamp, ms(2100));
    const auto metadata = reader.metadata();
    ASSERT_EQ(metadata.size(), 2u);
    // Metadata is kept across frames, and neither "second" nor "renamed" replaces what was stored
    // first.
    EXPECT_EQ(metadata.at("7-1").name, std::optional<std::string>("first"));
    EXPECT_TRUE(reader.metadata("5")->is_ball);
    EXPECT_FALSE(reader.metadata("6"));
}

// Only the lower bound is enforced: 1000 ms is raised to the segment's start at 2000, while 5000
// ms stays although the segment ends at 4000.
TEST_F(TrackingParser, FrameBeforeItsSegmentMovesToTheSegmentStart) {
    const auto frames = parse(R"([{"Timestamp": 1000, "Items": []}, {"Timestamp": 5000, "Items": []}])");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].timestamp, ms(2000));
    EXPECT_EQ(frames[1].timestamp, ms(5000));
}

TEST_F(TrackingParser, ParserRefusesBadSegments) {
    // In turn: an id that is not a whole number, a frame without a time, a time far beyond the
    // integer range, one that fits 64 bits but not after conversion to 90 ticks per millisecond,
    // JSON that breaks off, and a document that is not an array.
    for (const std::string bad : {R"([{"Timestamp": 1000, "Items": [{"id": 1.5, "x": 0, "y": 0}]}])",
                                  R"([{"Items": []}])", R"([{"Timestamp": 1e300, "Items": []}])",
                                  R"([{"Timestamp": 9223372036854775807, "Items": []}])", "[{", "7"})
        EXPECT_ANY_THROW(parse(bad)) << bad;
}

// Player 1 of the generator: at x = -10 + s and y = 3 - s / 2 at s seconds of stream time.
constexpr const char* player = "1-2";

// At 10 s the item is at x = 0 and y = -2. The tolerance leaves room for blending in single
// precision.
void expect_player_at(const framedata_t& data, double seconds) {
    EXPECT_NEAR(data.position.x, -10.0 + seconds, 1e-3) << seconds;
    EXPECT_NEAR(data.position.y, 3.0 - seconds / 2, 1e-3) << seconds;
}

// Converts ticks to milliseconds, for example 450000 / 90 = 5000, so that expected times can be
// written as in the JSON.
std::vector<long long> trail_times(const korvane::schemas::sensor_trail_t& trail) {
    std::vector<long long> times;
    for (const auto& data : trail)
        times.push_back(data.timestamp->count() / 90);
    return times;
}

TEST(SensorReader, TrailsReachBackOverRecordedFrames) {
    auto playlist = generated_stream("tracking");
    sensor_reader_t reader(playlist.provider(), std::nullopt);

    // A duration of zero gives the head alone, with no entry for the start of the window.
    const auto still = reader.get_trails(ms(10000), time_point_t(0), false);
    ASSERT_TRUE(still);
    ASSERT_EQ(still->size(), 4u);
    for (const auto& [id, trail] : *still)
        EXPECT_EQ(trail_times(trail), std::vector<long long>{10000}) << id;

    const auto trails = reader.get_trails(ms(10000), time_point_t(450000), false);
    ASSERT_TRUE(trails);
    // The generator has a frame every 100 ms. The window of 5 s ends exactly on one, and 5000 must
    // appear once, not both as a frame and as the blended end.
    std::vector<long long> expected{10000};
    for (long long t = 9900; t > 5000; t -= 100)
        expected.push_back(t);
    expected.push_back(5000);
    const auto& trail = trails->at(player);
    EXPECT_EQ(trail_times(trail), expected);
    expect_player_at(trail.front(), 10.0);
    expect_player_at(trail[1], 9.9);
    expect_player_at(trail.back(), 5.0);
    EXPECT_EQ(trail_times(trails->at("0")), expected);

    // The window would begin at -3000 ms, before the recording. The trail stops at the first frame
    // instead, which gives 21 entries from 2000 down to 0.
    const auto early = reader.get_trails(ms(2000), time_point_t(450000), false);
    ASSERT_TRUE(early);
    const auto& first = early->at(player);
    EXPECT_EQ(trail_times(first).back(), 0);
    EXPECT_EQ(first.size(), 21u);
    expect_player_at(first.back(), 0.0);

    EXPECT_EQ(reader.metadata(player)->name, std::optional<std::string>("Player 1"));
    EXPECT_FALSE(reader.is_buffering(ms(10000)));
}

// Lookups hand out the same entries of a segment, not copies, and a trail keeps what it reaches
// into after the reader has moved on and is gone.
TEST(SensorReader, TrailsShareTheirEntriesAndOutliveTheReader) {
    auto playlist = generated_stream("tracking");
    // Declared outside the block so that the trails are still held when the reader is destroyed.
    std::optional<sensor_reader_t::item_trails_t> early;
    {
        sensor_reader_t reader(playlist.provider(), std::nullopt);
        early = reader.get_trails(ms(10000), time_point_t(450000), false);
        const auto later = reader.get_trails(ms(10100), time_point_t(450000), false);
        ASSERT_TRUE(early && later);
        // 9900 ms is entry 1 of the first and entry 2 of the second.
        EXPECT_EQ(&early->at(player)[1], &later->at(player)[2]);
        // Takes the reader far ahead, so that the window no longer touches the frames the early
        // trails refer to.
        ASSERT_TRUE(reader.get_trails(ms(19000), time_point_t(450000), false));
    }
    const auto& trail = early->at(player);
    // One entry every 100 ms from 10000 to 5000, both ends included, makes 51, so 50 is the last
    // valid index.
    ASSERT_EQ(trail.size(), 51u);
    EXPECT_EQ(trail_times(trail).front(), 10000);
    EXPECT_EQ(trail_times(trail).back(), 5000);
    expect_player_at(trail[1], 9.9);
    expect_player_at(trail[50], 5.0);
    EXPECT_THROW((void)trail[51], std::runtime_error);
}

// The window runs from 3000 to 5000 ms, but the last frame is at 1900. No entry is made up for
// 3000 ms, as there is no later frame to blend with.
TEST(SensorReader, TrailOfTheHeadAloneWhenTheRecordingStopsShortOfIt) {
    memory_segment_provider_t playlist("tracking");
    playlist.add(ms(2000), R"([{"Timestamp": 0, "Items": [{"id": 1, "x": 0, "y": 0}]},
                               {"Timestamp": 1900, "Items": [{"id": 1, "x": 1, "y": 0}]}])");
    // Empty segments are valid and cover 2000 to 10000 ms, so the asked time still lies within the
    // recording.
    for (int i = 0; i < 4; ++i)
        playlist.add(ms(2000), "[]");
    sensor_reader_t reader(playlist.provider(), std::nullopt);
    const auto trails = reader.get_trails(ms(5000), time_point_t(180000), false);
    ASSERT_TRUE(trails);
    const auto& trail = trails->at("1");
    // The head is stamped with the asked time, though its position comes from the frame at 1900
    // ms.
    EXPECT_EQ(trail_times(trail), std::vector<long long>{5000});
    EXPECT_FLOAT_EQ(trail[0].position.x, 1.0f);
}

// Items come and go between frames: each trail holds only the frames its item is in, and only
// items in the frame at the asked time have a trail.
TEST(SensorReader, TrailsFollowOnlyTheItemsOfTheHead) {
    memory_segment_provider_t playlist("tracking");
    playlist.add(ms(2000), R"([
        {"Timestamp": 0, "Items": [{"id": 2, "x": 0, "y": 0}, {"id": 4, "x": 0, "y": 0}]},
        {"Timestamp": 500, "Items": [{"id": 1, "name": "one", "x": 0, "y": 0}, {"id": 2, "x": 1, "y": 0},
                                     {"id": 4, "x": 0, "y": 0}]},
        {"Timestamp": 1000, "Items": [{"id": 2, "x": 2, "y": 0}, {"id": 3, "x": 5, "y": 0}]},
        {"Timestamp": 1500, "Items": [{"id": 0, "x": 0, "y": 0}, {"id": 1, "x": 3, "y": 0},
                                      {"id": 2, "x": 3, "y": 0}, {"id": 3, "x": 6, "y": 0}]}])");
    playlist.add(ms(2000), R"([
        {"Timestamp": 2000, "Items": [{"id": 1, "x": 4, "y": 0}, {"id": 2, "x": 4, "y": 0},
                                      {"id": 3, "x": 7, "y": 0}]}])");
    sensor_reader_t reader(playlist.provider(), std::nullopt);
    // The head lies halfway between the frames at 1500 and 2000, and the window starts at 250 ms.
    // Item 0 is missing from the frame at 2000 and item 4 from both, so neither gets a trail.
    const auto trails = reader.get_trails(ms(1750), ms(1500), false);
    ASSERT_TRUE(trails);
    std::vector<std::string> ids;
    for (const auto& [id, trail] : *trails)
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
    // Item 1 is skipped at 1000, where it is absent, and has no entry at 250 because the frame at
    // 0 does not contain it.
    EXPECT_EQ(trail_times(trails->at("1")), (std::vector<long long>{1750, 1500, 500}));
    EXPECT_EQ(trail_times(trails->at("2")), (std::vector<long long>{1750, 1500, 1000, 500, 250}));
    // Halfway between x = 0 at 0 ms and x = 1 at 500 ms.
    EXPECT_FLOAT_EQ(trails->at("2").back().position.x, 0.5f);
    EXPECT_EQ(trail_times(trails->at("3")), (std::vector<long long>{1750, 1500, 1000}));
    EXPECT_FLOAT_EQ(trails->at("3").front().position.x, 6.5f);

    // The name was given in the frame at 500 ms alone, yet it is attached to the whole trail.
    // Items come out in the order of their ids.
    const auto items = reader.with_metadata(*trails);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "1");
    EXPECT_EQ(items[0].metadata.name, std::optional<std::string>("one"));
    EXPECT_EQ(items[1].history.size(), 5u);
    EXPECT_EQ(items[2].id, "3");
}

// The refresh's lookup gives what the trails with their metadata give, also where the frame
// before the time lies segments back and the walk over the trail leaves its segment behind.
TEST(SensorReader, ItemsAreTheTrailsWithTheirMetadata) {
    // Segments two and four are empty, so at 3000 ms the frame before is at 1900 in the first
    // segment and the one after at 5500 in the third. At 7000 there is no later frame, and 50 lies
    // before the first one.
    memory_segment_provider_t sparse("tracking");
    sparse.add(ms(2000), R"([{"Timestamp": 100, "Items": [{"id": "b", "name": "bee", "x": 1, "y": 0},
                                                          {"id": "a", "x": 2, "y": 0}]},
                             {"Timestamp": 1900, "Items": [{"id": "a", "x": 3, "y": 0},
                                                           {"id": "b", "x": 4, "y": 0}]}])");
    sparse.add(ms(2000), "[]");
    sparse.add(ms(2000), R"([{"Timestamp": 5500, "Items": [{"id": "a", "x": 5, "y": 0},
                                                           {"id": "c", "teamnr": 2, "x": 6, "y": 0}]}])");
    sparse.add(ms(2000), "[]");
    struct case_t {
        long long t;
        long long duration;
    };
    const std::vector<case_t> sparse_cases{{1000, 900},  {3000, 2900}, {3000, 0}, {5000, 4500},
                                           {7000, 6000}, {7000, 100},  {50, 0}};
    // 10050 and a window start of 5060 both fall between frames, so head and end are blended; 2000
    // reaches back past the start of the recording.
    const std::vector<case_t> generated_cases{{10000, 5000}, {10050, 4990}, {2000, 5000}, {19000, 0}};
    auto generated = generated_stream("tracking");
    for (auto* playlist : {&sparse, &generated}) {
        const auto& cases = playlist == &sparse ? sparse_cases : generated_cases;
        // Two separate readers keep segments or metadata loaded by one lookup from helping the
        // other.
        sensor_reader_t by_trails(playlist->provider(), std::nullopt);
        sensor_reader_t by_items(playlist->provider(), std::nullopt);
        for (const auto& c : cases) {
            const auto trails = by_trails.get_trails(ms(c.t), ms(c.duration), false);
            const auto items = by_items.get_items(ms(c.t), ms(c.duration), false);
            // Both lookups must also agree on when there is no answer at all.
            ASSERT_EQ(items.has_value(), trails.has_value()) << c.t;
            if (!trails)
                continue;
            const auto expected = by_trails.with_metadata(*trails);
            ASSERT_EQ(items->size(), expected.size()) << c.t;
            // Compared by position, so the order of the items has to match too; the JSON lists "b"
            // before "a" in one frame and after it in another.
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const auto& got = (*items)[i];
                EXPECT_EQ(got.id, expected[i].id) << c.t;
                EXPECT_EQ(got.metadata.name, expected[i].metadata.name) << c.t;
                EXPECT_EQ(got.metadata.teamnr, expected[i].metadata.teamnr) << c.t;
                EXPECT_EQ(trail_times(got.history), trail_times(expected[i].history)) << c.t << " " << got.id;
                auto want = expected[i].history.begin();
                for (const auto& data : got.history)
                    EXPECT_EQ(data.position, (want++)->position) << c.t << " " << got.id;
            }
        }
    }
}

// The frame at 1500 comes before those at 500 and 1000 in the JSON. Walking back in file order
// would break the trail's order and blend the end at 200 ms from the wrong neighbours.
TEST(SensorReader, TrailsAreNewestFirstWhenASegmentsFramesAreOutOfOrder) {
    memory_segment_provider_t playlist("tracking");
    playlist.add(ms(2000), R"([
        {"Timestamp": 0, "Items": [{"id": 1, "x": 0, "y": 0}]},
        {"Timestamp": 1500, "Items": [{"id": 1, "x": 15, "y": 0}]},
        {"Timestamp": 500, "Items": [{"id": 1, "x": 5, "y": 0}]},
        {"Timestamp": 1000, "Items": [{"id": 1, "x": 10, "y": 0}]}])");
    playlist.add(ms(2000), R"([{"Timestamp": 2000, "Items": [{"id": 1, "x": 20, "y": 0}]}])");
    sensor_reader_t reader(playlist.provider(), std::nullopt);
    const auto trails = reader.get_trails(ms(2000), ms(1800), false);
    ASSERT_TRUE(trails);
    const auto& trail = trails->at("1");
    EXPECT_EQ(trail_times(trail), (std::vector<long long>{2000, 1500, 1000, 500, 200}));
    // Index 2 is the entry for 1000 ms, whose x = 10 shows that position and time were moved
    // together.
    EXPECT_FLOAT_EQ(trail[2].position.x, 10.0f);
}

TEST(SensorReader, PlaybackTimeLessTheOffsetIsStreamTime) {
    auto playlist = generated_stream("tracking", ms(2000));
    sensor_reader_t reader(playlist.provider(), std::nullopt);
    const auto trails = reader.get_trails(ms(5050), time_point_t(0), false);
    ASSERT_TRUE(trails);
    const auto& head = trails->at(player).front();
    // 5050 less the offset of 2000 is 3050 ms, which is blended between the frames at 3000 and
    // 3100.
    EXPECT_EQ(*head.timestamp, ms(3050));
    expect_player_at(head, 3.05);
    // One millisecond before the offset the stream has not begun, so there is no result.
    EXPECT_FALSE(reader.get_trails(ms(1999), time_point_t(0), false));
}

TEST(SensorReader, UnreadableSegmentGivesNothingAndIsLoggedOnce) {
    memory_segment_provider_t playlist("tracking");
    playlist.add(ms(2000), R"([{"Timestamp": 500, "Items": [{"id": 1, "x": 0, "y": 0}]}])");
    // The text breaks off inside the items, so parsing this segment throws; the lookup turns that
    // into an empty result.
    playlist.add(ms(2000), "[{\"Timestamp\": 2500, \"Items\": [");
    sensor_reader_t reader(playlist.provider(), std::nullopt);
    // The capture spans all four lookups, as the log line may appear once over the whole run and
    // not once per call.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(reader.get_trails(ms(2600), time_point_t(450000), false)) << i;
    // Before the bad segment the trail still needs it for the right frame.
    EXPECT_FALSE(reader.get_trails(ms(600), time_point_t(0), false));
    const std::string log = testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    // Segments are numbered from 0, so the second one added is segment 1. Searching on from at + 1
    // counts repeated messages as well.
    for (auto at = log.find("segment 1 unreadable"); at != std::string::npos;
         at = log.find("segment 1 unreadable", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

} // namespace
