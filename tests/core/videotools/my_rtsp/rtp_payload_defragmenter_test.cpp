/*
 * Pushes groups of RTP packets through a defragmenter and checks the units it hands to its sink.
 * One successful push yields one unit: padding is cut off, aggregated payloads are split,
 * fragments are joined, and the resulting NAL units or audio frames are passed on together. A
 * group that fails publishes nothing and leaves no half-built fragment behind. The loss count and
 * the pool of buffers do carry over between pushes, and the views in a unit point into such a
 * buffer for as long as the unit is held.
 */
#include "videotools/my_rtsp/rtp_payload_defragmenter.hpp"

#include "support/rtp_packets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace my_rtsp {
namespace {

using bytes_t = std::vector<std::uint8_t>;
using korvane::test::make_rtp_packet;

// Collects every published unit as its NAL units' bytes.
struct collector_t {
    std::vector<rtsp_packet_t> units;
    // The callback captures this, so the collector must stay in place and outlive the
    // defragmenter; the tests declare it first for that reason.
    rtp_payload_defragmenter_t::sink_t sink() {
        return [this](rtsp_packet_t unit) { units.push_back(std::move(unit)); };
    }
    // Copies the bytes out of the newest unit's views so they compare by value. Needs at least one
    // collected unit, as back() on an empty vector is undefined.
    std::vector<bytes_t> last() const {
        std::vector<bytes_t> parts;
        for (const auto& view : units.back().nal_units)
            parts.emplace_back(view.data, view.data + view.size);
        return parts;
    }
};

// Builds one frame: consecutive sequence numbers, so no loss is seen inside it, and one common
// timestamp of 9000.
rtp_frame_t group(const std::vector<bytes_t>& payloads, std::uint16_t first_sequence = 100) {
    rtp_frame_t frame;
    for (const auto& payload : payloads)
        frame.push_back(make_rtp_packet(first_sequence++, 9000, payload));
    return frame;
}

// Rising values, modulo 256, make a byte that is shifted or taken from the wrong unit show up in
// the comparison.
bytes_t counting(std::size_t n, std::uint8_t first) {
    bytes_t bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

bytes_t concat(std::initializer_list<bytes_t> parts) {
    bytes_t bytes;
    for (const auto& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

struct reassembly_case_t {
    const char* name;
    const char* codec;
    // Format parameters of the medium; they switch on the DONL fields for H265 and set the field
    // widths for MPEG4-GENERIC.
    std::vector<std::pair<std::string, std::string>> parameters;
    // One entry per RTP packet, in order of arrival, all pushed as a single group.
    std::vector<bytes_t> payloads;
    // One entry per NAL unit or audio frame of the single published unit; empty if every fragment
    // was dropped.
    std::vector<bytes_t> expected;
};

// Fragments count only as a run from start to end: a missing start, a new start, a single NAL unit
// or the end of the group discards what is open. MPA payloads begin with 4 bytes whose last two
// are the offset in the audio frame, so offset 0 opens a frame and offset 2 extends the one that
// holds two bytes so far.
TEST(RtpPayloadDefragmenter, ReassemblesEachPayloadStructureIntoNalUnitsOrAudioFrames) {
    // A value above 0 means that H265 payloads carry decoding order numbers: two bytes (DONL) at
    // the first unit of an aggregation packet or at a fragment's start, one byte (DOND) before
    // later aggregated units.
    const std::vector<std::pair<std::string, std::string>> donl{{"sprop-max-don-diff", "2"}};
    // 13 bits of size and 3 of index make 16-bit AU headers. 0x0028 is thus size 5 with index 0,
    // and 0x0018 is size 3. The word in front of them gives their total length in bits, 16 for one
    // header and 32 for two.
    const std::vector<std::pair<std::string, std::string>> aac{
        {"sizelength", "13"}, {"indexlength", "3"}, {"indexdeltalength", "3"}};
    // 0x60 0x01 is an H265 header of type 48, an aggregation packet. Every unit in it follows a
    // 16-bit size.
    const auto ap_20_30 = concat({{0x60, 0x01, 0x00, 20}, counting(20, 0), {0x00, 30}, counting(30, 100)});
    // Announces 40 bytes where 30 are left, so the second unit is dropped and the first one kept.
    const auto ap_20_40 = concat({{0x60, 0x01, 0x00, 20}, counting(20, 0), {0x00, 40}, counting(30, 100)});
    // Fragments leave out the NAL header, which is put together again. For H264, 0x7C gives its
    // top three bits and 0x85 its low five: 0x60 | 0x05 = 0x65. For H265, 0x62 is type 49 and the
    // low six bits of 0xD3 are the real type 19, which shifted left by one gives 0x26. From 0xE3
    // the outer bits 0x81 are kept, and with type 1 they give 0x83; the second header byte is
    // copied.
    const std::vector<reassembly_case_t> cases = {
        // F and NRI from the indicator, the type from the FU header.
        {"h264 fu-a start, middle, end",
         "H264",
         {},
         {{0x7C, 0x85, 0xAA, 0xBB}, {0x7C, 0x05, 0xCC}, {0x7C, 0x45, 0xDD}},
         {{0x65, 0xAA, 0xBB, 0xCC, 0xDD}}},
        {"h264 fu-a keeps the forbidden bit of the indicator",
         "H264",
         {},
         {{0xFC, 0xC1, 0x01}},
         {{0xE1, 0x01}}},
        {"h264 single nal units",
         "H264",
         {},
         {{0x67, 1, 2}, {0x68, 3}, {0x65, 4}},
         {{0x67, 1, 2}, {0x68, 3}, {0x65, 4}}},
        {"h264 stap-a is split",
         "H264",
         {},
         {{0x78, 0, 2, 0x67, 0x11, 0, 3, 0x68, 0x22, 0x33}},
         {{0x67, 0x11}, {0x68, 0x22, 0x33}}},
        {"h264 truncated stap-a keeps its whole units",
         "H264",
         {},
         {{0x78, 0, 2, 0x67, 0x11, 0, 9, 0x68, 0x22}},
         {{0x67, 0x11}}},
        {"h264 stap-a cut inside a size field", "H264", {}, {{0x78, 0, 1, 0x09, 0}}, {{0x09}}},
        {"h264 stap-b, mtap16 and fu-b stay single",
         "H264",
         {},
         {{0x79, 0, 1}, {0x7A, 2}, {0x7D, 3}},
         {{0x79, 0, 1}, {0x7A, 2}, {0x7D, 3}}},
        {"h264 fragments without their start are dropped",
         "H264",
         {},
         {{0x7C, 0x05, 0xCC}, {0x7C, 0x45, 0xDD}},
         {}},
        {"h264 a single nal unit drops an unfinished fragment",
         "H264",
         {},
         {{0x7C, 0x85, 0xAA}, {0x41, 0xBB}},
         {{0x41, 0xBB}}},
        {"h264 a new start drops an unfinished fragment",
         "H264",
         {},
         {{0x7C, 0x85, 0xAA}, {0x7C, 0x81, 0xBB}, {0x7C, 0x41, 0xCC}},
         {{0x61, 0xBB, 0xCC}}},
        {"h264 fragment whose end is lost is not published",
         "H264",
         {},
         {{0x41, 0x01}, {0x7C, 0x85, 0xAA}},
         {{0x41, 0x01}}},
        {"h265 fu with start and end, no donl", "H265", {}, {{0x62, 0x01, 0xD3, 0xAA}}, {{0x26, 0x01, 0xAA}}},
        {"h265 fu keeps F and the layer bit", "H265", {}, {{0xE3, 0x09, 0xC1, 0xAA}}, {{0x83, 0x09, 0xAA}}},
        {"h265 aggregation packet 20 + 30", "H265", {}, {ap_20_30}, {counting(20, 0), counting(30, 100)}},
        {"h265 aggregation packet 20 + 40 over 30", "H265", {}, {ap_20_40}, {counting(20, 0)}},
        {"h265 fu start loses its donl, continuations nothing",
         "H265",
         donl,
         {{0x62, 0x01, 0x93, 0x00, 0x07, 0xAA, 0xBB}, {0x62, 0x01, 0x13, 0xCC}, {0x62, 0x01, 0x53, 0xDD}},
         {{0x26, 0x01, 0xAA, 0xBB, 0xCC, 0xDD}}},
        {"h265 aggregation packet with donl and dond",
         "H265",
         donl,
         {{0x60, 0x01, 0x00, 0x05, 0x00, 0x02, 0x40, 0x01, 0x01, 0x00, 0x02, 0x42, 0x01}},
         {{0x40, 0x01}, {0x42, 0x01}}},
        {"h265 single nal unit", "H265", {}, {{0x26, 0x01, 0xAA}}, {{0x26, 0x01, 0xAA}}},
        {"mpa frame per packet is completed by the next or by publishing",
         "MPA",
         {},
         {{0, 0, 0, 0, 0xF1, 0xF2}, {0, 0, 0, 0, 0xF3}},
         {{0xF1, 0xF2}, {0xF3}}},
        {"mpa fragments make one frame",
         "MPA",
         {},
         {{0, 0, 0, 0, 0xA1, 0xA2}, {0, 0, 0, 2, 0xA3}},
         {{0xA1, 0xA2, 0xA3}}},
        {"mpa payload of three bytes is ignored", "MPA", {}, {{0, 0, 0}, {0, 0, 0, 0, 0xA1}}, {{0xA1}}},
        {"mpeg4-generic au headers length 16: one au",
         "mpeg4-generic",
         aac,
         {{0x00, 0x10, 0x00, 0x28, 1, 2, 3, 4, 5}},
         {{1, 2, 3, 4, 5}}},
        {"mpeg4-generic au headers length 32: two aus",
         "MPEG4-GENERIC",
         aac,
         {{0x00, 0x20, 0x00, 0x28, 0x00, 0x18, 1, 2, 3, 4, 5, 6, 7, 8}},
         {{1, 2, 3, 4, 5}, {6, 7, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        collector_t collector;
        rtp_payload_defragmenter_t defragmenter(korvane::test::make_medium(c.codec, c.parameters),
                                                collector.sink());
        defragmenter.push(group(c.payloads));
        // Holds also for groups that lose all their fragments: they publish a unit without NAL
        // units.
        ASSERT_EQ(collector.units.size(), 1u);
        EXPECT_EQ(collector.last(), c.expected);
        ASSERT_TRUE(collector.units.back().timing.rtp_timestamp);
        EXPECT_EQ(collector.units.back().timing.rtp_timestamp->value, 9000u);
        // Audio cases have the same denominator, because it comes from the medium's clock rate and
        // not from the codec.
        EXPECT_EQ(collector.units.back().timing.rtp_timestamp->denominator, 90000u);
    }
}

struct failure_case_t {
    const char* name;
    const char* codec;
    std::vector<std::pair<std::string, std::string>> parameters;
    bytes_t payload;
    // Sets the padding bit of the RTP header, which makes the payload's last byte a padding count.
    bool padding;
    std::string message;
};

TEST(RtpPayloadDefragmenter, MalformedPayloadsFailBeforeTheyAreRead) {
    const std::vector<std::pair<std::string, std::string>> donl{{"sprop-depack-buf-nalus", "1"}};
    const std::vector<std::pair<std::string, std::string>> aac{
        {"sizelength", "13"}, {"indexlength", "3"}, {"indexdeltalength", "3"}};
    // The padding count includes its own byte, so 0 is impossible, and a count of 3 in 3 bytes
    // would leave no payload. For MPEG4-GENERIC, 0x0020 announces 32 bits of headers where two
    // bytes follow, 0x0008 is less than one 16-bit header, and 0x0028 asks for 5 bytes of audio
    // where 2 remain.
    const std::vector<failure_case_t> cases = {
        {"empty payload", "H264", {}, {}, false, "empty packet"},
        {"padding count 0",
         "H264",
         {},
         {0x41, 1, 2, 3, 0},
         true,
         "invalid padding encountered: 0 fragment size 5"},
        {"padding count of the whole payload",
         "H264",
         {},
         {0x41, 1, 3},
         true,
         "invalid padding encountered: 3 fragment size 3"},
        {"h264 fu-a of one byte", "H264", {}, {0x7C}, false, "too short"},
        {"h265 header of one byte", "H265", {}, {0x26}, false, "too short"},
        {"h265 fu without its header", "H265", {}, {0x62, 0x01}, false, "too short"},
        {"h265 fu start without its donl", "H265", donl, {0x62, 0x01, 0x93, 0x00}, false, "too short"},
        {"h265 aggregation packet without its donl", "H265", donl, {0x60, 0x01, 0x00}, false, "too short"},
        {"mpeg4-generic of one byte", "MPEG4-GENERIC", aac, {0x00}, false, "truncated mpeg4-generic packet"},
        {"mpeg4-generic headers past the payload",
         "MPEG4-GENERIC",
         aac,
         {0x00, 0x20, 0x00, 0x28},
         false,
         "truncated mpeg4-generic packet"},
        {"mpeg4-generic headers length below one header",
         "MPEG4-GENERIC",
         aac,
         {0x00, 0x08, 0x00, 1},
         false,
         "too short"},
        {"mpeg4-generic au past the payload",
         "MPEG4-GENERIC",
         aac,
         {0x00, 0x10, 0x00, 0x28, 1, 2},
         false,
         "invalid subdata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        collector_t collector;
        rtp_payload_defragmenter_t defragmenter(korvane::test::make_medium(c.codec, c.parameters),
                                                collector.sink());
        rtp_frame_t frame{make_rtp_packet(1, 0, c.payload, c.padding)};
        // The failures include both runtime_error and out_of_range, whose common base is
        // std::exception.
        try {
            defragmenter.push(frame);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // An error must leave the sink uncalled, even with part of the payload already looked at.
        EXPECT_TRUE(collector.units.empty());
    }
}

TEST(RtpPayloadDefragmenter, PaddingIsRemovedByItsCount) {
    collector_t collector;
    rtp_payload_defragmenter_t defragmenter(korvane::test::make_medium("H264"), collector.sink());
    // The last byte counts 4 padding bytes including itself, so 5 of the 9 bytes remain.
    defragmenter.push({make_rtp_packet(1, 0, {0x41, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 4}, true)});
    EXPECT_EQ(collector.last(), (std::vector<bytes_t>{{0x41, 0xAA, 0xBB, 0xCC, 0xDD}}));
}

TEST(RtpPayloadDefragmenter, AFailedGroupLeavesNothingForTheNext) {
    collector_t collector;
    rtp_payload_defragmenter_t defragmenter(korvane::test::make_medium("H264"), collector.sink());
    // Fails at its third packet, after a whole NAL unit and the start of a fragment have been
    // taken in. Neither may reach the sink.
    EXPECT_THROW(defragmenter.push(group({{0x41, 0xAA}, {0x7C, 0x85, 0x01}, {0x7C}})), std::runtime_error);
    EXPECT_THROW(defragmenter.push(rtp_frame_t{}), std::runtime_error);
    EXPECT_TRUE(collector.units.empty());
    // Opens with the end of a fragment. Had the start from the failed group survived, 0x65 0x01
    // 0x02 would come out as well. The numbering goes on from 102 to 103, so a gap cannot be the
    // reason for dropping it.
    defragmenter.push(group({{0x7C, 0x45, 0x02}, {0x41, 0xBB}}, 103));
    EXPECT_EQ(collector.last(), (std::vector<bytes_t>{{0x41, 0xBB}}));
}

TEST(RtpPayloadDefragmenter, CountsLostPacketsAcrossTheSequenceWrap) {
    // Gaps are counted between neighbours in arrival order, modulo 65536: 65535 to 2 skips 0 and
    // 1. In 10, 12, 11, 13 both forward steps of two count one, and the late 11 takes nothing
    // back. Repeats and steps back add nothing.
    const std::vector<std::pair<std::vector<std::uint16_t>, std::uint64_t>> cases = {
        {{65534, 65535, 2}, 2}, {{10, 12, 11, 13}, 2}, {{5, 5, 6}, 0}, {{7, 6, 5}, 0}, {{1, 1001}, 999}};
    for (const auto& [sequence, lost] : cases) {
        SCOPED_TRACE(::testing::PrintToString(sequence));
        collector_t collector;
        rtp_payload_defragmenter_t defragmenter(korvane::test::make_medium("H264"), collector.sink());
        // Every packet is a group of its own, so the last number has to be remembered from one
        // push to the next.
        for (const auto n : sequence)
            defragmenter.push({make_rtp_packet(n, n, {0x41, 1})});
        // A unit carries the running total at the time it was published, not the losses of its own
        // group.
        EXPECT_EQ(collector.units.back().total_packets_lost, lost);
        EXPECT_EQ(defragmenter.total_packets_lost(), lost);
    }
}

TEST(RtpPayloadDefragmenter, ReusesABufferOnlyOnceNoUnitHoldsIt) {
    collector_t collector;
    rtp_payload_defragmenter_t defragmenter(korvane::test::make_medium("H264"), [&](rtsp_packet_t unit) {
        collector.units.push_back(std::move(unit));
    });
    for (std::uint8_t i = 0; i < 3; ++i)
        defragmenter.push({make_rtp_packet(i, i, {0x41, i, i, i})});
    // Each held unit keeps its own buffer, unchanged by later groups.
    EXPECT_EQ(defragmenter.pool_size(), 4u);
    // Had a buffer been used again while its unit was held, this view would show the bytes of a
    // later group.
    for (std::uint8_t i = 0; i < 3; ++i)
        EXPECT_EQ(bytes_t(collector.units[i].nal_units[0].data, collector.units[i].nal_units[0].data + 4),
                  (bytes_t{0x41, i, i, i}));
    // Destroying the units releases their buffers and invalidates the views in them.
    collector.units.clear();
    const auto before = defragmenter.pool_size();
    // Every unit is released before the next push, so twenty more groups find a free buffer and
    // the pool does not grow.
    for (std::uint8_t i = 0; i < 20; ++i) {
        defragmenter.push({make_rtp_packet(i, i, {0x41, i})});
        collector.units.clear();
    }
    EXPECT_EQ(defragmenter.pool_size(), before);
}

TEST(RtpPayloadDefragmenter, ConstructionChecksCodecAndFormatParameters) {
    collector_t collector;
    try {
        // The codec is checked on construction, before any packet is pushed, and the message
        // repeats the name as given.
        rtp_payload_defragmenter_t d(korvane::test::make_medium("VP8"), collector.sink());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "unsupported codec VP8");
    }
    // indexdeltalength is absent. The width parameters have no default, so leaving one out is an
    // error.
    EXPECT_THROW(
        rtp_payload_defragmenter_t(
            korvane::test::make_medium("MPEG4-GENERIC", {{"sizelength", "13"}, {"indexlength", "3"}}),
            collector.sink()),
        std::out_of_range);
    EXPECT_THROW(
        rtp_payload_defragmenter_t(
            korvane::test::make_medium(
                "MPEG4-GENERIC", {{"sizelength", "x"}, {"indexlength", "3"}, {"indexdeltalength", "3"}}),
            collector.sink()),
        std::invalid_argument);
    // With sizelength and indexdeltalength both 0, an AU header after the first would have no bits
    // at all.
    EXPECT_THROW(
        rtp_payload_defragmenter_t(
            korvane::test::make_medium(
                "MPEG4-GENERIC", {{"sizelength", "0"}, {"indexlength", "3"}, {"indexdeltalength", "0"}}),
            collector.sink()),
        std::runtime_error);
    EXPECT_THROW(rtp_payload_defragmenter_t(
                     korvane::test::make_medium("H265", {{"sprop-max-don-diff", "-1"}}), collector.sink()),
                 std::invalid_argument);

    // Either parameter turns DONL on when it is above 0; a 0 in one does not cancel the other.
    // Without parameters it is off.
    const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, bool>> donl_cases = {
        {{}, false},
        {{{"sprop-max-don-diff", "0"}}, false},
        {{{"sprop-max-don-diff", "2"}}, true},
        {{{"sprop-max-don-diff", "0"}, {"sprop-depack-buf-nalus", "1"}}, true},
    };
    // The lower-case name shows that codec names are matched without regard to case.
    for (const auto& [parameters, uses_donl] : donl_cases)
        EXPECT_EQ(rtp_payload_defragmenter_t(korvane::test::make_medium("h265", parameters), collector.sink())
                      .uses_donl(),
                  uses_donl);
}

} // namespace
} // namespace my_rtsp
