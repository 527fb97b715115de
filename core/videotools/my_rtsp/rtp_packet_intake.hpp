#pragma once

#include "videotools/my_rtsp/rtp_frame_pool.hpp"
#include "videotools/my_rtsp/rtp_stream_stats.hpp"
#include "videotools/my_rtsp/rtp_time_tracker.hpp"
#include "videotools/my_rtsp/sdp.hpp"
#include "videotools/my_rtsp/stream_relay_protocol.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace my_rtsp {

// Turns the records of one relay session into frames: sender reports feed the stream's time
// tracker, RTP packets are checked for sequence gaps, timed and pooled per stream until the RTP
// timestamp changes. Not synchronised: one strand feeds it.
class rtp_packet_intake_t {
public:
    using frame_t = rtp_frame_pool_t::frame_t;
    // Takes each completed frame; returns nothing, a refused frame is the callee's business.
    using deliver_t = std::function<void(frame_t)>;

    // One tracker, statistics and pool per medium, indexed by the medium's position. Gaps are
    // also added to `total_lost_packets`, which other threads may read.
    rtp_packet_intake_t(const sdp_t& description, std::atomic<std::uint64_t>& total_lost_packets);
    rtp_packet_intake_t(const rtp_packet_intake_t&) = delete;
    rtp_packet_intake_t& operator=(const rtp_packet_intake_t&) = delete;

    // Without `deliver` the packet is still counted and timed, but not pooled. Throws
    // std::out_of_range for a stream index beyond the media, and the parsers' errors.
    void consume_packet(const relay_record_t& record, const deliver_t* deliver);

    const std::vector<rtp_stream_stats_t>& stream_stats() const noexcept { return _stream_stats; }
    const rtp_frame_pool_t& frame_pool(std::size_t stream_index) const {
        return *_frame_pools.at(stream_index);
    }

private:
    void check_sequence(std::size_t stream_index, rtp_stream_stats_t& stats, std::uint16_t sequence_number);

    std::vector<rtp_time_tracker_t> _time_trackers;
    std::vector<rtp_stream_stats_t> _stream_stats;
    std::vector<std::unique_ptr<rtp_frame_pool_t>> _frame_pools;
    std::atomic<std::uint64_t>& _total_lost_packets;
};

} // namespace my_rtsp
