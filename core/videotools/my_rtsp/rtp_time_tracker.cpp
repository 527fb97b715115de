/*
 * Converts RTP timestamps to 64-bit NTP time by adding the elapsed ticks, scaled by the clock
 * rate, to a stored pair of matching times. A new mapping replaces that pair, and so does each
 * converted timestamp, which makes the result of one call the starting point of the next.
 */
#include "videotools/my_rtsp/rtp_time_tracker.hpp"

#include "utils/log.hpp"
#include "utils/trace.hpp"
#include "videotools/my_rtsp/timing.hpp"

#include <boost/format.hpp>

#include <stdexcept>

namespace my_rtsp {

rtp_time_tracker_t::rtp_time_tracker_t(std::uint32_t rtp_timestamp_frequency)
    : _rtp_timestamp_frequency(rtp_timestamp_frequency) {
    TRACE2(boost::format("rtp timestamp frequency: %s") % _rtp_timestamp_frequency);
}

void rtp_time_tracker_t::set_rtp_timestamp_frequency(std::uint32_t rtp_timestamp_frequency) {
    _rtp_timestamp_frequency = rtp_timestamp_frequency;
}

void rtp_time_tracker_t::consume_rtp_ntp_mapping(const time_mapping_t& mapping) {
    TRACE2(boost::format("mapping %s -> %s") % mapping.rtp_timestamp % mapping.ntp_timestamp);
    _time_mapping = mapping;
}

std::optional<std::uint64_t> rtp_time_tracker_t::consume_rtp_time(std::uint32_t rtp_timestamp) {
    if (!_time_mapping || _rtp_timestamp_frequency == 0)
        return std::nullopt;
    const std::uint64_t ntp = rtp_to_ntp(rtp_timestamp, _rtp_timestamp_frequency, *_time_mapping);
    // Moving the anchor keeps the steps small: a difference is unambiguous only below 2^31 ticks,
    // about 6.6 hours at 90000 Hz, which a fixed anchor would exceed in a long stream.
    _time_mapping = time_mapping_t{ntp, rtp_timestamp};
    return ntp;
}

std::uint64_t rtp_time_tracker_t::rtp_to_ntp(std::uint32_t rtp_timestamp, std::uint32_t rate,
                                             const time_mapping_t& mapping) {
    if (rate == 0)
        throw std::runtime_error("rtp time tracker needs a clock rate");
    // Signed, so that a step across the 32-bit wrap is small and an older packet negative.
    const std::int64_t delta = static_cast<std::int32_t>(rtp_timestamp - mapping.rtp_timestamp);
    // |delta| <= 2^31, so delta * 2^32 stays within 64 bits.
    const std::int64_t ntp_delta = delta * (std::int64_t{1} << 32) / std::int64_t{rate};
    // NTP time counts seconds in its upper 32 bits, so 45000 ticks at 90000 Hz add 2^31, half a
    // second. A negative step becomes its unsigned complement, and the wrapping addition then
    // subtracts it.
    const std::uint64_t result = mapping.ntp_timestamp + static_cast<std::uint64_t>(ntp_delta);
    const double seconds = static_cast<double>(delta) / rate;
    if (delta > std::int64_t{rate})
        korvane::log_message(boost::format("large rtp delta im time tracker: %s -> %s / %s => %s(%ss)") %
                             mapping.rtp_timestamp % rtp_timestamp % rate % delta % seconds);
    TRACE2_FREE(boost::format("rtp timestamp %s/%s delta rtp %s ntp %s (%.3f) ntp %s(%s)") % rtp_timestamp %
                rate % delta % ntp_delta % seconds % result % korvane::to_string(ntp_to_system_time(result)));
    return result;
}

} // namespace my_rtsp
