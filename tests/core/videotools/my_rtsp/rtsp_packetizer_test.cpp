#include "videotools/my_rtsp/rtsp_packetizer.hpp"

#include "support/rtp_packets.hpp"

#include <boost/format.hpp>

#include <gtest/gtest.h>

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

// A unit of NAL units at an RTP timestamp, its bytes in shared storage as the defragmenter makes.
rtsp_packet_t unit_at(std::uint32_t timestamp, const std::vector<bytes_t>& nal_units,
                      unsigned clock_rate = 90000) {
    rtsp_packet_t unit;
    unit.timing.rtp_timestamp = rtp_time_t(timestamp, clock_rate);
    unit.storage = std::make_shared<std::vector<std::uint8_t>>();
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& n : nal_units) {
        spans.emplace_back(unit.storage->size(), n.size());
        unit.storage->insert(unit.storage->end(), n.begin(), n.end());
    }
    for (const auto& [offset, size] : spans)
        unit.nal_units.push_back({unit.storage->data() + offset, size});
    return unit;
}

const bytes_t sdp_sps{0x67, 0x42, 0x00, 0x0A};
const bytes_t sdp_pps{0x68, 0xCE, 0x38, 0x80};
const std::vector<std::pair<std::string, std::string>> h264_sets{
    {"sprop-parameter-sets", "Z0IACg==,aM44gA=="}};

bytes_t annexb(const bytes_t& nal_unit) {
    bytes_t block{0, 0, 0, 1};
    block.insert(block.end(), nal_unit.begin(), nal_unit.end());
    return block;
}

struct recorder_t {
    std::vector<frames_t> frames;
    std::vector<std::string> alerts;
    std::vector<std::string> media;

    explicit recorder_t(std::size_t sinks) : frames(sinks) {}

    std::vector<rtsp_packetizer_t::sink_t> sinks() {
        std::vector<rtsp_packetizer_t::sink_t> result;
        for (std::size_t i = 0; i < frames.size(); ++i)
            result.push_back(
                {[this](sdp_t::medium_t m) { media.push_back(m.codec_name); },
                 [this, i](std::optional<raw_media_frame_t> f) { frames[i].push_back(std::move(f)); }});
        return result;
    }
    rtsp_packetizer_config_t
    config(std::optional<sdp_t::medium_t::kind_t> kind = sdp_t::medium_t::kind_t::video) {
        rtsp_packetizer_config_t config;
        config.max_step = pts_t(20, 1);
        config.alert = [this](const boost::format& f) { alerts.push_back(f.str()); };
        config.accepted_kind = kind;
        return config;
    }
};

std::vector<bytes_t> blocks(const raw_media_frame_t& frame) {
    return {frame.nal_units.begin(), frame.nal_units.end()};
}

TEST(RtspPacketizer, FramesReachTheSinkOneFlushLateWithPtsAndDuration) {
    recorder_t r(1);
    rtsp_packetizer_t packetizer(r.sinks(), r.config());
    packetizer.push(0, korvane::test::make_medium("H264", h264_sets));
    ASSERT_EQ(r.media, std::vector<std::string>{"H264"});
    EXPECT_TRUE(packetizer.push(0, unit_at(1000, {{0x65, 1}})));
    EXPECT_TRUE(packetizer.push(0, unit_at(4000, {{0x41, 2}})));
    EXPECT_TRUE(r.frames[0].empty());
    packetizer.push(0, unit_at(7600, {{0x41, 3}}));
    ASSERT_EQ(r.frames[0].size(), 1u);
    packetizer.push(0, unit_at(11200, {{0x41, 4}}));
    ASSERT_EQ(r.frames[0].size(), 2u);

    const auto& first = *r.frames[0][0];
    EXPECT_EQ(first.codec, raw_media_frame_t::codec_t::h264);
    EXPECT_EQ(*first.timing.pts, pts_t(0, 90000));
    EXPECT_EQ(first.timing.pts->denominator, 90000);
    EXPECT_EQ(first.duration, pts_t(3000, 90000));
    // The parameter sets of the description go in front of an IDR frame lacking them.
    EXPECT_EQ(blocks(first), (std::vector<bytes_t>{annexb(sdp_sps), annexb(sdp_pps), annexb({0x65, 1})}));
    const auto& second = *r.frames[0][1];
    EXPECT_EQ(*second.timing.pts, pts_t(3000, 90000));
    EXPECT_EQ(second.duration, pts_t(3600, 90000));
    EXPECT_EQ(blocks(second), (std::vector<bytes_t>{annexb({0x41, 2})}));
    // A unit of another stream is not this packetizer's.
    EXPECT_FALSE(packetizer.push(1, unit_at(14800, {{0x41, 5}})));
}

