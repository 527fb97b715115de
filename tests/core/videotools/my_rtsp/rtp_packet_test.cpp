/*
 * Checks how RTP headers are parsed from raw bytes, where the payload starts, and how RTP and NTP
 * clock values become times and distances. Parsing needs the fixed header, the CSRCs and the
 * extension's first word to be there; whether the extension's body fits is found out when the
 * payload is asked for. The time tests convert in both directions, because the 32-bit NTP seconds
 * word starts again at 0 in 2036 and a reference time has to select the era. The last tests cover
 * the latency text and the wrapping difference of two RTP times.
 */
#include "videotools/my_rtsp/rtp_packet.hpp"
#include "videotools/my_rtsp/rtsp_packet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace my_rtsp {
namespace {

using bytes_t = std::vector<std::uint8_t>;

// A packet with the given first byte, the marker and payload type 96, sequence 0x1234,
// timestamp 0x89ABCDEF, SSRC 0x01020304, then the extra words and the payload bytes.
bytes_t packet(std::uint8_t first, const bytes_t& after_fixed_header) {
    const bytes_t fixed{first, 0x80 | 96, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04};
    // Sized once: g++ 12 mistakes an insert at the end of the fixed header for an overflow.
    bytes_t data(fixed.size() + after_fixed_header.size());
    std::copy(fixed.begin(), fixed.end(), data.begin());
    std::copy(after_fixed_header.begin(), after_fixed_header.end(),
              data.begin() + std::ptrdiff_t(fixed.size()));
    return data;
}

// The view does not own its bytes, so the vector must outlive it. A temporary packet is enough for
// a single from_binary call, since it lives until the end of the full expression.
korvane::const_raw_data_t view(const bytes_t& data) {
    return {data.data(), data.size()};
}

TEST(RtpHeader, ParsesFixedHeaderCsrcsAndExtension) {
    struct case_t {
        const char* name;
        bytes_t data;
        std::vector<std::uint32_t> csrcs;
        // Counted in 32-bit words after the extension's own 4 bytes. Empty means that the X bit is
        // clear, which differs from an extension of length 0.
        std::optional<std::uint16_t> extension_length;
        // 12 bytes, plus 4 for each CSRC, plus 4 and the announced words if there is an extension.
        std::size_t payload_offset;
    };
    const bytes_t two_csrcs{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00, 0x00, 0x07};
    bytes_t with_extension = two_csrcs;
    with_extension.insert(with_extension.end(), {0xBE, 0xDE, 0x00, 0x03});
    // Adds 12 bytes for the three extension words and 2 bytes of payload. With CC 2 the payload
    // thus starts at 12 + 8 + 4 + 12 = 36.
    with_extension.resize(with_extension.size() + 12 + 2, 0x55);
    // The first byte holds the version in its top two bits, then padding, X and a 4-bit CSRC
    // count: 0x92 is version 2 with X set and two CSRCs. X with length 0 still takes its 4 bytes,
    // so that payload starts at 16.
    const std::vector<case_t> cases{
        {"plain", packet(0x80, {0x65, 0x01}), {}, {}, 12},
        {"CC 2", packet(0x82, two_csrcs), {0xDEADBEEF, 7}, {}, 20},
        {"CC 2 and X with length 3", packet(0x92, with_extension), {0xDEADBEEF, 7}, 3, 36},
        {"X with length 0", packet(0x90, {0x10, 0x00, 0x00, 0x00}), {}, 0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = rtp_header_t::from_binary(view(c.data));
        EXPECT_EQ(header.version, 2);
        EXPECT_FALSE(header.padding);
        EXPECT_EQ(header.extension, c.extension_length.has_value());
        EXPECT_EQ(header.csrc_count, c.csrcs.size());
        EXPECT_TRUE(header.marker);
        EXPECT_EQ(header.payload_type, 96);
        EXPECT_EQ(header.sequence_number, 0x1234);
        EXPECT_EQ(header.timestamp, 0x89ABCDEFu);
        EXPECT_EQ(header.ssrc, 0x01020304u);
        EXPECT_EQ(header.csrcs, c.csrcs);
        // Has to stop the test on a mismatch, since the length is read through the optional below.
        ASSERT_EQ(header.extension_header.has_value(), c.extension_length.has_value());
        if (c.extension_length) {
            EXPECT_EQ(header.extension_header->length, *c.extension_length);
        }
        EXPECT_EQ(header.payload_offset(), c.payload_offset);
    }
    const auto extended = rtp_header_t::from_binary(view(packet(0x92, with_extension)));
    EXPECT_EQ(extended.extension_header->profile, 0xBEDE);

    // Version and padding bits are taken as they are, whatever the version says.
    const auto odd = rtp_header_t::from_binary(view(packet(0x60, {})));
    EXPECT_EQ(odd.version, 1);
    EXPECT_TRUE(odd.padding);
}

TEST(RtpHeader, RejectsBytesShorterThanTheHeaderTheyAnnounce) {
    const bytes_t fixed = packet(0x80, {});
    // Every case ends before the bytes its first byte calls for. 0x81 needs 16 and has 15, 0x83
    // needs 24 and has 20, 0x90 needs 16 and has 14, 0x91 needs 20 and has 18.
    const std::vector<bytes_t> cases{
        {},
        bytes_t(fixed.begin(), fixed.begin() + 11),
        packet(0x81, {0, 0, 0}),                // one CSRC missing a byte
        packet(0x83, bytes_t(8, 0)),            // three CSRCs, two given
        packet(0x90, {0xBE, 0xDE}),             // X without its whole word
        packet(0x91, {1, 2, 3, 4, 0xBE, 0xDE}), // CSRC present, extension word cut
    };
    for (const auto& data : cases) {
        SCOPED_TRACE(data.size());
        // Caught by hand so that the message can be compared as well as the type.
        try {
            rtp_header_t::from_binary(view(data));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "too short");
        }
    }
}

TEST(RtpPacket, PayloadIsTheRestAfterHeaderAndExtension) {
    // A packet that ends with its header has an empty payload, which is not an error.
    rtp_packet_t packet12;
    packet12.data = packet(0x80, {});
    packet12.header = rtp_header_t::from_binary(view(packet12.data));
    EXPECT_EQ(packet12.payload().size, 0u);

    rtp_packet_t padded;
    // 0xA0 is version 2 with the padding bit. The last byte says that two bytes are padding, yet
    // all four remain in the payload.
    padded.data = packet(0xA0, {0x65, 0x11, 0x00, 0x02});
    padded.header = rtp_header_t::from_binary(view(padded.data));
    // Padding stays in the payload; the defragmenter removes it.
    ASSERT_EQ(padded.payload().size, 4u);
    EXPECT_EQ(padded.payload().data[0], 0x65);

    // The extension announces 5 words, the packet holds 1.
    rtp_packet_t overlong;
    // Parsing succeeds because the extension word itself is complete. The payload would start at
    // 12 + 4 + 20 = 36, but the packet has 20 bytes, so payload() throws.
    overlong.data = packet(0x90, {0xBE, 0xDE, 0x00, 0x05, 1, 2, 3, 4});
    overlong.header = rtp_header_t::from_binary(view(overlong.data));
    try {
        overlong.payload();
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid subdata");
    }
}

TEST(RtpPacket, TimingCarriesClockRateAndSenderTime) {
    rtp_packet_t p;
    p.data = packet(0x80, {1});
    p.header = rtp_header_t::from_binary(view(p.data));
    p.wall_time = system_time_t(std::chrono::microseconds(1'700'000'000'000'000));
    // The packet does not carry its clock rate; the caller passes it in and it becomes the
    // denominator of the timestamp.
    auto timing = p.timing(90000);
    ASSERT_TRUE(timing.rtp_timestamp);
    EXPECT_EQ(timing.rtp_timestamp->value, 0x89ABCDEFu);
    EXPECT_EQ(timing.rtp_timestamp->denominator, 90000u);
    EXPECT_FALSE(timing.ntp_time);
    EXPECT_EQ(timing.wall_time, p.wall_time);
    EXPECT_FALSE(timing.pts);

    // The upper word counts seconds since 1900, which is Unix time plus 2'208'988'800. The lower
    // word counts 2^-32 seconds, so 2^30 is a quarter second, the 250'000 µs expected below. The
    // sum fits 32 bits and is widened before the shift, which would otherwise lose it.
    p.ntp_timestamp = (std::uint64_t{2'208'988'800u + 1'700'000'000u} << 32) | (std::uint64_t{1} << 30);
    timing = p.timing(90000);
    ASSERT_TRUE(timing.ntp_time);
    EXPECT_EQ(timing.ntp_time->time_since_epoch().count(), 1'700'000'000'250'000);
}

TEST(NtpToSystemTime, ConvertsFractionToNearestMicrosecondInTheNearestEra) {
    // Midnight of 1 January 1970 as an NTP timestamp with fraction 0.
    constexpr std::uint64_t unix_epoch = 2'208'988'800ull << 32;
    const auto at = [](std::int64_t microseconds) {
        return system_time_t(std::chrono::microseconds(microseconds));
    };
    const auto reference = at(1'800'000'000'000'000); // 2027
    EXPECT_EQ(ntp_to_system_time(unix_epoch | (1ull << 31), reference), at(500'000));
    EXPECT_EQ(ntp_to_system_time(unix_epoch | (1ull << 31)), at(500'000));
    // 1 µs is 4294.97 fraction units: 4295 rounds to 1 µs where truncation would give 0.
    EXPECT_EQ(ntp_to_system_time(unix_epoch | 4295, reference), at(1));
    // The largest fraction is 999'999.9998 µs, which rounds up and carries into the next second.
    EXPECT_EQ(ntp_to_system_time(unix_epoch | 0xFFFFFFFFu, reference), at(1'000'000));

    // Every whole microsecond turned into a truncated fraction comes back unchanged.
    for (std::uint64_t us : {0ull, 1ull, 2ull, 499'999ull, 500'000ull, 999'998ull, 999'999ull}) {
        // One microsecond gives 4294, a little less than 1 µs; rounding to nearest brings it back
        // to 1.
        const std::uint64_t fraction = (us << 32) / 1'000'000;
        EXPECT_EQ(ntp_to_system_time(unix_epoch | fraction, reference), at(static_cast<std::int64_t>(us)))
            << us;
    }

    // After February 2036 the seconds word starts again at 0.
    const auto after_wrap = at(2'100'000'000'000'000); // 2036-07
    // Comes to 14'021'504, a small count that would fall in 1900 if read in the first era. The
    // reference in 2036 moves it up by 2^32 seconds.
    const std::uint64_t seconds_2036 = 2'100'000'000ull + 2'208'988'800ull - (1ull << 32);
    EXPECT_EQ(ntp_to_system_time(seconds_2036 << 32, after_wrap), at(2'100'000'000'000'000));
    EXPECT_EQ(ntp_to_system_time((seconds_2036 + 10) << 32, after_wrap), at(2'100'000'010'000'000));
    // Just before the wrap, seen from just after it.
    EXPECT_EQ(ntp_to_system_time(0xFFFFFFFFull << 32, after_wrap),
              at((0xFFFFFFFFll - 2'208'988'800ll) * 1'000'000));
}

TEST(SystemTimeToNtp, RoundTripsToTheMicrosecondAcrossTheSecondsWrap) {
    const auto at = [](std::int64_t microseconds) {
        return system_time_t(std::chrono::microseconds(microseconds));
    };
    // 1970, 2023, the last microsecond before the seconds word wraps (2036-02-07T06:28:16Z) and
    // the first after it, and 2036-07.
    const std::int64_t wrap = ((1ll << 32) - 2'208'988'800ll) * 1'000'000;
    for (const std::int64_t us : std::vector<std::int64_t>{0, 1, 1'700'000'000'123'457, 1'700'000'000'999'999,
                                                           wrap - 1, wrap, wrap + 1, 2'100'000'000'654'321}) {
        const auto time = at(us);
        const auto ntp = system_time_to_ntp(time);
        EXPECT_EQ(ntp_to_system_time(ntp, time), time) << us;
        // The reference just selects the era, so one that is a year off yields the same instant.
        EXPECT_EQ(ntp_to_system_time(ntp, time + std::chrono::hours(24 * 365)), time) << us;
    }
    EXPECT_EQ(system_time_to_ntp(at(500'000)), (2'208'988'800ull << 32) | (1ull << 31));
    // The seconds word starts again at 0 after the wrap.
    EXPECT_EQ(system_time_to_ntp(at(wrap + 10'000'000)) >> 32, 10u);
}

TEST(Timing, DescribesLatencyInSecondsOrDash) {
    timing_t timing;
    // A time that is not set shows as a dash, independently of the other one.
    EXPECT_EQ(timing.describe_latency(), "local: - upstream: -");
    const auto now =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    timing.wall_time = now - std::chrono::milliseconds(120);
    const auto text = timing.describe_latency();
    // The clock moves on between the two reads, by more on a loaded machine.
    ASSERT_TRUE(text.starts_with("local: 0.1") && text.ends_with(" upstream: -")) << text;
    // The text before the number is 7 characters long, and the next four hold two decimals, such
    // as 0.12. The check of the prefix above allows a delay of up to 0.2 s in all.
    EXPECT_GE(std::stod(text.substr(7, 4)), 0.12) << text;
    timing.ntp_time = now - std::chrono::seconds(3);
    const auto both = timing.describe_latency();
    const auto upstream = both.find(" upstream: ");
    ASSERT_NE(upstream, std::string::npos) << both;
    // 11 is the length of the label including its spaces; stod then stops where the number ends.
    const double seconds = std::stod(both.substr(upstream + 11));
    EXPECT_GE(seconds, 3.0) << both;
    // Leaves half a second for the time between taking now and describing it.
    EXPECT_LT(seconds, 3.5) << both;
}

TEST(RtspPacket, WrappedDeltaIsTheForwardDistance) {
    struct case_t {
        rtp_time_t a;
        rtp_time_t b;
        rtp_time_t expected;
    };
    // The result is b minus a modulo 2^32, in units of b's clock. 4294967290 to 5 is 11, and going
    // back from 3000 to 100 gives 2^32 - 2900 = 4294964396, not a negative number. With unlike
    // clocks a is converted first: 100 at 8000 is 200 at 16000, so the delta to 200 is 0.
    const std::vector<case_t> cases{
        {{4294967295u, 90000}, {0, 90000}, {1, 90000}},      {{4294967290u, 90000}, {5, 90000}, {11, 90000}},
        {{100, 90000}, {3100, 90000}, {3000, 90000}},        {{100, 8000}, {200, 16000}, {0, 16000}},
        {{3000, 90000}, {100, 90000}, {4294964396u, 90000}},
    };
    for (const auto& c : cases) {
        const auto delta = rtsp_packet_t::wrapped_delta(c.a, c.b);
        EXPECT_EQ(delta.value, c.expected.value) << c.a << " -> " << c.b;
        EXPECT_EQ(delta.denominator, c.expected.denominator) << c.a << " -> " << c.b;
    }
    // A clock rate of 0 cannot be converted to another one.
    EXPECT_THROW(rtsp_packet_t::wrapped_delta({1, 0}, {2, 90000}), std::runtime_error);
}

} // namespace
} // namespace my_rtsp
