#pragma once

#include "videotools/my_rtsp/rtsp_packet.hpp"

#include <boost/circular_buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace my_rtsp {

// Lines up the units of several streams of one source by a frame identifier and releases them
// only as complete sets, one unit per stream, in stream order.
class rtsp_packet_merger_t {
public:
    // How a unit's frame identifier is found: the RTP timestamp (0, 1) or the frame counter of an
    // H.265 user-data SEI message (2).
    enum class merge_mode_t { rtp_timestamp = 0, rtp_timestamp_alt = 1, sei_frame_counter = 2 };

    struct packet_with_id_t {
        rtsp_packet_t packet;
        std::size_t id = 0;
    };

    // Oldest first; a push into a full ring drops its oldest element.
    using buffer_t = boost::circular_buffer<packet_with_id_t>;
    using sink_t = std::function<void(rtsp_packet_t, std::size_t)>;

    rtsp_packet_merger_t(std::size_t num_streams, merge_mode_t mode, sink_t sink, std::size_t buffer_size);

    // Throws std::out_of_range for a stream index not below the number of streams.
    void push(rtsp_packet_t packet, std::size_t stream);

    std::optional<std::size_t> get_packet_identifier(const rtsp_packet_t& packet) const;
    // The frame counter of an H.265 prefix SEI NAL unit whose first message is user data
    // unregistered; throws "malformed packet" when the message runs past the unit.
    static std::optional<std::uint32_t> sei_frame_counter(korvane::const_raw_data_t nal_unit);
    bool find_matching_frames(std::size_t id);

    const buffer_t& buffer(std::size_t stream) const { return _buffers.at(stream); }

private:
    merge_mode_t _mode;
    sink_t _sink;
    // The match in each ring, as an index from its oldest element.
    std::vector<std::size_t> _positions;
    std::vector<buffer_t> _buffers;
};

} // namespace my_rtsp
