/*
 * Feeds built RTP packets and RTCP sender reports to an intake and checks what comes out: losses
 * per stream and in a shared total, frames handed to a callback, and NTP times on packets. An RTP
 * packet updates the sequence accounting of its stream and, when a callback is given, joins that
 * stream's pool. The pool is published as a frame once a packet with another timestamp arrives on
 * the same stream, so the newest packets are found in the pool and not among the delivered frames.
 * The last test drives the pool without an intake.
 */
#include "videotools/my_rtsp/rtp_packet_intake.hpp"

#include "support/rtp_packets.hpp"
#include "videotools/my_rtsp/timing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using my_rtsp::relay_record_t;
using my_rtsp::rtp_packet_intake_t;
using testing::HasSubstr;
using testing::Not;

// An intake over video media, collecting what it delivers.
struct intake_fixture_t {
    // All streams carry H264 media, and the number of media sets which stream indexes the intake
    // accepts.
    explicit intake_fixture_t(std::size_t num_media = 1) {
        std::vector<my_rtsp::sdp_t::medium_t> media(num_media, korvane::test::make_medium("H264"));
        intake.emplace(korvane::test::make_description(media), total_lost);
    }

    // Returns what the intake logged.
    std::string feed(std::size_t stream, std::uint16_t sequence_number, std::uint32_t timestamp,
                     bool delivering = true) {
        // The intake gets a view of this local's bytes, so whatever a pool keeps after the call
        // must be its own copy.
        const auto packet = korvane::test::make_rtp_packet(sequence_number, timestamp, {0x41, 0x9a});
        // Captures cannot be nested: this one has to be closed before the next feed. Calls that
        // are expected to throw go to consume_packet directly and leave no capture open.
        testing::internal::CaptureStderr();
        intake->consume_packet({stream, {packet.data.data(), packet.data.size()}},
                               delivering ? &deliver : nullptr);
        return testing::internal::GetCapturedStderr();
    }

    // The intake adds to this counter by reference. Being declared first it is destroyed last, so
    // it outlives the intake.
    std::atomic<std::uint64_t> total_lost{0};
    std::vector<rtp_packet_intake_t::frame_t> frames;
    // Captures this, so the fixture must stay at its address; the atomic member already rules out
    // copying and moving it.
    rtp_packet_intake_t::deliver_t deliver = [this](rtp_packet_intake_t::frame_t frame) {
        frames.push_back(std::move(frame));
    };
    std::optional<rtp_packet_intake_t> intake;
};

TEST(RtpPacketIntake, CountsForwardSequenceGapsAndLogsJumpsAndStalls) {
    struct case_t {
        std::vector<std::uint16_t> sequence;
        std::uint64_t lost;
        std::string log; // empty: nothing logged
    };
    // Distances are taken modulo 65536 from the packet that arrived before. 100 to 103 is 3, hence
    // two lost. 100 to 32867 is 32767, the largest step still counted as forward; 32868 is one
    // further and counts as a step back, without loss. After 100, 90 the next number is measured
    // from 90, so 91 follows on and logs nothing.
    const std::vector<case_t> cases = {
        {{65535, 0}, 0, ""},
        {{100, 101, 102}, 0, ""},
        {{100, 103}, 2, "rtp sequence number jump on stream 0 100 -> 103 (delta 3)"},
        {{100, 100}, 0, "rtp sequence number stalled jump on stream 0 at 100"},
        {{100, 90, 91}, 0, ""},
        {{100, 32867}, 32766, "(delta 32767)"},
        {{100, 32868}, 0, ""},
        {{7}, 0, ""},
    };
    for (const auto& c : cases) {
        intake_fixture_t f;
        std::string log;
        for (std::size_t n = 0; n < c.sequence.size(); ++n)
            log += f.feed(0, c.sequence[n], 1000);
        SCOPED_TRACE(testing::PrintToString(c.sequence));
        EXPECT_EQ(f.intake->stream_stats()[0].lost_packets, c.lost);
        EXPECT_EQ(f.total_lost.load(), c.lost);
        // The last number follows the latest arrival, even after a step back: 91 for the sequence
        // 100, 90, 91.
        EXPECT_EQ(f.intake->stream_stats()[0].last_sequence_number, c.sequence.back());
        if (c.log.empty())
            EXPECT_THAT(log, Not(HasSubstr("rtp sequence"))) << log;
        else
            EXPECT_THAT(log, HasSubstr(c.log));
    }
}

