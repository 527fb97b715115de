#pragma once

#include "utils/runtime_fixed_point.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The presentation time of the live pipeline.
using pts_t = korvane::runtime_fixed_point_t<long long>;

namespace my_rtsp {

using system_time_t = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
using rtp_time_t = korvane::runtime_fixed_point_t<unsigned int>;

// The timing that travels with every reassembled unit and encoded frame.
struct timing_t {
    // The RTP timestamp over the stream's clock rate.
    std::optional<rtp_time_t> rtp_timestamp;
    // The sender's clock time of the unit.
    std::optional<system_time_t> ntp_time;
    // Local arrival time.
    std::optional<system_time_t> wall_time;
    std::optional<pts_t> pts;

    // "local: <s> upstream: <s>": seconds since arrival and since the sender time, "-" for none.
    std::string describe_latency() const;
};

// A 64-bit NTP timestamp (32.32 seconds since 1900) as system time, to the nearest microsecond.
// The 32-bit seconds word repeats every 136 years; the era chosen is the one that puts the time
// nearest to the reference (the system clock's now by default).
system_time_t ntp_to_system_time(std::uint64_t ntp_timestamp);
system_time_t ntp_to_system_time(std::uint64_t ntp_timestamp, system_time_t reference);

// The inverse: whole seconds since 1900 in the upper word (wrapping after 2036-02-07, which the
// era choice above undoes), the fraction truncated, so that the round trip is exact.
std::uint64_t system_time_to_ntp(system_time_t time);

} // namespace my_rtsp
