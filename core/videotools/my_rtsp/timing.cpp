#include "videotools/my_rtsp/timing.hpp"

#include <boost/format.hpp>

namespace my_rtsp {

namespace {

constexpr std::int64_t ntp_to_unix_seconds = 2'208'988'800;

std::string latency_text(const std::optional<system_time_t>& time, system_time_t now) {
    if (!time)
        return "-";
    const auto milliseconds = (now - *time).count() / 1000;
    return (boost::format("%.2f") % (static_cast<double>(milliseconds) * 0.001)).str();
}

} // namespace

std::string timing_t::describe_latency() const {
    const auto now =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    return (boost::format("local: %s upstream: %s") % latency_text(wall_time, now) %
            latency_text(ntp_time, now))
        .str();
}

system_time_t ntp_to_system_time(std::uint64_t ntp_timestamp) {
    return ntp_to_system_time(ntp_timestamp, std::chrono::time_point_cast<std::chrono::microseconds>(
                                                 std::chrono::system_clock::now()));
}

system_time_t ntp_to_system_time(std::uint64_t ntp_timestamp, system_time_t reference) {
    const auto seconds_word = static_cast<std::uint32_t>(ntp_timestamp >> 32);
    const auto fraction = static_cast<std::uint32_t>(ntp_timestamp);
    // The reference in NTP seconds, floored, then moved to the seconds word by the signed 32-bit
    // step between them: the nearest time with that word, in any era.
    const std::int64_t reference_seconds =
        std::chrono::floor<std::chrono::seconds>(reference).time_since_epoch().count() + ntp_to_unix_seconds;
    const auto step = static_cast<std::int32_t>(seconds_word - static_cast<std::uint32_t>(reference_seconds));
    const std::int64_t ntp_seconds = reference_seconds + step;
    // Rounded, so that microseconds turned into a fraction and back come out unchanged.
    const auto microseconds =
        static_cast<std::int64_t>((std::uint64_t{fraction} * 1'000'000u + (std::uint64_t{1} << 31)) >> 32);
    return system_time_t(
        std::chrono::microseconds((ntp_seconds - ntp_to_unix_seconds) * 1'000'000 + microseconds));
}

std::uint64_t system_time_to_ntp(system_time_t time) {
    const auto u =
        static_cast<std::uint64_t>(time.time_since_epoch().count() + ntp_to_unix_seconds * 1'000'000);
    const std::uint64_t seconds = u / 1'000'000;
    const std::uint64_t fraction = ((u % 1'000'000) << 32) / 1'000'000;
    return (seconds << 32) | fraction;
}

} // namespace my_rtsp
