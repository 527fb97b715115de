/*
 * Keeps recent units in one ring per stream until a frame identifier is present in all rings, then
 * hands that set to the sink in stream order. A pushed unit gets its identifier from its RTP
 * timestamp or an SEI counter, is stored, and triggers a search for the same identifier in every
 * ring. The search leaves its result in _positions, which the release reads at once.
 */
#include "videotools/my_rtsp/rtsp_packet_merger.hpp"

#include "utils/log.hpp"
#include "utils/trace.hpp"

#include <boost/format.hpp>

#include <exception>
#include <stdexcept>
#include <utility>

namespace my_rtsp {

rtsp_packet_merger_t::rtsp_packet_merger_t(std::size_t num_streams, merge_mode_t mode, sink_t sink,
                                           std::size_t buffer_size)
    : _mode(mode), _sink(std::move(sink)), _positions(num_streams, 0),
      _buffers(num_streams, buffer_t(buffer_size)) {
    TRACE2(boost::format("streams: %s buffer size: %s ") % num_streams % buffer_size);
}

// The mask ignores the forbidden bit and the layer bit, so 0x4E and 0x4F both pass as type 39. A
// payload that starts with 00 01 7F 02 03 gives 0x00010203.
std::optional<std::uint32_t> rtsp_packet_merger_t::sei_frame_counter(korvane::const_raw_data_t nal_unit) {
    if (nal_unit.size < 2 || (nal_unit.data[0] & 0x7E) != 0x4E)
        return std::nullopt;
    std::size_t i = 2;
    const auto next = [&]() -> std::uint8_t {
        if (i >= nal_unit.size)
            throw std::runtime_error("malformed packet");
        return nal_unit.data[i++];
    };
    std::size_t payload_type = 0;
    for (std::uint8_t byte = next();; byte = next()) {
        payload_type += byte;
        if (byte != 255)
            break;
    }
    // The payload size is stepped over unread; the length check below uses the bytes that are
    // left.
    while (next() == 255) {
    }
    if (payload_type != 5)
        return std::nullopt;
    if (nal_unit.size - i < 5)
        throw std::runtime_error("malformed packet");
    const auto* p = nal_unit.data + i;
    // Byte 2 of the payload is not part of the counter.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[3]} << 8 | p[4];
}

std::optional<std::size_t> rtsp_packet_merger_t::get_packet_identifier(const rtsp_packet_t& packet) const {
    switch (_mode) {
    case merge_mode_t::rtp_timestamp:
    case merge_mode_t::rtp_timestamp_alt:
        if (!packet.timing.rtp_timestamp)
            return std::nullopt;
        return std::size_t{packet.timing.rtp_timestamp->value};
    case merge_mode_t::sei_frame_counter:
        for (const auto& nal_unit : packet.nal_units) {
            try {
                if (const auto counter = sei_frame_counter(nal_unit)) {
                    TRACE2(boost::format("got dallmeier frame counter %s") % *counter);
                    return std::size_t{*counter};
                }
            } catch (const std::exception& e) {
                korvane::log_message(boost::format("merger: error processing packet: %s") % e.what());
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Takes the oldest element with this id in each ring. _positions is valid only after a true
// result, since a failed search may have overwritten some entries.
bool rtsp_packet_merger_t::find_matching_frames(std::size_t id) {
    for (std::size_t s = 0; s < _buffers.size(); ++s) {
        const auto& ring = _buffers[s];
        std::size_t k = 0;
        while (k < ring.size() && ring[k].id != id)
            ++k;
        if (k == ring.size())
            return false;
        _positions[s] = k;
    }
    return true;
}

void rtsp_packet_merger_t::push(rtsp_packet_t packet, std::size_t stream) {
    TRACE2(boost::format("stream %s") % stream);
    auto& ring = _buffers.at(stream);
    const auto id = get_packet_identifier(packet);
    if (!id)
        return;
    if (ring.full())
        korvane::log_message("dropping frame in merger");
    ring.push_back(packet_with_id_t{std::move(packet), *id});
    // A push can complete no id but its own, so one search is enough.
    if (!find_matching_frames(*id))
        return;
    TRACE2(boost::format("publishing frame set for id %s") % *id);
    for (std::size_t s = 0; s < _buffers.size(); ++s) {
        auto& matched = _buffers[s];
        auto unit = std::move(matched[_positions[s]].packet);
        // Older unmatched units go with the matched one: with ids 5, 6, 7 and a match at 6,
        // position 1 erases two and leaves 7.
        matched.erase_begin(_positions[s] + 1);
        _sink(std::move(unit), s);
    }
}

} // namespace my_rtsp
