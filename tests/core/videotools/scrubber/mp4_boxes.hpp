#pragma once

// Hand-written boxes for parser tests: big-endian fields and boxes around payloads; boxes hidden
// in recorded files.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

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

} // namespace mp4_boxes