TEST(RtspPacketizer, DropsH264UnitsOtherThanSlicesAndParameterSets) {
    recorder_t r(1);
    rtsp_packetizer_t packetizer(r.sinks(), r.config());
    packetizer.push(0, korvane::test::make_medium("H264"));
    packetizer.push(0,
                    unit_at(0, {{0x09, 0xF0}, {0x67, 7}, {0x68, 8}, {0x06, 5, 1, 0}, {0x78, 0}, {0x65, 1}}));
    packetizer.push(0, unit_at(3000, {{0x09, 0xF0}, {0x41, 2}}));
    packetizer.push(0, unit_at(6000, {{0x41, 3}}));
    ASSERT_EQ(r.frames[0].size(), 1u);
    EXPECT_EQ(blocks(*r.frames[0][0]),
              (std::vector<bytes_t>{annexb({0x67, 7}), annexb({0x68, 8}), annexb({0x65, 1})}));
}

TEST(RtspPacketizer, WaitsForTheFirstIFrame) {
    recorder_t r(1);
    rtsp_packetizer_t packetizer(r.sinks(), r.config());
    packetizer.push(0, korvane::test::make_medium("H264", h264_sets));
    std::uint32_t t = 0;
    for (const std::uint8_t type : {0x41, 0x41, 0x65, 0x41, 0x41, 0x41}) {
        t += 3000;
        packetizer.push(0, unit_at(t, {{type, static_cast<std::uint8_t>(t / 3000)}}));
    }
    // P, P dropped; the IDR frame (third) and the P after it are delivered.
    ASSERT_EQ(r.frames[0].size(), 2u);
    EXPECT_EQ(blocks(*r.frames[0][0]),
              (std::vector<bytes_t>{annexb(sdp_sps), annexb(sdp_pps), annexb({0x65, 3})}));
    EXPECT_EQ(*r.frames[0][0]->timing.pts, pts_t(6000, 90000));
    EXPECT_EQ(blocks(*r.frames[0][1]), (std::vector<bytes_t>{annexb({0x41, 4})}));
}

TEST(RtspPacketizer, ParameterSetsOnceKeepsThemOnlyOnTheFirstFrame) {
    recorder_t r(1);
    auto config = r.config();
    config.parameter_sets_once = true;
    rtsp_packetizer_t packetizer(r.sinks(), config);
    packetizer.push(0, korvane::test::make_medium("H264", h264_sets));
    packetizer.push(0, unit_at(0, {{0x65, 1}}));
    packetizer.push(0, unit_at(3000, {{0x67, 9}, {0x68, 9}, {0x65, 2}}));
    packetizer.push(0, unit_at(6000, {{0x41, 3}}));
    packetizer.push(0, unit_at(9000, {{0x41, 4}}));
    ASSERT_EQ(r.frames[0].size(), 2u);
    EXPECT_EQ(blocks(*r.frames[0][0]),
              (std::vector<bytes_t>{annexb(sdp_sps), annexb(sdp_pps), annexb({0x65, 1})}));
    EXPECT_EQ(blocks(*r.frames[0][1]), (std::vector<bytes_t>{annexb({0x65, 2})}));
}