TEST(RtpPacketIntake, LossesAddUpPerStreamAndOnTheClient) {
    intake_fixture_t f(2);
    // The first packet of a stream starts its numbering, so going from 10 on stream 0 to 500 on
    // stream 1 is no gap.
    f.feed(0, 10, 1);
    f.feed(1, 500, 1);
    f.feed(0, 13, 1);  // two lost on stream 0
    f.feed(1, 505, 1); // four lost on stream 1
    EXPECT_EQ(f.intake->stream_stats()[0].lost_packets, 2u);
    EXPECT_EQ(f.intake->stream_stats()[1].lost_packets, 4u);
    EXPECT_EQ(f.total_lost.load(), 6u);
}

TEST(RtpPacketIntake, AFrameEndsWhenItsStreamsTimestampChanges) {
    intake_fixture_t f(2);
    f.feed(0, 1, 1000);
    f.feed(0, 2, 1000);
    f.feed(1, 50, 7); // another stream does not close stream 0's frame
    f.feed(0, 3, 1000);
    EXPECT_TRUE(f.frames.empty());
    // The closing packet is not part of the frame it closes: 1 to 3 are delivered, while 4 opens
    // the next frame in the pool.
    f.feed(0, 4, 4000);
    ASSERT_EQ(f.frames.size(), 1u);
    const auto& frame = *f.frames[0];
    ASSERT_EQ(frame.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(frame[n].header.sequence_number, n + 1);
        EXPECT_EQ(frame[n].header.timestamp, 1000u);
        EXPECT_EQ(frame[n].stream_index, 0u);
        // The packet owns its whole bytes, header included.
        EXPECT_EQ(frame[n].data,
                  korvane::test::make_rtp_packet(static_cast<std::uint16_t>(n + 1), 1000, {0x41, 0x9a}).data);
        // No sender report has arrived, so there is nothing to derive an NTP time from; the wall
        // time needs none.
        EXPECT_FALSE(frame[n].ntp_timestamp);
        EXPECT_TRUE(frame[n].wall_time);
    }
    ASSERT_EQ(f.intake->frame_pool(0).packets().size(), 1u);
    EXPECT_EQ(f.intake->frame_pool(0).packets()[0].header.timestamp, 4000u);
    ASSERT_EQ(f.intake->frame_pool(1).packets().size(), 1u);

    // A late packet of an earlier timestamp closes the frame and starts one of its own.
    f.feed(0, 5, 3000);
    // The second frame holds just packet 4. Any change of timestamp closes a frame, also one that
    // goes backwards.
    ASSERT_EQ(f.frames.size(), 2u);
    EXPECT_EQ(f.frames[1]->size(), 1u);
    EXPECT_EQ(f.intake->frame_pool(0).packets()[0].header.timestamp, 3000u);
}

TEST(RtpPacketIntake, WithoutDeliveryPacketsAreCountedButNotPooled) {
    intake_fixture_t f;
    // Timestamps change with every packet, so a callback would have received two frames here. The
    // gap from 1 to 4 still counts as two lost.
    f.feed(0, 1, 1000, false);
    f.feed(0, 4, 2000, false);
    f.feed(0, 5, 3000, false);
    EXPECT_TRUE(f.frames.empty());
    EXPECT_TRUE(f.intake->frame_pool(0).empty());
    EXPECT_EQ(f.total_lost.load(), 2u);
}

