/*
 * Builds RTCP reports byte by byte and checks both the fields that rtcp_report_t::from_binary
 * reads and the exact errors it throws. The helper can write headers that disagree with the
 * content, which is how the failing cases are made. A last test covers korvane::ibitstream_t by
 * itself: bit order, values that cross bytes, and how many bytes it has loaded.
 */
#include "videotools/my_rtsp/rtcp_report.hpp"

#include "utils/char_array_stream.hpp"
#include "videotools/my_rtsp/ibitstream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace my_rtsp {
namespace {

using bytes_t = std::vector<std::uint8_t>;

// Appends v in network byte order, so 0xCAFEF00D becomes CA FE F0 0D.
void put32(bytes_t& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// A report of the given version, RC and type whose length field matches what is written, unless
// given; sender info for type 200; report blocks numbered from 1.
bytes_t report(unsigned version, unsigned rc, unsigned type, unsigned blocks,
               std::optional<unsigned> length = {}) {
    // Version 2 with rc 1 gives 0x81. rc is written as given and not taken from blocks, so a test
    // can announce more blocks than it writes; it has to stay below 32 to keep out of the upper
    // bits.
    bytes_t out{static_cast<std::uint8_t>(version << 6 | rc), static_cast<std::uint8_t>(type), 0, 0};
    put32(out, 0xCAFEF00D);
    if (type == 200) {
        put32(out, 0xE1234567);
        put32(out, 0x80000000);
        put32(out, 123456);
        put32(out, 42);
        put32(out, 4200);
    }
    for (unsigned i = 1; i <= blocks; ++i) {
        put32(out, 0x1000 + i);
        put32(out, 0x40000000 | 0x00ABCDEF); // fraction lost 64, cumulative 0xABCDEF
        put32(out, 70000 + i);
        put32(out, 17);
        put32(out, 0x12345678);
        put32(out, 65536);
    }
    // The length field counts 32-bit words minus one. A sender report without blocks has 28 bytes,
    // so it holds 28 / 4 - 1 = 6.
    const unsigned words = length.value_or(static_cast<unsigned>(out.size() / 4 - 1));
    out[2] = static_cast<std::uint8_t>(words >> 8);
    out[3] = static_cast<std::uint8_t>(words);
    return out;
}

rtcp_report_t parse(const bytes_t& bytes) {
    return rtcp_report_t::from_binary({bytes.data(), bytes.size()});
}

TEST(RtcpReport, ReadsSenderAndReceiverReports) {
    auto sr = report(2, 1, 200, 1);
    // Further packets of a compound packet are not read.
    const auto sdes = bytes_t{0x81, 202, 0, 1, 0, 0, 0, 0};
    // The length field still describes the first 52 bytes, so the added eight are accepted as a
    // following packet and not taken for a size error.
    sr.insert(sr.end(), sdes.begin(), sdes.end());
    const auto sender = parse(sr);
    EXPECT_EQ(sender.report_count, 1);
    EXPECT_EQ(sender.packet_type, 200);
    EXPECT_EQ(sender.ssrc, 0xCAFEF00Du);
    ASSERT_TRUE(sender.sender_info);
    // The two NTP words are joined with the first one in the upper half.
    EXPECT_EQ(sender.sender_info->ntp_timestamp, 0xE123456780000000ull);
    EXPECT_EQ(sender.sender_info->rtp_timestamp, 123456u);
    EXPECT_EQ(sender.sender_info->packet_count, 42u);
    EXPECT_EQ(sender.sender_info->octet_count, 4200u);
    ASSERT_EQ(sender.reports.size(), 1u);
    const auto& block = sender.reports[0];
    EXPECT_EQ(block.ssrc, 0x1001u);
    EXPECT_EQ(block.fraction_lost, 64);
    EXPECT_EQ(block.cumulative_lost, 0xABCDEFu);
    EXPECT_EQ(block.highest_sequence, 70001u);
    EXPECT_EQ(block.jitter, 17u);
    EXPECT_EQ(block.last_sr, 0x12345678u);
    EXPECT_EQ(block.delay_since_last_sr, 65536u);

    // Type 201 carries no sender info, so the blocks start right after the SSRC. Two blocks show
    // that the second is read from its own offset.
    const auto receiver = parse(report(2, 2, 201, 2));
    EXPECT_EQ(receiver.packet_type, 201);
    EXPECT_FALSE(receiver.sender_info);
    ASSERT_EQ(receiver.reports.size(), 2u);
    EXPECT_EQ(receiver.reports[1].ssrc, 0x1002u);
    EXPECT_EQ(receiver.reports[1].highest_sequence, 70002u);
}

TEST(RtcpReport, FailsOnVersionSizeAndMissingBlocks) {
    struct case_t {
        const char* name;
        bytes_t bytes;
        std::string message;
    };
    const auto sr = report(2, 0, 200, 0);
    // A length of 7 announces (7 + 1) * 4 = 32 bytes. With RC 3 the size check passes and the
    // third block runs out of data. Three bytes end inside the length field, while six hold a full
    // header, so the size check fails before the SSRC is read.
    const std::vector<case_t> cases{
        {"version 1", report(1, 0, 200, 0), "unsupported rtcp packet version 1"},
        {"version 3", report(3, 0, 201, 0), "unsupported rtcp packet version 3"},
        {"length 7 for 28 bytes", report(2, 0, 200, 0, 7), "rtcp binary size mismatch got 28 expected 32"},
        {"RC 3 with two blocks", report(2, 3, 201, 2), "ibitstream exhausted"},
        {"empty", {}, "ibitstream exhausted"},
        {"cut in the header", bytes_t(sr.begin(), sr.begin() + 3), "ibitstream exhausted"},
        {"cut in the SSRC", bytes_t(sr.begin(), sr.begin() + 6),
         "rtcp binary size mismatch got 6 expected 28"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse(c.bytes);
            // Reached when parse returns normally, which is an error in every one of these cases.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(Ibitstream, ReadsMostSignificantBitFirstAcrossBytes) {
    // The first byte is read as 1, then 011, which leaves 0011 for the 64-bit read.
    const bytes_t bytes{0b1011'0011, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F};
    korvane::char_array_stream_t stream(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    korvane::ibitstream_t bits(stream);
    EXPECT_EQ(bits.bytes_loaded(), 0u);
    // Reading zero bits gives 0 and loads nothing from the stream.
    EXPECT_EQ(bits.read<std::uint8_t>(0), 0);
    EXPECT_EQ(bits.bytes_loaded(), 0u);
    EXPECT_EQ(bits.read<std::uint8_t>(1), 1);
    EXPECT_EQ(bits.read<std::uint8_t>(3), 0b011);
    // Four bits of the first byte, then sixty of the next eight.
    EXPECT_EQ(bits.read<std::uint64_t>(64), 0x3123456789ABCDEFull);
    // The 64-bit read ends inside the ninth byte, 0xF0, and leaves its low four bits. The 12-bit
    // read joins these with 0x0F to give 0x00F.
    EXPECT_EQ(bits.bytes_loaded(), 9u);
    EXPECT_EQ(bits.read<std::uint16_t>(12), 0x00F);
    EXPECT_EQ(bits.bytes_loaded(), 10u);
    EXPECT_THROW(bits.read<std::uint8_t>(1), std::runtime_error);
    // Nine bits do not fit the requested type. The stream is already exhausted here, so this error
    // shows that the width is checked before any data is read.
    EXPECT_THROW(bits.read<std::uint8_t>(9), std::invalid_argument);
}

} // namespace
} // namespace my_rtsp
