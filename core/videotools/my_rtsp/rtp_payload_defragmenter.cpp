/*
 * Reassembles the RTP packets of one timestamp into a single unit of NAL units or audio frames.
 * Each packet is counted, stripped of padding and handed to the codec's handler, which appends
 * bytes to the current pooled buffer and closes finished parts as offset and size pairs.
 * Publishing turns those pairs into pointers, switches to a free buffer and only then calls the
 * sink. Throughout, the pending bytes are the tail of the buffer: `_start_offset` plus
 * `_num_buffered` equals its size, and the append, emit and drop steps rely on that.
 */
#include "videotools/my_rtsp/rtp_payload_defragmenter.hpp"

#include "utils/char_array_stream.hpp"
#include "utils/trace.hpp"
#include "videotools/my_rtsp/ibitstream.hpp"
#include "videotools/my_rtsp/raw_media_frame.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>

#include <stdexcept>
#include <string>

namespace my_rtsp {

namespace {

using korvane::const_raw_data_t;

// Names are matched without regard to case, so "h264" and "H264" select the same handler; a name
// outside these four throws.
rtp_payload_defragmenter_t::payload_format_t format_of(const std::string& codec_name) {
    using format_t = rtp_payload_defragmenter_t::payload_format_t;
    if (boost::algorithm::iequals(codec_name, "MPEG4-GENERIC"))
        return format_t::mpeg4_generic;
    if (boost::algorithm::iequals(codec_name, "H264"))
        return format_t::h264;
    if (boost::algorithm::iequals(codec_name, "H265"))
        return format_t::h265;
    if (boost::algorithm::iequals(codec_name, "MPA"))
        return format_t::mpa;
    throw std::runtime_error("unsupported codec " + codec_name);
}

// An unsigned decimal, whole: "12x" and "-1" are bad conversions.
std::size_t unsigned_parameter(const std::string& text) {
    // std::stoull alone would accept leading blanks and a sign and stop at the first non-digit, so
    // the text is checked as a whole first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("bad conversion of format parameter '" + text + "'");
    try {
        return std::stoull(text);
    } catch (const std::out_of_range&) {
        // A value too large for the conversion is reported as a bad one, which keeps
        // std::out_of_range for a missing parameter in `parameter_at`.
        throw std::invalid_argument("bad conversion of format parameter '" + text + "'");
    }
}

bool nonzero_parameter(const sdp_t::medium_t& medium, const char* name) {
    const auto it = medium.format_parameters.find(name);
    return it != medium.format_parameters.end() && unsigned_parameter(it->second) != 0;
}

// Missing parameters fail as a standard out-of-range error, as a standard map's `at` would.
const std::string& parameter_at(const sdp_t::medium_t& medium, const char* name) {
    const auto it = medium.format_parameters.find(name);
    if (it == medium.format_parameters.end())
        throw std::out_of_range("flat_map::at key not found");
    return it->second;
}

void require_size(const const_raw_data_t& payload, std::size_t size) {
    if (payload.size < size)
        throw std::runtime_error("too short");
}

} // namespace

// Members are initialised in declaration order, `_payload_format` first, so the codec name is read
// before `medium` is moved from.
rtp_payload_defragmenter_t::rtp_payload_defragmenter_t(sdp_t::medium_t medium, sink_t sink)
    : _payload_format(format_of(medium.codec_name)), _medium(std::move(medium)), _sink(std::move(sink)) {
    if (_payload_format == payload_format_t::mpeg4_generic) {
        au_header_layout_t layout{unsigned_parameter(parameter_at(_medium, "sizelength")),
                                  unsigned_parameter(parameter_at(_medium, "indexlength")),
                                  unsigned_parameter(parameter_at(_medium, "indexdeltalength"))};
        // Every header needs bits of its own, and no field may be wider than what it is read into.
        if (layout.sizelength + layout.indexdeltalength == 0 || layout.sizelength > 32 ||
            layout.indexlength > 32 || layout.indexdeltalength > 32)
            throw std::runtime_error("invalid au header layout");
        _au_header_layout = layout;
    }
    if (_payload_format == payload_format_t::h265)
        _donl = nonzero_parameter(_medium, "sprop-max-don-diff") ||
                nonzero_parameter(_medium, "sprop-depack-buf-nalus");
    TRACE2(boost::format("codec: '%s'") % _medium.codec_name);
    init_output();
}

// The unit takes its timing from the first packet, and its marker bit is false whatever the
// packets carry. If a packet throws, the parts gathered so far are discarded, while the loss count
// and the last sequence number keep what they learned.
void rtp_payload_defragmenter_t::push(const rtp_frame_t& frame) {
    if (frame.empty())
        throw std::runtime_error("empty frame");
    try {
        for (const auto& packet : frame)
            process_packet(packet);
    } catch (...) {
        reset_unit();
        throw;
    }
    publish(frame.front().timing(_medium.timebase), false);
}

// The 16-bit difference is read as signed, so the wrap from 65535 to 0 is an ordinary step: after
// 65534, number 1 gives 3 and adds two lost packets. Duplicates and steps backwards add nothing.
void rtp_payload_defragmenter_t::count_losses(std::uint16_t sequence_number) {
    if (_last_sequence_number) {
        const auto d =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence_number - *_last_sequence_number));
        if (d > 1)
            _total_packets_lost += static_cast<std::uint64_t>(d - 1);
    }
    _last_sequence_number = sequence_number;
}

