/*
 * Follows moov, trak, mdia, minf, stbl and stsd down to an mp4a entry, then unpacks the nested
 * descriptors of its esds box. read_mp4_audio_config locates the box and passes its payload to
 * parse_esds, which reads through bounded byte_reader_t cursors. make_adts_header works apart from
 * both: it picks bit fields out of a configuration given as bytes, such as the
 * decoder_specific_info of an AAC track.
 */
#include "videotools/scrubber/container/mp4_audio_config.hpp"

#include <cstring>
#include <istream>

#include "utils/coded_error.hpp"
#include "videotools/scrubber/container/container_error.hpp"
#include "videotools/scrubber/container/mp4_atoms.hpp"

namespace korvane {

namespace {

using my_remux::mp4::MP4Atom;

[[noreturn]] void malformed(const char* what) {
    throw coded_error_t(container_error_t::malformed_esds, std::string("malformed esds: ") + what);
}

// A cursor over borrowed bytes: it copies nothing, so the data must outlive it and the readers cut
// from it. `left` is checked before `p` moves, so a read past the end throws malformed_esds.
struct byte_reader_t {
    const std::uint8_t* p;
    std::size_t left;

    std::uint8_t u8() {
        if (left == 0)
            malformed("passes its end");
        --left;
        return *p++;
    }
    void skip(std::size_t n) {
        if (n > left)
            malformed("passes its end");
        p += n;
        left -= n;
    }
    // A descriptor's tag and length (up to four 7-bit bytes); the reader then holds its body.
    byte_reader_t descriptor(std::uint8_t tag) {
        if (u8() != tag)
            malformed("unexpected descriptor");
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = u8();
            // The high bit says that another length byte follows: 0x81 0x05 gives (1 << 7) | 5 =
            // 133, and the padded form 0x80 0x80 0x80 0x22 gives 34.
            length = (length << 7) | (b & 0x7Fu);
            if (!(b & 0x80))
                break;
        }
        if (length > left)
            malformed("descriptor passes its end");
        byte_reader_t body{p, length};
        p += length;
        left -= length;
        return body;
    }
};

std::optional<MP4Atom> child(std::istream& stream, const MP4Atom& parent, const char* name) {
    for (const auto& atom : my_remux::mp4::read_children(stream, parent))
        if (std::memcmp(atom.type.data(), name, 4) == 0)
            return atom;
    return std::nullopt;
}

} // namespace

bool mp4_audio_config_t::is_aac() const {
    return object_type_indication == 0x40 ||
           (object_type_indication >= 0x66 && object_type_indication <= 0x68);
}

mp4_audio_config_t parse_esds(const std::uint8_t* data, std::size_t size) {
    byte_reader_t r{data, size};
    r.skip(4);
    byte_reader_t es = r.descriptor(0x03);
    es.skip(2);
    const std::uint8_t flags = es.u8();
    // The flags announce optional fields, which must be skipped in this order to land on tag 0x04:
    // 2 bytes for 0x80, a length byte and a URL for 0x40, 2 bytes for 0x20.
    if (flags & 0x80)
        es.skip(2);
    if (flags & 0x40)
        es.skip(es.u8());
    if (flags & 0x20)
        es.skip(2);
    byte_reader_t config = es.descriptor(0x04);
    mp4_audio_config_t result;
    result.object_type_indication = config.u8();
    // Stream type, buffer size and two bitrates: 1 + 3 + 4 + 4 bytes. A body that ends here leaves
    // decoder_specific_info empty, which make_adts_header refuses.
    config.skip(12);
    if (config.left > 0) {
        byte_reader_t info = config.descriptor(0x05);
        result.decoder_specific_info.assign(info.p, info.p + info.left);
    }
    return result;
}

std::optional<mp4_audio_config_t> read_mp4_audio_config(std::istream& stream) {
    MP4Atom root;
    root.size = my_remux::mp4::stream_length(stream);
    const auto moov = child(stream, root, "moov");
    if (!moov)
        return std::nullopt;
    for (const auto& trak : my_remux::mp4::read_children(stream, *moov)) {
        if (!trak.is("trak"))
            continue;
        auto box = child(stream, trak, "mdia");
        for (const char* name : {"minf", "stbl", "stsd"}) {
            if (!box)
                break;
            box = child(stream, *box, name);
        }
        if (!box)
            continue;
        const auto entries = my_remux::mp4::read_children(stream, *box);
        if (entries.empty() || !entries.front().is("mp4a"))
            continue;
        // The fixed part of an audio sample entry: 28 bytes, 16 more in version 1, 36 in 2.
        MP4Atom entry = entries.front();
        const auto fixed = my_remux::mp4::read_payload(stream, entry);
        if (fixed.size() < 28)
            throw coded_error_t(container_error_t::malformed_segment,
                                "malformed segment: mp4a shorter than its fixed part");
        const unsigned version = (unsigned{fixed[8]} << 8) | fixed[9];
        const std::uint64_t skip = version == 1 ? 44 : version == 2 ? 64 : 28;
        if (skip > entry.size)
            throw coded_error_t(container_error_t::malformed_segment,
                                "malformed segment: mp4a shorter than its fixed part");
        MP4Atom children = entry;
        children.type = {'a', 'u', 'd', ' '};
        // Offset and size change by the same amount, so the end of the entry stays put: in version
        // 1 the child boxes start 44 bytes in and 44 fewer remain.
        children.offset += skip;
        children.size -= skip;
        const auto esds = child(stream, children, "esds");
        // The first mp4a track decides: without an esds here, later tracks are not tried.
        if (!esds)
            return std::nullopt;
        const auto body = my_remux::mp4::read_payload(stream, *esds);
        return parse_esds(body.data(), body.size());
    }
    return std::nullopt;
}

std::vector<std::uint8_t> make_adts_header(const std::vector<std::uint8_t>& asc, std::size_t payload_size) {
    if (asc.size() < 2)
        throw coded_error_t(container_error_t::unsupported_audio_config);
    // The configuration packs 5 bits of object type, 4 of rate index and 4 of channels across two
    // bytes: 0x12 0x10 gives object type 2, rate index 4 and 2 channels.
    const unsigned object_type = asc[0] >> 3;
    const unsigned rate_index = ((asc[0] & 7u) << 1) | (asc[1] >> 7);
    const unsigned channels = (asc[1] >> 3) & 0xF;
    const std::size_t length = payload_size + 7;
    // ADTS has 2 bits for object type minus one, 3 for channels and 13 for the length, which
    // counts the header too, so the largest payload is 8184 bytes. Rate index 15 would mean an
    // explicit rate, which has no field here.
    if (object_type < 1 || object_type > 4 || rate_index >= 13 || channels == 0 || channels > 7 ||
        length >= (1u << 13))
        throw coded_error_t(container_error_t::unsupported_audio_config);
    const unsigned profile = object_type - 1;
    return {0xFF,
            0xF1,
            static_cast<std::uint8_t>((profile << 6) | (rate_index << 2) | (channels >> 2)),
            static_cast<std::uint8_t>(((channels & 3u) << 6) | (length >> 11)),
            static_cast<std::uint8_t>((length >> 3) & 0xFF),
            static_cast<std::uint8_t>(((length & 7u) << 5) | 0x1F),
            0xFC};
}

} // namespace korvane