TEST(RtspPacketizer, RequiredParameterSetsHoldTheFirstIFrameBack) {
    recorder_t r(1);
    auto config = r.config();
    config.require_parameter_sets = true;
    rtsp_packetizer_t packetizer(r.sinks(), config);
    packetizer.push(0, korvane::test::make_medium("H264"));
    packetizer.push(0, unit_at(0, {{0x65, 1}}));
    packetizer.push(0, unit_at(3000, {{0x67, 7}, {0x68, 8}, {0x65, 2}}));
    packetizer.push(0, unit_at(6000, {{0x41, 3}}));
    packetizer.push(0, unit_at(9000, {{0x41, 4}}));
    ASSERT_EQ(r.frames[0].size(), 1u);
    EXPECT_EQ(blocks(*r.frames[0][0]).back(), annexb({0x65, 2}));
}

TEST(RtspPacketizer, LargeStepsDropUnitsUntilARestartedClockHasRunASecond) {
    recorder_t r(1);
    rtsp_packetizer_t packetizer(r.sinks(), r.config());
    packetizer.push(0, korvane::test::make_medium("H264"));
    packetizer.push(0, unit_at(9000, {{0x65, 1}}));
    packetizer.push(0, unit_at(12000, {{0x41, 2}}));
    // One tick back wraps to a step of almost 48000 s; two million ticks are 22 s.
    packetizer.push(0, unit_at(11999, {{0x41, 9}}));
    ASSERT_EQ(r.alerts.size(), 1u);
    EXPECT_TRUE(r.alerts[0].starts_with("max step 20/1(20) exceeed: 4294967295/90000(")) << r.alerts[0];
    EXPECT_NE(r.alerts[0].find("(rtp 12000/90000("), std::string::npos) << r.alerts[0];
    EXPECT_TRUE(r.alerts[0].ends_with(") dropping packet")) << r.alerts[0];
    packetizer.push(0, unit_at(15000, {{0x41, 3}}));
    EXPECT_EQ(r.alerts.size(), 1u);
    packetizer.push(0, unit_at(2'015'000, {{0x41, 4}}));
    packetizer.push(0, unit_at(2'018'000, {{0x41, 5}}));
    EXPECT_EQ(r.alerts.size(), 3u);

    // A camera whose clock restarted: after a second of its new clock the stream goes on.
    const std::uint32_t restart = 3'000'000'000u;
    for (std::uint32_t k = 0; k <= 26; ++k)
        packetizer.push(0, unit_at(restart + k * 3600, {{0x41, static_cast<std::uint8_t>(10 + k)}}));
    packetizer.push(0, unit_at(restart + 27 * 3600, {{0x41, 99}}));
    // Delivered: the IDR, then 3 (15000) and the re-anchored units 25 and 26.
    ASSERT_EQ(r.frames[0].size(), 4u);
    EXPECT_EQ(*r.frames[0][1]->timing.pts, pts_t(3000, 90000));
    EXPECT_EQ(*r.frames[0][2]->timing.pts, pts_t(6000, 90000));
    EXPECT_EQ(blocks(*r.frames[0][2]), (std::vector<bytes_t>{annexb({0x41, 3})}));
    EXPECT_EQ(r.frames[0][2]->duration, pts_t(3000, 90000));
    EXPECT_EQ(*r.frames[0][3]->timing.pts, pts_t(9000, 90000));
    EXPECT_EQ(blocks(*r.frames[0][3]), (std::vector<bytes_t>{annexb({0x41, 35})}));
    EXPECT_EQ(r.frames[0][3]->duration, pts_t(3600, 90000));
}