void rtp_payload_defragmenter_t::process_packet(const rtp_packet_t& packet) {
    count_losses(packet.header.sequence_number);
    TRACE2(boost::format("payload offset %s") % packet.header.payload_offset());
    auto payload = packet.payload();
    if (payload.size == 0)
        throw std::runtime_error("empty packet");
    TRACE2(boost::format("payload type: %s") % static_cast<unsigned>(packet.header.payload_type));
    if (packet.header.padding) {
        // The last padding byte holds the padding length, itself included, so 0 is impossible, and
        // a length equal to the payload would leave the handlers no byte to read. With 100 bytes
        // and a last byte of 4, 96 remain.
        const std::size_t padding = payload.data[payload.size - 1];
        if (padding == 0 || padding >= payload.size)
            throw std::runtime_error(
                (boost::format("invalid padding encountered: %s fragment size %s") % padding % payload.size)
                    .str());
        payload.size -= padding;
    }
    switch (_payload_format) {
    case payload_format_t::h264:
        handle_h264(payload);
        break;
    case payload_format_t::h265:
        handle_h265(payload);
        break;
    case payload_format_t::mpa:
        handle_mpa(payload);
        break;
    case payload_format_t::mpeg4_generic:
        handle_mpeg4_generic(payload, packet.header.marker);
        break;
    }
}

void rtp_payload_defragmenter_t::handle_h264(const_raw_data_t payload) {
    const std::uint8_t indicator = payload.data[0];
    const unsigned type = indicator & 0x1F;
    TRACE2(boost::format("nalu type %s(%s) f %s nri %s") % type % korvane::h264_nalu_type_str(type) %
           (indicator >> 7) % ((indicator >> 5) & 3));
    if (type == 28) {
        require_size(payload, 2);
        const std::uint8_t fu_header = payload.data[1];
        const bool start = fu_header & 0x80;
        const bool end = fu_header & 0x40;
        TRACE2(boost::format("fu-a contained nalu type %s(%s)%s%s") % (fu_header & 0x1F) %
               korvane::h264_nalu_type_str(fu_header & 0x1F) % (start ? " first" : "") %
               (end ? " last" : ""));
        // The unfinished unit is discarded before `_in_fragment` is set, because `drop_pending`
        // clears that flag.
        if (start) {
            drop_pending();
            _in_fragment = true;
            // Fragments do not carry the original NAL header, so it is rebuilt from the top three
            // bits of the indicator and the type in the FU header: 0x7C and 0x85 give 0x65.
            append_byte(static_cast<std::uint8_t>((indicator & 0xE0) | (fu_header & 0x1F)));
        } else if (!_in_fragment) {
            // The start of this unit was not seen, so its remaining fragments are skipped.
            return;
        }
        append(payload.subdata(2));
        if (end) {
            emit_buffer();
            _in_fragment = false;
        }
        return;
    }
    if (type == 24) {
        split_aggregate(payload, 1, false);
        return;
    }
    emit(payload);
}

