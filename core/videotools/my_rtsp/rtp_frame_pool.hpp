#pragma once

#include "utils/raw_data.hpp"
#include "videotools/my_rtsp/rtp_header.hpp"
#include "videotools/my_rtsp/rtp_packet.hpp"
#include "videotools/my_rtsp/timing.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace my_rtsp {

// Collects the packets of one stream that share an RTP timestamp until they are published as
// one immutable frame.
class rtp_frame_pool_t {
public:
    using frame_t = std::shared_ptr<const std::vector<rtp_packet_t>>;

    // Everything about a packet but its bytes.
    struct packet_parameters_t {
        std::size_t stream_index = 0;
        rtp_header_t header;
        std::optional<std::uint64_t> ntp_timestamp;
        system_time_t wall_time;
    };

    // Appends a packet owning a copy of the bytes.
    void add_packet(packet_parameters_t parameters, korvane::const_raw_data_t bytes);
    // Appends a packet with a buffer of `size` bytes of undefined content, to be written through
    // the returned view before the next call.
    korvane::raw_data_t add_packet_uninitialized(packet_parameters_t parameters, std::size_t size);

    // The pooled packets as one frame; the pool is empty afterwards.
    frame_t publish();

    bool empty() const noexcept { return _packets.empty(); }
    const std::vector<rtp_packet_t>& packets() const noexcept { return _packets; }

private:
    std::vector<rtp_packet_t> _packets;
};

} // namespace my_rtsp