TEST(RtspPacketizer, TwoChannelsSplitAtEachSliceAndNeedOnePicturePerChannel) {
    recorder_t r(2);
    rtsp_packetizer_t packetizer(r.sinks(), r.config());
    packetizer.push(0, korvane::test::make_medium("H264"));
    packetizer.push(0, unit_at(0, {{0x67, 7}, {0x65, 1}, {0x68, 8}, {0x65, 2}}));
    packetizer.push(0, unit_at(3000, {{0x41, 3}, {0x41, 4}}));
    testing::internal::CaptureStderr();
    packetizer.push(0, unit_at(6000, {{0x41, 5}}));
    packetizer.push(0, unit_at(9000, {{0x41, 7}, {0x41, 8}}));
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("packetizer: reject because num_frames(1) != num_streams(2)"), std::string::npos)
        << log;
    EXPECT_EQ(r.alerts, std::vector<std::string>{"dropping incomplete frame(s)"});
    packetizer.push(0, unit_at(12000, {{0x41, 9}, {0x41, 10}}));
    ASSERT_EQ(r.frames[0].size(), 2u);
    ASSERT_EQ(r.frames[1].size(), 2u);
    EXPECT_EQ(blocks(*r.frames[0][0]), (std::vector<bytes_t>{annexb({0x67, 7}), annexb({0x65, 1})}));
    EXPECT_EQ(blocks(*r.frames[1][0]), (std::vector<bytes_t>{annexb({0x68, 8}), annexb({0x65, 2})}));
    EXPECT_EQ(blocks(*r.frames[0][1]), (std::vector<bytes_t>{annexb({0x41, 3})}));
    EXPECT_EQ(blocks(*r.frames[1][1]), (std::vector<bytes_t>{annexb({0x41, 4})}));
    EXPECT_EQ(r.frames[0][1]->duration, pts_t(3000, 90000));
}

TEST(RtspPacketizer, H265PictureFollowedBySuffixUnitsIsCompleteOnOneChannel) {
    const bytes_t idr{0x26, 0x01, 0xAA}, suffix_sei{0x50, 0x01, 0x05}, trail{0x02, 0x01, 0xBB},
        eos{0x48, 0x01};
    recorder_t r(1);
    rtsp_packetizer_t packetizer(r.sinks(), r.config());
    packetizer.push(0, korvane::test::make_medium(
                           "H265", {{"sprop-vps", "QAEM"}, {"sprop-sps", "QgEB"}, {"sprop-pps", "RAHB"}}));
    packetizer.push(0, unit_at(0, {idr, suffix_sei}));
    packetizer.push(0, unit_at(3000, {trail, suffix_sei, eos}));
    packetizer.push(0, unit_at(6000, {trail}));
    packetizer.push(0, unit_at(9000, {trail}));
    ASSERT_EQ(r.frames[0].size(), 2u);
    EXPECT_EQ(blocks(*r.frames[0][0]),
              (std::vector<bytes_t>{annexb({0x40, 0x01, 0x0C}), annexb({0x42, 0x01, 0x01}),
                                    annexb({0x44, 0x01, 0xC1}), annexb(idr), annexb(suffix_sei)}));
    EXPECT_EQ(blocks(*r.frames[0][1]),
              (std::vector<bytes_t>{annexb(trail), annexb(suffix_sei), annexb(eos)}));

    // With two channels a suffix unit after the slice opens the next channel's frame.
    recorder_t two(2);
    rtsp_packetizer_t split(two.sinks(), two.config());
    split.push(0, korvane::test::make_medium("H265"));
    split.push(0, unit_at(0, {idr, suffix_sei}));
    testing::internal::CaptureStderr();
    split.push(0, unit_at(3000, {idr, idr}));
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("packetizer: reject because incomplete"), std::string::npos) << log;
}