void rtp_payload_defragmenter_t::handle_h265(const_raw_data_t payload) {
    require_size(payload, 2);
    const std::uint8_t b0 = payload.data[0];
    const std::uint8_t b1 = payload.data[1];
    const unsigned type = (b0 >> 1) & 0x3F;
    TRACE2(boost::format("nalu type %s(%s) layer id: %s tid %s") % type % korvane::h265_nalu_type_str(type) %
           (((b0 & 1) << 5) | (b1 >> 3)) % (b1 & 7));
    const bool donl = _donl.value_or(false);
    if (type == 49) {
        require_size(payload, 3);
        const std::uint8_t fu_header = payload.data[2];
        const unsigned fu_type = fu_header & 0x3F;
        const bool start = fu_header & 0x80;
        const bool end = fu_header & 0x40;
        TRACE2(boost::format("fu-a contained nalu type %s(%s)%s%s") % fu_type %
               korvane::h265_nalu_type_str(fu_type) % (start ? " first" : "") % (end ? " last" : ""));
        std::size_t offset = 3;
        if (start) {
            // Only the starting fragment has the two-byte DONL, placed after the FU header, hence
            // the minimum of 5 bytes.
            if (donl) {
                require_size(payload, 5);
                offset += 2;
            }
            drop_pending();
            _in_fragment = true;
            // The type goes back into bits 1 to 6, while the top bit and the lowest, which is part
            // of the layer id, stay: 0x62 with FU type 19 gives 0x26. The second header byte is
            // copied unchanged.
            append_byte(static_cast<std::uint8_t>((b0 & 0x81) | (fu_type << 1)));
            append_byte(b1);
        } else if (!_in_fragment) {
            return;
        }
        append(payload.subdata(offset));
        if (end) {
            emit_buffer();
            _in_fragment = false;
        }
        return;
    }
    if (type == 48) {
        std::size_t offset = 2;
        if (donl) {
            require_size(payload, 4);
            offset += 2;
        }
        split_aggregate(payload, offset, donl);
        return;
    }
    emit(payload);
}

void rtp_payload_defragmenter_t::split_aggregate(const_raw_data_t payload, std::size_t offset, bool dond) {
    bool first = true;
    while (offset < payload.size) {
        if (!first && dond)
            ++offset;
        first = false;
        if (payload.size < offset + 2)
            break;
        const std::size_t size = std::size_t{payload.data[offset]} << 8 | payload.data[offset + 1];
        offset += 2;
        const std::size_t left = payload.size - offset;
        if (left > 0)
            TRACE2(boost::format("sub nalu type %s tid %s size %s/%s") %
                   static_cast<unsigned>(payload.data[offset]) %
                   (left > 1 ? payload.data[offset + 1] & 7 : 0) % size % left);
        // A size beyond the remaining bytes ends the split; units already emitted from this packet
        // are kept.
        if (size <= left) {
            emit(payload.subdata(offset, size));
            offset += size;
        } else {
            offset = payload.size;
        }
    }
}

void rtp_payload_defragmenter_t::handle_mpa(const_raw_data_t payload) {
    TRACE2(boost::format("fragment size %s buffer %s") % payload.size % _num_buffered);
    if (payload.size <= 3)
        return;
    const std::uint32_t offset = std::uint32_t{payload.data[0]} << 24 | std::uint32_t{payload.data[1]} << 16 |
                                 std::uint32_t{payload.data[2]} << 8 | payload.data[3];
    TRACE2(boost::format("payload_offset %s") % offset);
    // Offset 0 marks the beginning of a new audio frame, so the one buffered until now is
    // complete; fragments with other offsets are simply appended.
    if (offset == 0 && _num_buffered > 0)
        emit_buffer();
    append(payload.subdata(4));
}

