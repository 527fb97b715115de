/*
 * Checks that a reader over several tracking streams answers with one slot per added stream, in
 * the order of adding. A lookup takes a playback time and a trail length; a stream without data
 * leaves its slot empty, so results can be matched by position with the list from
 * tracking_streams. The lag strategy given at construction also determines the margin for recorded
 * readers. Times count 90 ticks per millisecond, so 450000 is a trail of 5 s.
 */
#include "support/time_points.hpp"
#include "videotools/scrubber/sensors/multi_sensor_stream_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../data_segments.hpp"
#include "support/memory_segment_provider.hpp"

namespace {

using korvane::multi_sensor_stream_reader_t;
using korvane::recording_data_source_t;
using korvane::test::generated_stream;
using korvane::test::memory_segment_provider_t;

using korvane::test::ms;

TEST(MultiSensorStreamReader, WithoutStreamsAnswersNothingAndDoesNotBuffer) {
    // A lag of zero is enough here, since there is no stream to wait for.
    multi_sensor_stream_reader_t reader(korvane::lag_strategy_wait_some_t{time_point_t(0)});
    EXPECT_TRUE(reader.get(ms(1000), time_point_t(450000)).empty());
    EXPECT_FALSE(reader.is_buffering(ms(1000)));
    EXPECT_TRUE(reader.tracking_streams().empty());
}

TEST(MultiSensorStreamReader, RecordedReadersGetTheAllowedLagAsMargin) {
    using korvane::lag_strategy_t;
    // A lag of zero is a margin of zero, which differs from the nullopt of the two strategies that
    // carry no amount.
    EXPECT_EQ(multi_sensor_stream_reader_t::margin(korvane::lag_strategy_wait_some_t{time_point_t(0)}),
              std::optional<time_point_t>(time_point_t(0)));
    EXPECT_EQ(multi_sensor_stream_reader_t::margin(korvane::lag_strategy_wait_some_t{ms(300)}),
              std::optional<time_point_t>(ms(300)));
    EXPECT_FALSE(multi_sensor_stream_reader_t::margin(korvane::lag_strategy_wait_second_t{}));
    EXPECT_FALSE(multi_sensor_stream_reader_t::margin(korvane::lag_strategy_wait_all_t{}));
}

TEST(MultiSensorStreamReader, StreamsAnswerSideBySideInTheOrderAdded) {
    auto first = generated_stream("tracking");
    // This playlist has no segments; it sits in the middle so that a dropped slot would shift the
    // third stream's result.
    memory_segment_provider_t empty("empty");
    auto third = generated_stream("tracking", ms(5000));
    korvane::schemas::recording_t::tracking_stream_t record;
    record.name = "third";

    multi_sensor_stream_reader_t reader(korvane::lag_strategy_wait_some_t{time_point_t(0)});
    reader.add_hls_stream(recording_data_source_t::sensor_source_t{first.provider(), std::nullopt});
    reader.add_hls_stream(recording_data_source_t::sensor_source_t{empty.provider(), std::nullopt});
    reader.add_hls_stream(recording_data_source_t::sensor_source_t{third.provider(), record});
    // Streams added without a record show up as nullopt and keep their position.
    const auto streams = reader.tracking_streams();
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_FALSE(streams[0]);
    EXPECT_FALSE(streams[1]);
    ASSERT_TRUE(streams[2]);
    EXPECT_EQ(streams[2]->name, "third");

    const auto result = reader.get(ms(10000), time_point_t(450000));
    ASSERT_EQ(result.size(), 3u);
    ASSERT_TRUE(result[0]);
    EXPECT_FALSE(result[1]);
    ASSERT_TRUE(result[2]);
    ASSERT_EQ(result[0]->size(), 4u);
    ASSERT_EQ(result[2]->size(), 4u);
    for (const auto& item : *result[0]) {
        ASSERT_FALSE(item.history.empty()) << item.id;
        // Newest first, over the 5 s before the time.
        EXPECT_EQ(item.history.front().timestamp, ms(10000)) << item.id;
        EXPECT_EQ(item.history.back().timestamp, ms(5000)) << item.id;
    }
    const auto player =
        std::find_if(result[0]->begin(), result[0]->end(), [](const auto& item) { return item.id == "1-2"; });
    ASSERT_NE(player, result[0]->end());
    EXPECT_EQ(player->metadata.name, std::optional<std::string>("Player 1"));
    // The third stream starts 5 s later: its trail reaches back to its start.
    for (const auto& item : *result[2]) {
        EXPECT_EQ(item.history.front().timestamp, ms(5000)) << item.id;
        EXPECT_EQ(item.history.back().timestamp, ms(0)) << item.id;
    }
    // The stream without segments does not make the reader count as buffering.
    EXPECT_FALSE(reader.is_buffering(ms(10000)));
}

} // namespace