TEST(RtspPacketizer, AcceptsOneMediumOfItsKind) {
    struct case_t {
        std::optional<sdp_t::medium_t::kind_t> kind;
        const char* codec;
        bool accepted;
    };
    using kind_t = sdp_t::medium_t::kind_t;
    for (const auto& c : std::vector<case_t>{{kind_t::video, "MPA", false},
                                             {kind_t::video, "h265", true},
                                             {kind_t::audio, "MPA", true},
                                             {kind_t::audio, "H264", false},
                                             {std::nullopt, "MPEG4-GENERIC", true}}) {
        SCOPED_TRACE(c.codec);
        recorder_t r(1);
        rtsp_packetizer_t packetizer(r.sinks(), r.config(c.kind));
        EXPECT_EQ(packetizer.accept_codec(c.codec), c.accepted);
        packetizer.push(3, korvane::test::make_medium(c.codec));
        EXPECT_EQ(r.media.size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(packetizer.push(3, unit_at(0, {{0x41}})), c.accepted);
    }

    recorder_t r(1);
    rtsp_packetizer_t packetizer(r.sinks(), r.config());
    packetizer.push(0, korvane::test::make_medium("H264"));
    packetizer.push(1, korvane::test::make_medium("H265"));
    EXPECT_EQ(r.media, std::vector<std::string>{"H264"});
    EXPECT_FALSE(packetizer.push(1, unit_at(0, {{0x26, 1}})));
}

TEST(RtspPacketizer, AudioFramesCarryNoStartCodeAndNeverWait) {
    recorder_t r(1);
    rtsp_packetizer_t packetizer(r.sinks(), r.config(sdp_t::medium_t::kind_t::audio));
    packetizer.push(0, korvane::test::make_medium("MPA"));
    packetizer.push(0, unit_at(0, {{0xFF, 0xFB, 1}, {0xFF, 0xFB, 2}}));
    packetizer.push(0, unit_at(2160, {{0xFF, 0xFB, 3}}));
    packetizer.push(0, unit_at(4320, {{0xFF, 0xFB, 4}}));
    ASSERT_EQ(r.frames[0].size(), 1u);
    EXPECT_EQ(r.frames[0][0]->codec, raw_media_frame_t::codec_t::other);
    EXPECT_EQ(blocks(*r.frames[0][0]), (std::vector<bytes_t>{{0xFF, 0xFB, 1}, {0xFF, 0xFB, 2}}));
    EXPECT_EQ(r.frames[0][0]->duration, pts_t(2160, 90000));
}

TEST(RtspPacketizer, ShutdownEndsEachStreamOnceAndAFailingSinkDoesNotStopIt) {
    recorder_t r(2);
    auto sinks = r.sinks();
    int calls = 0;
    sinks[0].on_frame = [&](std::optional<raw_media_frame_t> frame) {
        ++calls;
        if (frame)
            throw std::runtime_error("full");
        r.frames[0].push_back(std::move(frame));
    };
    auto config = r.config();
    config.num_streams = 1;
    rtsp_packetizer_t packetizer(sinks, config);
    EXPECT_EQ(packetizer.num_channels(), 1u);
    packetizer.push(0, korvane::test::make_medium("H264"));
    testing::internal::CaptureStderr();
    for (std::uint32_t t = 0; t < 4; ++t)
        packetizer.push(0, unit_at(t * 3000, {{0x65, 1}}));
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 2);
    EXPECT_NE(log.find("error in video packetizer sink 0: full"), std::string::npos) << log;
    EXPECT_THROW(packetizer.push(0, rtsp_packet_t{}), std::runtime_error);
    packetizer.shutdown();
    packetizer.shutdown();
    ASSERT_EQ(r.frames[0].size(), 1u);
    EXPECT_FALSE(r.frames[0][0]);
    ASSERT_EQ(r.frames[1].size(), 1u);
    EXPECT_FALSE(r.frames[1][0]);
    EXPECT_TRUE(packetizer.push(0, unit_at(20000, {{0x65, 1}})));
    EXPECT_EQ(r.frames[0].size(), 1u);
}

} // namespace
} // namespace my_rtsp