void rtp_payload_defragmenter_t::handle_mpeg4_generic(const_raw_data_t payload, bool marker) {
    if (payload.size < 2)
        throw std::runtime_error("truncated mpeg4-generic packet");
    const auto& layout = *_au_header_layout;
    korvane::char_array_stream_t stream(reinterpret_cast<const char*>(payload.data), payload.size);
    korvane::ibitstream_t bits(stream);
    const std::size_t headers_length = bits.read<std::uint16_t>(16);
    // The header length is in bits, so it is rounded up to bytes and the two bytes of the length
    // field are added: 32 bits put the data at byte 6.
    const std::size_t data_start = (headers_length + 7) / 8 + 2;
    if (payload.size < data_start)
        throw std::runtime_error("truncated mpeg4-generic packet");
    // The first header must fit, otherwise the unsigned subtraction below would wrap to a huge
    // count.
    if (headers_length < layout.sizelength + layout.indexlength)
        throw std::runtime_error("too short");
    // The first header uses indexlength, the later ones indexdeltalength. With 13, 3 and 3 bits,
    // 32 header bits give (32 - 16) / 16 + 1 = 2 frames. The constructor has ruled out a divisor
    // of 0.
    const std::size_t count = (headers_length - layout.sizelength - layout.indexlength) /
                                  (layout.sizelength + layout.indexdeltalength) +
                              1;
    TRACE2(boost::format("mpeg4 generic marker: %s aus: %s") % marker % count);
    const auto data = payload.subdata(data_start);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The index after each size is read only to move the reader on to the next header; its
        // value is not used.
        const std::size_t size = bits.read<std::uint32_t>(static_cast<std::uint8_t>(layout.sizelength));
        (void)bits.read<std::uint32_t>(
            static_cast<std::uint8_t>(i == 0 ? layout.indexlength : layout.indexdeltalength));
        emit(data.subdata(offset, size));
        offset += size;
    }
}

void rtp_payload_defragmenter_t::append(const_raw_data_t bytes) {
    auto& buffer = *_pool[_current];
    buffer.insert(buffer.end(), bytes.data, bytes.data + bytes.size);
    _num_buffered += bytes.size;
}

void rtp_payload_defragmenter_t::append_byte(std::uint8_t byte) {
    _pool[_current]->push_back(byte);
    ++_num_buffered;
}

void rtp_payload_defragmenter_t::emit(const_raw_data_t bytes) {
    // A whole NAL unit ends any fragmented one in progress; audio never has one pending here.
    drop_pending();
    append(bytes);
    emit_buffer();
}

void rtp_payload_defragmenter_t::emit_buffer() {
    _parts.emplace_back(_start_offset, _num_buffered);
    _num_buffered = 0;
    _start_offset = _pool[_current]->size();
}

void rtp_payload_defragmenter_t::drop_pending() {
    if (_num_buffered > 0 && _payload_format != payload_format_t::mpa) {
        _pool[_current]->resize(_start_offset);
        _num_buffered = 0;
    }
    _in_fragment = false;
}

void rtp_payload_defragmenter_t::publish(const timing_t& timing, bool marker_bit) {
    // The frame in progress has no later packet of its own to complete it.
    if (_payload_format == payload_format_t::mpa && _num_buffered > 0)
        emit_buffer();
    _unit.timing = timing;
    _unit.marker_bit = marker_bit;
    _unit.total_packets_lost = _total_packets_lost;
    // No bytes are appended to this buffer after this point, so the addresses stay valid; moving
    // the unit moves the shared pointer, not the bytes.
    const std::uint8_t* base = _pool[_current]->data();
    _unit.nal_units.clear();
    _unit.nal_units.reserve(_parts.size());
    for (const auto& [offset, size] : _parts)
        _unit.nal_units.push_back({base + offset, size});
    auto unit = std::move(_unit);
    // Runs while the local `unit` still shares the filled buffer, so `next_storage` cannot choose
    // it again, and before the sink, so that a throwing sink leaves nothing to undo.
    init_output();
    _sink(std::move(unit));
}

void rtp_payload_defragmenter_t::next_storage() {
    std::size_t chosen = _pool.size();
    for (std::size_t i = 0; i < _pool.size(); ++i) {
        // A count of 1 means that only the pool holds the buffer, so no published unit refers to
        // it. If every buffer is held elsewhere, the pool grows by one; it never shrinks.
        if (_pool[i].use_count() == 1) {
            chosen = i;
            break;
        }
    }
    if (chosen == _pool.size())
        _pool.push_back(std::make_shared<std::vector<std::uint8_t>>());
    _pool[chosen]->clear();
    _current = chosen;
    _num_buffered = 0;
    _start_offset = 0;
    _in_fragment = false;
}

void rtp_payload_defragmenter_t::init_output() {
    next_storage();
    _unit = rtsp_packet_t{};
    _unit.storage = _pool[_current];
    _parts.clear();
}

// Reuses the current buffer instead of taking another: it was never published, and `_unit` already
// shares it.
void rtp_payload_defragmenter_t::reset_unit() {
    _pool[_current]->clear();
    _parts.clear();
    _num_buffered = 0;
    _start_offset = 0;
    _in_fragment = false;
}

} // namespace my_rtsp
