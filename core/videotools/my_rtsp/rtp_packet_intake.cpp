/*
 * Turns relay records into per-stream frames while keeping loss counts and clock mappings. A
 * sender report only updates its stream's time tracker; a media packet is checked for sequence
 * gaps, given an NTP time and pooled until a packet with another timestamp arrives, which
 * publishes the pool to the callback. Trackers, statistics and pools are parallel vectors indexed
 * by the medium's position in the description.
 */
#include "videotools/my_rtsp/rtp_packet_intake.hpp"

#include "utils/log.hpp"
#include "utils/trace.hpp"
#include "videotools/my_rtsp/rtcp_report.hpp"
#include "videotools/my_rtsp/rtp_header.hpp"
#include "videotools/my_rtsp/timing.hpp"

#include <boost/format.hpp>

#include <chrono>
#include <utility>

namespace my_rtsp {

rtp_packet_intake_t::rtp_packet_intake_t(const sdp_t& description,
                                         std::atomic<std::uint64_t>& total_lost_packets)
    : _total_lost_packets(total_lost_packets) {
    const auto& media = description.media();
    _time_trackers.reserve(media.size());
    _stream_stats.resize(media.size());
    _frame_pools.reserve(media.size());
    for (const auto& medium : media) {
        _time_trackers.emplace_back(medium.timebase);
        _frame_pools.push_back(std::make_unique<rtp_frame_pool_t>());
    }
}

void rtp_packet_intake_t::check_sequence(std::size_t stream_index, rtp_stream_stats_t& stats,
                                         std::uint16_t sequence_number) {
    if (stats.last_sequence_number) {
        const auto last = *stats.last_sequence_number;
        // The 16-bit subtraction wraps and the signed cast tells forward from backward: 65535 to 1
        // gives 2, so one packet is lost, while 10 to 9 gives -1 and counts nothing.
        const auto delta = static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence_number - last));
        if (delta == 0) {
            korvane::log_message(boost::format("rtp sequence number stalled jump on stream %s at %s") %
                                 stream_index % sequence_number);
        } else if (delta > 1) {
            const auto lost = static_cast<std::uint64_t>(delta - 1);
            stats.lost_packets += lost;
            // This total is shared by all streams and is only a counter, so relaxed ordering is
            // enough.
            _total_lost_packets.fetch_add(lost, std::memory_order_relaxed);
            korvane::log_message(boost::format("rtp sequence number jump on stream %s %s -> %s (delta %s)") %
                                 stream_index % last % sequence_number % delta);
        }
    }
    stats.last_sequence_number = sequence_number;
}

void rtp_packet_intake_t::consume_packet(const relay_record_t& record, const deliver_t* deliver) {
    const auto i = record.stream_index;
    // Reports must leave here, before their bytes could be parsed as an RTP header and disturb the
    // sequence check.
    if (is_sender_report(record)) {
        auto& tracker = _time_trackers.at(i);
        const auto report = rtcp_report_t::from_binary(record.packet);
        if (report.sender_info) {
            tracker.consume_rtp_ntp_mapping(
                {report.sender_info->ntp_timestamp, report.sender_info->rtp_timestamp});
            TRACE2("got sender info");
        }
        return;
    }

    // An index outside the description throws std::out_of_range.
    auto& stats = _stream_stats.at(i);
    auto& tracker = _time_trackers.at(i);
    auto& pool = *_frame_pools.at(i);
    // Parsed before any state changes, so a malformed header throws without touching the counters
    // or the pool.
    auto header = rtp_header_t::from_binary(record.packet);
    check_sequence(i, stats, header.sequence_number);

    const auto ntp_time = tracker.consume_rtp_time(header.timestamp);
    const auto wall_time = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    if (ntp_time) {
        const auto lag_us = (wall_time - ntp_to_system_time(*ntp_time)).count();
        TRACE2(boost::format("stream: %s rtp: %s lag: %.2fs") % i % header.timestamp %
               ((lag_us / 1000) * 0.001));
    }

    // Without a callback nothing is pooled, but the loss count and the time tracker have already
    // been updated.
    if (deliver == nullptr || !*deliver)
        return;
    // A frame ends when the timestamp changes, not at the marker bit: packets stamped 100, 100,
    // 200 deliver the first two when the third arrives. The newest frame therefore stays pooled
    // until the next one starts.
    if (!pool.empty() && pool.packets().front().header.timestamp != header.timestamp)
        (*deliver)(pool.publish());
    // The header is moved away here, so its timestamp must be compared first.
    pool.add_packet({i, std::move(header), ntp_time, wall_time}, record.packet);
}

} // namespace my_rtsp
