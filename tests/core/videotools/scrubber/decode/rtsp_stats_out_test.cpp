// The live streams' statistics files: the header and one line per NAL unit, the lost-frame
// estimate over RTP and arrival-time gaps, failing files, and a real H.265 stream through a
// consumer read back with python3's csv module.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/rtp_capture.hpp"
#include "support/rtp_packets.hpp"
#include "support/scratch_dir.hpp"
#include "videotools/my_rtsp/rtp_header.hpp"
#include "videotools/my_rtsp/rtsp_consumer.hpp"
#include "videotools/scrubber/decode/rtsp_stats_out.hpp"

namespace my_rtsp {
namespace {

using namespace std::chrono_literals;

// Eight columns. The tests count them from 0, so nalu_type is column 4 and total_frames_lost is
// column 6.
const char* header_line = "#wall_time,rtsp_time_usec,rtp_timestamp,rtp_timestamp_frequency,nalu_type,"
                          "total_packets_lost,total_frames_lost,marker";
// A whole second, so that an offset shows as the last digits of a logged time: arrival + 41ms is
// 1700000000041000 in microseconds.
const system_time_t arrival{std::chrono::seconds(1'700'000'000)};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The column of a data line, counted from 0.
std::string column(const std::string& line, std::size_t index) {
    std::istringstream in(line);
    std::string field;
    for (std::size_t k = 0; k <= index; ++k)
        std::getline(in, field, ',');
    return field;
}

// A unit of one NAL unit per header byte given (an absent byte: an empty unit).
rtsp_packet_t unit(std::optional<std::uint32_t> rtp, std::optional<system_time_t> wall,
                   std::vector<std::optional<std::uint8_t>> headers = {0x65}) {
    rtsp_packet_t packet;
    // The times are set only when given, so a test can build a unit that log must refuse.
    if (rtp)
        packet.timing.rtp_timestamp = rtp_time_t(*rtp, 90000);
    packet.timing.wall_time = wall;
    packet.storage = std::make_shared<std::vector<std::uint8_t>>();
    // Storage is filled completely before any pointer into it is taken: push_back may move the
    // bytes, which would leave earlier NAL units pointing at freed memory.
    for (const auto& header : headers) {
        if (header)
            packet.storage->push_back(*header);
    }
    std::size_t offset = 0;
    for (const auto& header : headers) {
        // An absent header gets size 0 and does not move the offset. For {0x67, 0x68, 0x65} the
        // units sit at offsets 0, 1 and 2, one byte each.
        packet.nal_units.push_back({packet.storage->data() + offset, header ? 1u : 0u});
        offset += header ? 1 : 0;
    }
    return packet;
}

TEST(RtspStatsOut, WritesTheHeaderAndOneLinePerNalUnit) {
    korvane::test::scratch_dir_t dir;
    {
        rtsp_stats_out_t out(dir / "stats.csv");
        // As H.264 the low five bits are the type: 0x67 gives 7, 0x68 gives 8 and 0x65 gives 5.
        // The packet's times, loss count and marker repeat on its three lines.
        auto first = unit(3600, arrival + 1500us, {0x67, 0x68, 0x65});
        // This time lies 250 us before the whole second, so its column reads 1699999999999750. The
        // next unit has none and logs 0.
        first.timing.ntp_time = arrival - 250us;
        first.total_packets_lost = 7;
        first.marker_bit = true;
        out.log(first);
        // 3600 ticks after the first, which is 40 ms and no loss. The empty NAL unit still takes a
        // line, with - for its type.
        out.log(unit(7200, arrival + 41ms, {std::nullopt}));
        rtsp_packet_t none = unit(10800, arrival + 80ms, {});
        out.log(none);
    }
    const auto lines = lines_of(dir.read("stats.csv"));
    const std::vector<std::string> expected = {
        header_line,
        "1700000000001500,1699999999999750,3600,90000,7,7,0,1",
        "1700000000001500,1699999999999750,3600,90000,8,7,0,1",
        "1700000000001500,1699999999999750,3600,90000,5,7,0,1",
        "1700000000041000,0,7200,90000,-,0,0,0",
    };
    EXPECT_EQ(lines, expected);
}

TEST(RtspStatsOut, EstimatesLostFramesFromRtpGapsAndAfterAResetFromArrivalGaps) {
    struct step_t {
        std::optional<std::uint32_t> rtp;
        std::chrono::milliseconds wall;
        bool reset_before = false;
    };
    struct case_t {
        const char* name;
        // In seconds: with 1.0, a step of 450000 ticks at 90 kHz, which is 5 s, is too large to
        // count.
        std::optional<float> max_gap;
        std::vector<step_t> steps;
        // total_frames_lost after each unit
        std::vector<std::uint64_t> lost;
    };
    // The frame period is 40 ms, or 3600 ticks, even before a gap was seen. 18000 - 3600 = 14400
    // ticks make four periods, while 5400 ticks count as no loss. The wrap runs from 2^32 - 1296
    // to 2000, only 3296 ticks. The refused jump to 450000 leaves 0 as the reference, so 14400
    // again gives four. After a reset the RTP step is ignored, and 200 - 40 = 160 ms of arrival
    // time gives four.
    const std::vector<case_t> cases = {
        {"0.16 s at 90 kHz is four frames",
         std::nullopt,
         {{0, 0ms}, {3600, 40ms}, {18000, 200ms}},
         {0, 0, 4}},
        {"one and a half periods are not loss",
         std::nullopt,
         {{0, 0ms}, {5400, 60ms}, {10800, 120ms}},
         {0, 0, 0}},
        {"the wrap is a short step", std::nullopt, {{0xFFFFFFFFu - 1295, 0ms}, {2000, 40ms}}, {0, 0}},
        {"a jump of at least the maximum gap keeps the older reference",
         1.0f,
         {{0, 0ms}, {450000, 40ms}, {14400, 80ms}},
         {0, 0, 4}},
        {"below the maximum gap it counts", 1.0f, {{0, 0ms}, {14400, 40ms}}, {0, 4}},
        {"after a reset the arrival gap counts",
         std::nullopt,
         {{0, 0ms}, {3600, 40ms}, {900000, 200ms, true}},
         {0, 0, 4}},
        {"a short arrival gap after a reset is no loss",
         std::nullopt,
         {{0, 0ms}, {900000, 50ms, true}, {903600, 90ms}},
         {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvane::test::scratch_dir_t dir;
        rtsp_stats_out_t out(dir / "stats.csv", c.max_gap);
        const auto callbacks = out.callbacks();
        for (const auto& step : c.steps) {
            if (step.reset_before)
                callbacks.on_reset();
            callbacks.on_packet(unit(step.rtp, arrival + step.wall));
        }
        // The writer is still open here, so a logged line has to reach the file without waiting
        // for its destruction.
        const auto lines = lines_of(dir.read("stats.csv"));
        ASSERT_EQ(lines.size(), c.steps.size() + 1);
        for (std::size_t k = 0; k < c.lost.size(); ++k)
            EXPECT_EQ(column(lines[k + 1], 6), std::to_string(c.lost[k])) << k;
    }
}

TEST(RtspStatsOut, UnitsWithoutTimesFailBeforeAnyLine) {
    korvane::test::scratch_dir_t dir;
    rtsp_stats_out_t out(dir / "stats.csv");
    struct case_t {
        std::optional<std::uint32_t> rtp;
        std::optional<system_time_t> wall;
        const char* error;
    };
    // With both times absent the RTP time is the one reported, so it is checked first.
    for (const auto& c : {case_t{std::nullopt, std::nullopt, "logging requires rtp time"},
                          case_t{std::nullopt, arrival, "logging requires rtp time"},
                          case_t{3600, std::nullopt, "logging requires wall time"}}) {
        try {
            // Two NAL units, so that a check made only after the first line would leave that line
            // in the file.
            out.log(unit(c.rtp, c.wall, {0x65, 0x65}));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    EXPECT_EQ(lines_of(dir.read("stats.csv")), std::vector<std::string>{header_line});
}

TEST(RtspStatsOut, AFileThatCannotBeOpenedLogsOnceAndTakesNoLines) {
    korvane::test::scratch_dir_t dir;
    const auto path = dir / "missing" / "stats.csv";
    testing::internal::CaptureStderr();
    {
        rtsp_stats_out_t out(path);
        EXPECT_FALSE(out.is_open());
        // On a closed file log is a silent no-op: it neither throws nor adds to the one line on
        // stderr.
        out.log(unit(0, arrival));
        out.log(unit(3600, arrival + 40ms));
    }
    const auto log = testing::internal::GetCapturedStderr();
    const std::string expected = "failed opening stats output '\"" + path.string() + "\"'";
    EXPECT_EQ(lines_of(log).size(), 1u) << log;
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RtspStatsOut, AFailedWriteLogsAndClosesTheFile) {
    // On Linux this device opens normally and refuses writes with a full-disk error, so the
    // failure comes after a successful open.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Capture begins before the constructor, because the header may already be the write that
    // fails.
    testing::internal::CaptureStderr();
    rtsp_stats_out_t out("/dev/full");
    out.log(unit(0, arrival));
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("failed writing to stats output '\"/dev/full\"'"), std::string::npos) << log;
    EXPECT_FALSE(out.is_open());
}

TEST(RtspStatsOut, NaluTypesFollowTheCodecOfTheAcceptedMedium) {
    struct case_t {
        const char* codec;
        std::uint8_t header;
        const char* type;
    };
    // 0x26 is an H.265 IDR slice (type 19) whose low five bits read 6 as H.264.
    for (const auto& c : {case_t{"H264", 0x65, "5"}, case_t{"H265", 0x26, "19"}, case_t{"H265", 0x40, "32"},
                          case_t{"MPEG4-GENERIC", 0x26, "6"}}) {
        SCOPED_TRACE(c.codec);
        korvane::test::scratch_dir_t dir;
        rtsp_stats_out_t out(dir / "stats.csv");
        // The codec is told through a temporary set of callbacks and used by a later log on out,
        // so the choice outlives that set. (0x26 >> 1) & 0x3F is 19 and 0x40 >> 1 is 32. The codec
        // that is neither is read as H.264, where 0x26 & 0x1F is 6.
        out.callbacks().on_medium(korvane::test::make_medium(c.codec));
        out.log(unit(0, arrival, {c.header}));
        EXPECT_EQ(column(lines_of(dir.read("stats.csv")).at(1), 4), c.type);
    }
}

// The NAL units an H.265 sender sent: single units, the units of aggregates, fragmented units
// once (at their first fragment).
std::size_t h265_units_sent(const korvane::test::rtp_capture_t& capture) {
    std::size_t units = 0;
    for (const auto& datagram : capture.rtp) {
        const auto header = rtp_header_t::from_binary({datagram.data(), datagram.size()});
        const std::size_t at = header.payload_offset();
        const unsigned type = (datagram.at(at) >> 1) & 0x3F;
        // Type 49 is a fragment: after the two-byte header comes a byte whose top bit marks the
        // first fragment, so only that one counts.
        if (type == 49) {
            units += (datagram.at(at + 2) & 0x80) ? 1 : 0;
        } else if (type == 48) {
            // Type 48 is an aggregate: after its two-byte header, each unit follows a 16-bit
            // big-endian size. Bytes 0x00 0x17 mean 23, so the next size is 25 bytes on.
            for (std::size_t i = at + 2; i + 2 <= datagram.size();) {
                const std::size_t size = static_cast<std::size_t>(datagram[i] << 8 | datagram[i + 1]);
                ++units;
                i += 2 + size;
            }
        } else {
            ++units;
        }
    }
    return units;
}

// A real H.265 stream: one line per NAL unit the consumer reassembled, in a file csv reads.
TEST(RtspStatsOut, AConsumerOfAnFfmpegH265StreamWritesACsvFileOfEveryNalUnit) {
    korvane::test::scratch_dir_t dir;
    const auto source = (dir / "source.mkv").string();
    // One second at 25 frames a second, with a key frame interval of 25 and no B-frames: a key
    // frame and then pictures that refer back.
    korvane::test::shell_output(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc2=size=160x120:rate=25:duration=1 -pix_fmt yuv420p -g 25 -bf 0 -c:v libx265 "
        "-x265-params log-level=error '" +
        source + "'");
    const auto sdp_file = (dir / "stream.sdp").string();
    // Packets of 600 bytes make larger NAL units travel in fragments, so the consumer has to
    // reassemble them.
    const auto capture = korvane::test::capture_rtp(dir / "stream.cap",
                                                    "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                                                        source + "' -c copy -f rtp -sdp_file '" + sdp_file +
                                                        "' 'rtp://127.0.0.1:{rtp_port}?pkt_size=600'");
    // The description of the one stream: its media section, from the first "m=" line on.
    const auto description = dir.read("stream.sdp");
    const sdp_t::medium_t medium(0, description.substr(description.find("m=")));

    const auto stats = dir / "video stats.csv";
    {
        rtsp_stats_out_t out(stats);
        const auto callbacks = out.callbacks();
        rtsp_packetizer_config_t config;
        config.max_step = pts_t(20, 1);
        config.accepted_kind = sdp_t::medium_t::kind_t::video;
        rtsp_consumer_t consumer(1, {{{}, [](std::optional<raw_media_frame_t>) {}}}, config, callbacks,
                                 {true, std::nullopt, 10});
        // The medium goes in before the packets, so that the types are already read as H.265 when
        // the first one is logged.
        consumer.push(medium, 0);
        const auto now =
            std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        for (const auto& group : korvane::test::group_by_timestamp(capture.rtp, now))
            consumer.push(group, 0);
        // Stopped inside the block: consumer and writer are then destroyed, in that order, before
        // the file is read.
        consumer.stop();
    }
    const auto nal_units = h265_units_sent(capture);
    ASSERT_GE(nal_units, 25u);

    // Rows as csv reads them: eight columns each, H.265 types (a key frame first, then trailing
    // pictures; the parameter sets travel in the description).
    const auto script = dir.write("read.py", "import csv, sys\n"
                                             "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
                                             "assert rows[0][0] == '#wall_time', rows[0]\n"
                                             "assert all(len(r) == 8 for r in rows), rows\n"
                                             "types = [int(r[4]) for r in rows[1:]]\n"
                                             "assert all(0 <= t < 64 for t in types), types\n"
                                             "assert types[0] in range(16, 22) and 1 in types, types\n"
                                             "assert all(r[3] == '90000' and r[5] == '0' for r in rows[1:])\n"
                                             "print(len(rows) - 1)\n");
    const auto rows = korvane::test::shell_output("/usr/bin/python3 '" + script.string() + "' '" +
                                                  stats.string() + "' 2>&1");
    EXPECT_EQ(std::stoul(rows), nal_units) << rows;
}

} // namespace
} // namespace my_rtsp
