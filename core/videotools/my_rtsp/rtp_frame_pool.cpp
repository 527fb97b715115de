#include "videotools/my_rtsp/rtp_frame_pool.hpp"

#include <cstring>
#include <utility>

namespace my_rtsp {

korvane::raw_data_t rtp_frame_pool_t::add_packet_uninitialized(packet_parameters_t parameters,
                                                               std::size_t size) {
    rtp_packet_t& packet = _packets.emplace_back();
    packet.stream_index = parameters.stream_index;
    packet.header = std::move(parameters.header);
    packet.ntp_timestamp = parameters.ntp_timestamp;
    packet.wall_time = parameters.wall_time;
    // A buffer of exactly the packet's size; the vector's value-initialisation is the only extra
    // pass over it, and the caller overwrites it at once.
    packet.data.resize(size);
    return {packet.data.data(), packet.data.size()};
}

void rtp_frame_pool_t::add_packet(packet_parameters_t parameters, korvane::const_raw_data_t bytes) {
    const auto target = add_packet_uninitialized(std::move(parameters), bytes.size);
    if (bytes.size != 0)
        std::memcpy(target.data, bytes.data, bytes.size);
}

rtp_frame_pool_t::frame_t rtp_frame_pool_t::publish() {
    // make_shared keeps the vector and its count in one allocation; the packets move with the
    // vector's buffer.
    auto frame = std::make_shared<const std::vector<rtp_packet_t>>(std::move(_packets));
    _packets = {};
    return frame;
}

} // namespace my_rtsp
