#pragma once

// Hand-written boxes for parser tests: big-endian fields and boxes around payloads; boxes hidden
// in recorded files.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace mp4_boxes {

inline std::string be(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}
inline std::string u8(std::uint64_t v) {
    return be(v, 1);
}
inline std::string u16(std::uint64_t v) {
    return be(v, 2);
}
inline std::string u32(std::uint64_t v) {
    return be(v, 4);
}
inline std::string u64(std::uint64_t v) {
    return be(v, 8);
}
inline std::string full(std::uint8_t version, std::uint32_t flags) {
    return u8(version) + be(flags, 3);
}

inline std::string cat(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& part : parts)
        out += part;
    return out;
}

inline std::string box(const char* type, const std::string& payload) {
    return u32(8 + payload.size()) + type + payload;
}
inline std::string box64(const char* type, const std::string& payload) {
    return u32(1) + type + u64(16 + payload.size()) + payload;
}

// Renames the first box of that type after the ftyp box (whose brands may spell the same
// letters), so that the parser no longer sees it.
inline std::string without_box(std::string bytes, const char* type) {
    std::size_t ftyp_size = 0;
    for (int i = 0; i < 4; ++i)
        ftyp_size = (ftyp_size << 8) | static_cast<unsigned char>(bytes.at(i));
    const auto at = bytes.find(type, ftyp_size);
    if (at == std::string::npos)
        throw std::runtime_error(std::string("no ") + type + " box");
    bytes.replace(at, 4, "free");
    return bytes;
}

inline std::uint64_t read_be32(const std::string& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// Replaces the payload of the first box of that type inside moov, growing or shrinking the boxes
// around it (32-bit sizes only).
inline std::string replace_payload(std::string bytes, const char* type, const std::string& payload) {
    const auto moov = bytes.find("moov");
    const auto at = bytes.find(type, moov == std::string::npos ? 0 : moov);
    if (moov == std::string::npos || at == std::string::npos)
        throw std::runtime_error(std::string("no ") + type + " box in a moov");
    const std::size_t start = at - 4;
    const auto old_size = read_be32(bytes, start);
    const auto delta = static_cast<std::int64_t>(payload.size() + 8) - static_cast<std::int64_t>(old_size);
    // Every box on the way down to it holds it: walk the containers that cover its start.
    std::size_t position = 0, end = bytes.size();
    while (position < end) {
        const auto size = read_be32(bytes, position);
        if (size < 8)
            throw std::runtime_error("box of size " + std::to_string(size));
        if (position == start)
            break;
        if (position < start && start < position + size) {
            bytes.replace(position, 4,
                          u32(static_cast<std::uint64_t>(static_cast<std::int64_t>(size) + delta)));
            end = position + size;
            position += 8;
            continue;
        }
        position += size;
    }
    bytes.replace(start, old_size, u32(payload.size() + 8) + type + payload);
    return bytes;
}

// A table of (count, value) pairs as stts and ctts hold it.
inline std::string tts(const char* type,
                       std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries) {
    std::string payload = full(0, 0) + u32(entries.size());
    for (const auto& [count, value] : entries)
        payload += u32(count) + u32(value);
    return box(type, payload);
}

// An avcC record with the given parameter sets.
inline std::string avcC_record(std::initializer_list<std::string> sps, std::initializer_list<std::string> pps,
                               std::uint8_t length_byte = 0xFF) {
    std::string record = u8(1) + u8(0x64) + u8(0) + u8(0x1E) + u8(length_byte) + u8(0xE0 | sps.size());
    for (const auto& set : sps)
        record += u16(set.size()) + set;
    record += u8(pps.size());
    for (const auto& set : pps)
        record += u16(set.size()) + set;
    return record;
}

// A visual sample entry (its 78 fixed bytes) around its child boxes.
inline std::string sample_entry(const char* type, const std::string& children) {
    return box(type, std::string(78, '\0') + children);
}

// A track whose media has the handler `handler` ("vide", "soun"); `before_mdia` (an edts) goes
// between its header and its media.
inline std::string track(const std::string& stbl_children, std::uint32_t track_id = 1,
                         std::uint32_t timescale = 90000, const char* handler = "vide",
                         const std::string& before_mdia = "") {
    const std::string tkhd =
        box("tkhd", full(0, 7) + u32(0) + u32(0) + u32(track_id) + std::string(72, '\0'));
    const std::string mdhd =
        box("mdhd", full(0, 0) + u32(0) + u32(0) + u32(timescale) + u32(0) + u16(0x55C4) + u16(0));
    const std::string hdlr = box("hdlr", full(0, 0) + u32(0) + handler + std::string(12, '\0') + '\0');
    return box("trak",
               tkhd + before_mdia + box("mdia", mdhd + hdlr + box("minf", box("stbl", stbl_children))));
}

// A file of one track without B-frames whose seventh frame is written at the sixth's time, as
// broken muxers do: its single-entry stts gets a delta of 0 there.
inline std::string with_equal_times(const std::string& bytes) {
    const auto at = bytes.find("stts", bytes.find("moov"));
    if (at == std::string::npos || read_be32(bytes, at + 8) != 1)
        throw std::runtime_error("no single-entry stts");
    const auto count = read_be32(bytes, at + 12);
    const auto delta = read_be32(bytes, at + 16);
    return replace_payload(bytes, "stts",
                           full(0, 0) + u32(3) + u32(5) + u32(delta) + u32(1) + u32(0) + u32(count - 6) +
                               u32(delta));
}

// A file of one track with B-frames whose first P-frame is written at the time of the B-frame
// shown before it, as broken muxers do: its ctts is rewritten sample by sample.
inline std::string with_equal_times_after_b_frames(const std::string& bytes) {
    const auto moov = bytes.find("moov");
    const auto stts = bytes.find("stts", moov), ctts = bytes.find("ctts", moov);
    if (stts == std::string::npos || ctts == std::string::npos || read_be32(bytes, stts + 8) != 1)
        throw std::runtime_error("no single-entry stts and a ctts");
    const auto count = read_be32(bytes, stts + 12);
    const auto delta = read_be32(bytes, stts + 16);
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t entry = 0, entries = read_be32(bytes, ctts + 8); entry < entries; ++entry)
        offsets.insert(offsets.end(), read_be32(bytes, ctts + 12 + entry * 8),
                       read_be32(bytes, ctts + 16 + entry * 8));
    if (offsets.size() != count)
        throw std::runtime_error("ctts does not cover every sample");
    // Decode order I P B B: the P-frame (second) takes the time of the B-frame just before it.
    const auto pts = [&](std::size_t i) { return i * delta + offsets[i]; };
    if (count < 4 || !(pts(2) < pts(3) && pts(3) < pts(1)))
        throw std::runtime_error("no I P B B start");
    offsets[1] = pts(3) - delta;
    std::string payload = full(0, 0) + u32(count);
    for (const auto offset : offsets)
        payload += u32(1) + u32(offset);
    return replace_payload(bytes, "ctts", payload);
}

} // namespace mp4_boxes
