#include "videotools/my_rtsp/rtsp_consumer.hpp"

#include "support/rtp_packets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace my_rtsp {
namespace {

using bytes_t = std::vector<std::uint8_t>;
using frames_t = std::vector<std::optional<raw_media_frame_t>>;
using merge_mode_t = rtsp_packet_merger_t::merge_mode_t;
using namespace std::chrono_literals;

system_time_t at_seconds(std::int64_t seconds) {
    return system_time_t(std::chrono::seconds(seconds));
}

// One group of one packet carrying the NAL units (aggregated when more than one), arriving at
// `wall_time`.
std::shared_ptr<const std::vector<rtp_packet_t>> batch(std::uint16_t sequence, std::uint32_t timestamp,
                                                       std::vector<bytes_t> nal_units,
                                                       system_time_t wall_time,
                                                       std::optional<std::uint64_t> ntp = std::nullopt) {
    bytes_t payload;
    if (nal_units.size() == 1) {
        payload = nal_units[0];
    } else {
        payload.push_back(0x78);
        for (const auto& n : nal_units) {
            payload.push_back(static_cast<std::uint8_t>(n.size() >> 8));
            payload.push_back(static_cast<std::uint8_t>(n.size()));
            payload.insert(payload.end(), n.begin(), n.end());
        }
    }
    auto packet = korvane::test::make_rtp_packet(sequence, timestamp, payload);
    packet.wall_time = wall_time;
    packet.ntp_timestamp = ntp;
    return std::make_shared<const std::vector<rtp_packet_t>>(std::vector<rtp_packet_t>{std::move(packet)});
}

struct sinks_t {
    std::vector<frames_t> frames;
    explicit sinks_t(std::size_t n) : frames(n) {}
    std::vector<rtsp_consumer_t::sink_t> make() {
        std::vector<rtsp_consumer_t::sink_t> sinks;
        for (std::size_t i = 0; i < frames.size(); ++i)
            sinks.push_back(
                {{}, [this, i](std::optional<raw_media_frame_t> f) { frames[i].push_back(std::move(f)); }});
        return sinks;
    }
};

rtsp_packetizer_config_t video_config() {
    rtsp_packetizer_config_t config;
    config.max_step = pts_t(20, 1);
    config.accepted_kind = sdp_t::medium_t::kind_t::video;
    return config;
}

TEST(RtspConsumer, BuildsPacketizersTrackersAndHeadsPerConfiguration) {
    struct case_t {
        std::size_t streams;
        std::size_t sinks;
        std::optional<merge_mode_t> mode;
        std::size_t packetizers;
        std::size_t trackers;
        bool merger;
    };
    for (const auto& c : std::vector<case_t>{{1, 3, std::nullopt, 1, 1, false},
                                             {1, 1, merge_mode_t::rtp_timestamp, 1, 1, false},
                                             {3, 3, std::nullopt, 3, 3, false},
                                             {2, 2, merge_mode_t::sei_frame_counter, 2, 1, true},
                                             {0, 0, std::nullopt, 0, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << c.streams << " streams, " << c.sinks << " sinks");
        sinks_t sinks(c.sinks);
        rtsp_consumer_t consumer(c.streams, sinks.make(), video_config(), {}, {true, c.mode, 10});
        EXPECT_EQ(consumer.num_packetizers(), c.packetizers);
        EXPECT_EQ(consumer.num_time_trackers(), c.trackers);
        EXPECT_EQ(consumer.has_merger(), c.merger);
        EXPECT_EQ(consumer.stream_heads(), std::vector<std::optional<system_time_t>>(c.sinks));
        EXPECT_FALSE(consumer.earliest_stream_head());
    }
    for (const auto& [streams, sink_count] :
         std::vector<std::pair<std::size_t, std::size_t>>{{3, 2}, {0, 1}}) {
        sinks_t sinks(sink_count);
        try {
            rtsp_consumer_t consumer(streams, sinks.make(), video_config(), {}, {});
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "rtsp consumer: source and sink amount must either be the same "
                                             "or the must be a sinlge source");
        }
    }
}

TEST(RtspConsumer, OneSourceWithThreeSinksFillsEachSinksHead) {
    sinks_t sinks(3);
    std::size_t units = 0;
    rtsp_consumer_t consumer(1, sinks.make(), video_config(), {[&](const rtsp_packet_t&) { ++units; }, {}},
                             {});
    consumer.push(korvane::test::make_medium("H264"), 0);
    const auto start = at_seconds(1'800'000'000);
    for (std::uint16_t k = 0; k < 4; ++k)
        consumer.push(batch(k, 90000 + k * 3000u, {{0x65, 1}, {0x65, 2}, {0x65, 3}}, start + k * 40ms), 0);
    EXPECT_EQ(units, 4u);
    const auto heads = consumer.stream_heads();
    ASSERT_EQ(heads.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(sinks.frames[i].size(), 2u) << i;
        // Anchored at the first frame's arrival, then carried by the RTP clock.
        EXPECT_EQ(sinks.frames[i][0]->timing.ntp_time, start);
        EXPECT_EQ(sinks.frames[i][1]->timing.ntp_time, start + 33'333us);
        EXPECT_EQ(heads[i], start + 33'333us);
    }
}

TEST(RtspConsumer, EachSourceStreamHasItsOwnTrackerWithoutMerger) {
    sinks_t sinks(3);
    rtsp_consumer_t consumer(3, sinks.make(), video_config(), {}, {});
    for (std::size_t s = 0; s < 3; ++s)
        consumer.push(korvane::test::make_medium("H264"), s);
    for (std::uint16_t k = 0; k < 3; ++k) {
        for (std::size_t s = 0; s < 3; ++s)
            consumer.push(batch(k, k * 3000u, {{0x65, 1}},
                                at_seconds(1'800'000'000 + static_cast<std::int64_t>(s) * 100)),
                          s);
    }
    const auto heads = consumer.stream_heads();
    for (std::size_t s = 0; s < 3; ++s) {
        ASSERT_EQ(sinks.frames[s].size(), 1u);
        EXPECT_EQ(sinks.frames[s][0]->timing.ntp_time,
                  at_seconds(1'800'000'000 + static_cast<std::int64_t>(s) * 100));
        EXPECT_EQ(heads[s], sinks.frames[s][0]->timing.ntp_time);
    }
    EXPECT_EQ(consumer.earliest_stream_head(), heads[0]);
}

TEST(RtspConsumer, MergerSharesOneTrackerWhoseRateOnlyStreamZeroSets) {
    sinks_t sinks(2);
    rtsp_consumer_t consumer(2, sinks.make(), video_config(), {}, {false, merge_mode_t::rtp_timestamp, 10});
    consumer.push(korvane::test::make_medium("H264", {}, 90000), 0);
    consumer.push(korvane::test::make_medium("H264", {}, 1000), 1);
    const auto start = at_seconds(1'800'000'000);
    for (std::uint16_t k = 0; k < 4; ++k) {
        // Stream 1 first: a set is released when stream 0's unit completes it.
        consumer.push(batch(k, k * 9000u, {{0x65, 1}}, start + 5s), 1);
        consumer.push(batch(k, k * 9000u, {{0x65, 1}}, start), 0);
    }
    ASSERT_EQ(sinks.frames[0].size(), 2u);
    ASSERT_EQ(sinks.frames[1].size(), 2u);
    // Stream 0's frame anchored the shared tracker first.
    EXPECT_EQ(sinks.frames[1][0]->timing.ntp_time, start);
    // 9000 ticks at stream 0's 90 kHz, though stream 1 says 1 kHz.
    EXPECT_EQ(*sinks.frames[1][1]->timing.ntp_time - *sinks.frames[1][0]->timing.ntp_time, 100ms);
}

TEST(RtspConsumer, AnchorsOnTheSenderTimeWhenPreferredAndPresent) {
    const auto wall = at_seconds(1'800'000'000);
    const auto sender = at_seconds(1'799'999'990) + 250ms;
    struct case_t {
        bool prefer;
        bool with_ntp;
        system_time_t anchor;
    };
    for (const auto& c :
         std::vector<case_t>{{true, true, sender}, {true, false, wall}, {false, true, wall}}) {
        SCOPED_TRACE(::testing::Message() << c.prefer << c.with_ntp);
        sinks_t sinks(1);
        rtsp_consumer_t consumer(1, sinks.make(), video_config(), {}, {c.prefer, std::nullopt, 10});
        consumer.push(korvane::test::make_medium("H264"), 0);
        for (std::uint16_t k = 0; k < 3; ++k) {
            const auto ntp = c.with_ntp ? std::optional(system_time_to_ntp(sender + k * 40ms)) : std::nullopt;
            consumer.push(batch(k, 500 + k * 3600u, {{0x65, 1}}, wall + k * 40ms, ntp), 0);
        }
        ASSERT_EQ(sinks.frames[0].size(), 1u);
        EXPECT_EQ(sinks.frames[0][0]->timing.ntp_time, c.anchor);
        EXPECT_EQ(consumer.stream_heads()[0], c.anchor);
    }
}

TEST(RtspConsumer, CallbacksSeeTheMediaItsPacketizersAcceptOnly) {
    struct case_t {
        const char* name;
        std::vector<const char*> pushed;
        std::vector<std::string> seen;
    };
    const std::vector<case_t> cases = {
        {"the first video medium", {"H265", "H264"}, {"H265"}},
        {"one medium", {"H264"}, {"H264"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sinks_t sinks(1);
        std::vector<std::string> seen;
        rtsp_consumer_t::callbacks_t callbacks;
        callbacks.on_medium = [&](const sdp_t::medium_t& medium) { seen.push_back(medium.codec_name); };
        rtsp_consumer_t consumer(1, sinks.make(), video_config(), callbacks, {});
        for (const auto* codec : c.pushed)
            consumer.push(korvane::test::make_medium(codec), 0);
        EXPECT_EQ(seen, c.seen);
    }
}

TEST(RtspConsumer, RefusesPacketsBeforeTheirMediumAndIgnoresEverythingAfterStop) {
    sinks_t sinks(1);
    rtsp_consumer_t consumer(1, sinks.make(), video_config(), {}, {});
    const auto packets = batch(0, 0, {{0x65, 1}}, at_seconds(1'800'000'000));
    try {
        consumer.push(packets, 0);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "packet before medium");
    }
    EXPECT_THROW(consumer.push(packets, 1), std::out_of_range);
    EXPECT_THROW(consumer.push(korvane::test::make_medium("H264", {}, 0), 0), std::runtime_error);
    EXPECT_THROW(consumer.push(packets, 0), std::runtime_error);
    // A second medium keeps the first defragmenter; the packetizer rejects it.
    consumer.push(korvane::test::make_medium("H264"), 0);
    consumer.push(korvane::test::make_medium("H265"), 0);
    for (std::uint16_t k = 0; k < 3; ++k)
        consumer.push(batch(k, k * 3000u, {{0x65, static_cast<std::uint8_t>(k)}}, at_seconds(1'800'000'000)),
                      0);
    ASSERT_EQ(sinks.frames[0].size(), 1u);
    EXPECT_EQ(sinks.frames[0][0]->codec, raw_media_frame_t::codec_t::h264);

    consumer.stop();
    consumer.stop();
    ASSERT_EQ(sinks.frames[0].size(), 2u);
    EXPECT_FALSE(sinks.frames[0][1]);
    auto fresh = std::make_unique<sinks_t>(1);
    rtsp_consumer_t stopped(1, fresh->make(), video_config(), {}, {});
    stopped.stop();
    EXPECT_NO_THROW(stopped.push(packets, 0));
    EXPECT_NO_THROW(stopped.push(korvane::test::make_medium("H264"), 0));
    for (std::uint16_t k = 0; k < 3; ++k)
        consumer.push(batch(k + 10, k * 3000u, {{0x65, 1}}, at_seconds(1'800'000'000)), 0);
    EXPECT_EQ(sinks.frames[0].size(), 2u);
    EXPECT_EQ(fresh->frames[0].size(), 1u);
}

TEST(RtspConsumer, AFrameWithoutArrivalTimeCannotAnchorAndIsLost) {
    sinks_t sinks(1);
    rtsp_consumer_t consumer(1, sinks.make(), video_config(), {}, {});
    consumer.push(korvane::test::make_medium("H264"), 0);
    testing::internal::CaptureStderr();
    for (std::uint16_t k = 0; k < 3; ++k) {
        auto packets = std::make_shared<std::vector<rtp_packet_t>>(
            std::vector<rtp_packet_t>{korvane::test::make_rtp_packet(k, k * 3000u, {0x65, 1})});
        consumer.push(packets, 0);
    }
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("error in video packetizer sink 0: optional"), std::string::npos) << log;
    EXPECT_TRUE(sinks.frames[0].empty());
    EXPECT_FALSE(consumer.stream_heads()[0]);
}

} // namespace
} // namespace my_rtsp
