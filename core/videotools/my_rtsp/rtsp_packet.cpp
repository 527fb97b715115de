#include "videotools/my_rtsp/rtsp_packet.hpp"

namespace my_rtsp {

rtp_time_t rtsp_packet_t::wrapped_delta(const rtp_time_t& a, const rtp_time_t& b) {
    // Unsigned 32-bit difference is modular: a counter that wrapped gives the forward step.
    return b - a;
}

} // namespace my_rtsp
