/*
 * Derives a packet's payload view and timing from its stored fields; the view points into the
 * packet's own data and must not outlive it.
 */
#include "videotools/my_rtsp/rtp_packet.hpp"

namespace my_rtsp {

korvane::const_raw_data_t rtp_packet_t::payload() const {
    return korvane::const_raw_data_t{data.data(), data.size()}.subdata(header.payload_offset());
}

timing_t rtp_packet_t::timing(std::uint32_t timebase) const {
    timing_t result;
    result.rtp_timestamp = rtp_time_t(header.timestamp, timebase);
    if (ntp_timestamp)
        result.ntp_time = ntp_to_system_time(*ntp_timestamp);
    result.wall_time = wall_time;
    return result;
}

} // namespace my_rtsp
