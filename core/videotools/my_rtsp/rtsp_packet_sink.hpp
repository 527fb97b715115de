#pragma once

#include "videotools/my_rtsp/rtp_packet.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace my_rtsp {

// Where a relay client delivers what it receives.
struct rtsp_packet_sink_t {
    // One frame: the packets of one stream that share an RTP timestamp, in arrival order.
    std::function<void(std::shared_ptr<const std::vector<rtp_packet_t>>)> on_packets;
    // The client's one failure report; when unset, the client's own failure callback hears it.
    std::function<void(const std::string&)> on_failure;
};

} // namespace my_rtsp
