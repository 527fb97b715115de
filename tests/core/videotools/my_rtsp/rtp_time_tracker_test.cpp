#include "videotools/my_rtsp/rtp_time_tracker.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace my_rtsp {
namespace {

constexpr std::uint64_t N = 0xE1234567'00000000ull;
constexpr std::uint64_t second = 1ull << 32;

// Standard error written while the call runs.
template <typename F> std::string logged(F&& call) {
    testing::internal::CaptureStderr();
    call();
    return testing::internal::GetCapturedStderr();
}

TEST(RtpTimeTracker, ConvertsNothingWithoutSenderReport) {
    rtp_time_tracker_t tracker(90000);
    EXPECT_FALSE(tracker.consume_rtp_time(1234));
    EXPECT_FALSE(tracker.has_time_mapping());
}

TEST(RtpTimeTracker, MapsRtpStepsOntoTheSendersClock) {
    struct case_t {
        const char* name;
        std::uint32_t anchor;
        std::uint32_t rtp;
        std::uint64_t expected;
        bool large;
    };
    const std::uint32_t r = 1'000'000;
    const std::vector<case_t> cases{
        {"one second", r, r + 90000, N + second, false},
        {"two seconds and a tick", r, r + 180001, N + (180001 * second) / 90000, true},
        {"100 ticks back", r, r - 100, N - (100 * second) / 90000, false},
        {"across the wrap", 0xFFFFFFFFu - 295, 200, N + (496 * second) / 90000, false},
        {"same time", r, r, N, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rtp_time_tracker_t tracker(90000);
        tracker.consume_rtp_ntp_mapping({N, c.anchor});
        std::optional<std::uint64_t> ntp;
        const auto log = logged([&] { ntp = tracker.consume_rtp_time(c.rtp); });
        EXPECT_EQ(ntp, c.expected);
        if (c.large) {
            EXPECT_NE(
                log.find(": large rtp delta im time tracker: 1000000 -> 1180001 / 90000 => 180001(2.00001s)"),
                std::string::npos)
                << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
    // Truncated toward zero, not floored.
    EXPECT_EQ(rtp_time_tracker_t::rtp_to_ntp(r - 1, 90000, {N, r}), N - second / 90000);
}

TEST(RtpTimeTracker, CarriesTheAnchorForwardUntilTheNextReport) {
    rtp_time_tracker_t tracker(90000);
    tracker.consume_rtp_ntp_mapping({N, 0});
    // One tick is 47721.86 NTP units: the second step starts from the first's truncated result,
    // so two steps give 95442 where two ticks from the report would give 95443.
    EXPECT_EQ(tracker.consume_rtp_time(1), N + 47721);
    EXPECT_EQ(tracker.consume_rtp_time(2), N + 95442);
    EXPECT_EQ(rtp_time_tracker_t::rtp_to_ntp(2, 90000, {N, 0}), N + 95443);

    // A new report replaces the carried-forward anchor outright.
    tracker.consume_rtp_ntp_mapping({N + 100 * second, 5334});
    EXPECT_EQ(tracker.consume_rtp_time(5334 + 90000), N + 101 * second);

    // A new clock rate applies to the next step; the mapping stays.
    tracker.set_rtp_timestamp_frequency(16000);
    EXPECT_EQ(tracker.consume_rtp_time(5334 + 90000 + 16000), N + 102 * second);
}

TEST(RtpTimeTracker, ClockRateZeroConvertsNothing) {
    rtp_time_tracker_t tracker(0);
    tracker.consume_rtp_ntp_mapping({N, 10});
    EXPECT_FALSE(tracker.consume_rtp_time(20));
    EXPECT_TRUE(tracker.has_time_mapping());
    EXPECT_THROW(rtp_time_tracker_t::rtp_to_ntp(20, 0, {N, 10}), std::runtime_error);
    tracker.set_rtp_timestamp_frequency(10);
    EXPECT_EQ(tracker.consume_rtp_time(20), N + second);
}

} // namespace
} // namespace my_rtsp