TEST(RtpPacketIntake, SenderReportsTimeLaterPacketsAndNeverEnterAPool) {
    intake_fixture_t f;
    // The system clock may tick finer than a microsecond, and chrono does not narrow implicitly,
    // hence the explicit floor.
    const auto ntp = my_rtsp::system_time_to_ntp(
        std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
    const auto report = korvane::test::make_sender_report(ntp, 90000);
    f.intake->consume_packet({0, {report.data(), report.size()}}, &f.deliver);
    EXPECT_TRUE(f.intake->frame_pool(0).empty());
    // A report leaves the sequence accounting untouched, so the next RTP packet is still the first
    // of its stream.
    EXPECT_FALSE(f.intake->stream_stats()[0].last_sequence_number);

    f.feed(0, 1, 90000 + 45000);
    ASSERT_EQ(f.intake->frame_pool(0).packets().size(), 1u);
    const auto& packet = f.intake->frame_pool(0).packets()[0];
    ASSERT_TRUE(packet.ntp_timestamp);
    // Half a second after the report's instant.
    const auto at = my_rtsp::ntp_to_system_time(*packet.ntp_timestamp) - my_rtsp::ntp_to_system_time(ntp);
    // 45000 ticks at 90000 per second are 0.5 s. The tolerance covers the rounding between NTP
    // fractions and microseconds.
    EXPECT_NEAR(std::chrono::duration<double>(at).count(), 0.5, 1e-5);
}

TEST(RtpPacketIntake, RejectsStreamsBeyondTheMediaAndShortPackets) {
    intake_fixture_t f(1);
    const auto packet = korvane::test::make_rtp_packet(1, 1, {});
    // The packet itself is well formed, so the stream index alone causes the error.
    EXPECT_THROW(f.intake->consume_packet({1, {packet.data.data(), packet.data.size()}}, &f.deliver),
                 std::out_of_range);
    const auto report = korvane::test::make_sender_report(1, 1);
    EXPECT_THROW(f.intake->consume_packet({1, {report.data(), report.size()}}, &f.deliver),
                 std::out_of_range);
    // Four bytes cannot hold the 12-byte fixed header. The stream is valid here, and the error
    // type differs from that of a bad index.
    EXPECT_THROW(f.intake->consume_packet({0, {packet.data.data(), 4}}, &f.deliver), std::runtime_error);

    std::atomic<std::uint64_t> lost{0};
    // Without media even index 0 is out of range.
    rtp_packet_intake_t empty(korvane::test::make_description({}), lost);
    EXPECT_THROW(empty.consume_packet({0, {packet.data.data(), packet.data.size()}}, &f.deliver),
                 std::out_of_range);
}

TEST(RtpFramePool, PublishesItsPacketsOnceAndStartsAgainEmpty) {
    my_rtsp::rtp_frame_pool_t pool;
    const auto packet = korvane::test::make_rtp_packet(9, 77, {1, 2, 3});
    pool.add_packet({0, packet.header, std::nullopt, {}}, {packet.data.data(), packet.data.size()});
    // Reserves two bytes in the pool and returns where they are; the caller has to fill them
    // before publishing.
    auto target = pool.add_packet_uninitialized({0, packet.header, 5u, {}}, 2);
    ASSERT_EQ(target.size, 2u);
    target.data[0] = 0xaa;
    target.data[1] = 0xbb;
    const auto frame = pool.publish();
    EXPECT_TRUE(pool.empty());
    ASSERT_EQ(frame->size(), 2u);
    EXPECT_EQ((*frame)[0].data, packet.data);
    // The copy is allocated at its exact size, with no spare room.
    EXPECT_EQ((*frame)[0].data.capacity(), packet.data.size());
    EXPECT_EQ((*frame)[1].data, (std::vector<std::uint8_t>{0xaa, 0xbb}));
    EXPECT_EQ((*frame)[1].ntp_timestamp, 5u);
    // Publishing an empty pool yields an empty frame, not a null pointer.
    EXPECT_TRUE(pool.publish()->empty());
}

} // namespace
