#include "videotools/my_rtsp/rtsp_packet_merger.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace my_rtsp {
namespace {

using bytes_t = std::vector<std::uint8_t>;
using merge_mode_t = rtsp_packet_merger_t::merge_mode_t;

rtsp_packet_t merger_unit(std::optional<std::uint32_t> timestamp,
                          const std::vector<bytes_t>& nal_units = {}) {
    rtsp_packet_t unit;
    if (timestamp)
        unit.timing.rtp_timestamp = rtp_time_t(*timestamp, 90000);
    unit.storage = std::make_shared<std::vector<std::uint8_t>>();
    std::size_t total = 0;
    for (const auto& n : nal_units)
        total += n.size();
    unit.storage->reserve(total);
    for (const auto& n : nal_units) {
        const auto* start = unit.storage->data() + unit.storage->size();
        unit.storage->insert(unit.storage->end(), n.begin(), n.end());
        unit.nal_units.push_back({start, n.size()});
    }
    return unit;
}

struct released_t {
    std::vector<std::pair<std::uint32_t, std::size_t>> sets;
    rtsp_packet_merger_t::sink_t sink() {
        return [this](rtsp_packet_t unit, std::size_t stream) {
            sets.emplace_back(unit.timing.rtp_timestamp ? unit.timing.rtp_timestamp->value : 0, stream);
        };
    }
};

TEST(RtspPacketMerger, ReleasesCompleteSetsInStreamOrderAndDiscardsOlderUnits) {
    for (const auto mode : {merge_mode_t::rtp_timestamp, merge_mode_t::rtp_timestamp_alt}) {
        released_t released;
        rtsp_packet_merger_t merger(2, mode, released.sink(), 10);
        merger.push(merger_unit(100), 0);
        EXPECT_TRUE(released.sets.empty());
        merger.push(merger_unit(100), 1);
        EXPECT_EQ(released.sets, (std::vector<std::pair<std::uint32_t, std::size_t>>{{100, 0}, {100, 1}}));
        released.sets.clear();

        // Released by its last unit, stream 1 first here; the older 150 of stream 0 goes.
        merger.push(merger_unit(150), 0);
        merger.push(merger_unit(200), 1);
        merger.push(merger_unit(200), 0);
        EXPECT_EQ(released.sets, (std::vector<std::pair<std::uint32_t, std::size_t>>{{200, 0}, {200, 1}}));
        EXPECT_TRUE(merger.buffer(0).empty());
        EXPECT_TRUE(merger.buffer(1).empty());

        // Without identifier a unit is dropped.
        merger.push(merger_unit(std::nullopt), 0);
        EXPECT_TRUE(merger.buffer(0).empty());
        EXPECT_THROW(merger.push(merger_unit(1), 2), std::out_of_range);
    }
}

TEST(RtspPacketMerger, AFullRingDropsItsOldestUnitWithALogLine) {
    released_t released;
    rtsp_packet_merger_t merger(2, merge_mode_t::rtp_timestamp, released.sink(), 10);
    for (std::uint32_t t = 0; t < 10; ++t)
        merger.push(merger_unit(t), 0);
    testing::internal::CaptureStderr();
    merger.push(merger_unit(10), 0);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("dropping frame in merger"), std::string::npos) << log;
    ASSERT_EQ(merger.buffer(0).size(), 10u);
    EXPECT_EQ(merger.buffer(0).front().id, 1u);
    merger.push(merger_unit(0), 1);
    EXPECT_TRUE(released.sets.empty());
    merger.push(merger_unit(1), 1);
    EXPECT_EQ(released.sets.size(), 2u);
}

TEST(RtspPacketMerger, ReadsTheFrameCounterOfAUserDataSeiMessage) {
    struct case_t {
        const char* name;
        std::vector<bytes_t> nal_units;
        std::optional<std::size_t> id;
        bool malformed_line;
    };
    const bytes_t counter_42{0x4E, 0x01, 0x05, 0x0A, 0x00, 0x00, 0x03, 0x00, 0x2A, 0x80};
    const std::vector<case_t> cases = {
        {"counter 42 with byte 2 skipped", {counter_42}, 42, false},
        {"F bit and layer bit do not matter",
         {{0xCF, 0x01, 0x05, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}},
         0x01020405,
         false},
        {"long size coding", {{0x4E, 0x01, 0x05, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x09, 0x00, 0x07}}, 7, false},
        {"payload type FF 05 is 260",
         {{0x4E, 0x01, 0xFF, 0x05, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01}},
         std::nullopt,
         false},
        {"other payload type, then a counter",
         {{0x4E, 0x01, 0x04, 0x05, 1, 2, 3, 4, 5}, counter_42},
         42,
         false},
        {"four payload bytes", {{0x4E, 0x01, 0x05, 0x04, 0x00, 0x00, 0x00, 0x01}}, std::nullopt, true},
        {"four payload bytes, then a counter",
         {{0x4E, 0x01, 0x05, 0x04, 0x00, 0x00, 0x00, 0x01}, counter_42},
         42,
         true},
        {"cut in the payload type", {{0x4E, 0x01, 0xFF}}, std::nullopt, true},
        {"cut in the size", {{0x4E, 0x01, 0x05, 0xFF}}, std::nullopt, true},
        {"suffix sei and slices are not read",
         {{0x50, 0x01, 0x05, 0x05, 1, 2, 3, 4, 5}, {0x26, 0x01}},
         std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rtsp_packet_merger_t merger(
            2, merge_mode_t::sei_frame_counter, [](rtsp_packet_t, std::size_t) {}, 10);
        testing::internal::CaptureStderr();
        const auto id = merger.get_packet_identifier(merger_unit(5, c.nal_units));
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(log.find("merger: error processing packet: malformed packet") != std::string::npos,
                  c.malformed_line)
            << log;
    }
    // A set by frame counter, whatever the RTP timestamps.
    released_t released;
    rtsp_packet_merger_t merger(2, merge_mode_t::sei_frame_counter, released.sink(), 10);
    merger.push(merger_unit(1000, {counter_42}), 1);
    merger.push(merger_unit(7, {counter_42}), 0);
    EXPECT_EQ(released.sets, (std::vector<std::pair<std::uint32_t, std::size_t>>{{7, 0}, {1000, 1}}));
}

} // namespace
} // namespace my_rtsp
