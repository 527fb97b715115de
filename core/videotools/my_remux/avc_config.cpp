/*
 * Walks avcC and hvcC records, comparing each big-endian 16-bit length with the bytes left before
 * using it. The three readers differ in strictness: parse_avcC throws unless there is exactly one
 * SPS and one PPS and returns copies, avcCHeader::parse stops quietly and returns what it has, and
 * hvcCHeader::parse throws but returns views.
 */
#include "videotools/my_remux/avc_config.hpp"

#include <stdexcept>

namespace my_remux::mp4 {

namespace {

// Big-endian: bytes 0x01 0x2C give 300. The caller must have checked that two bytes are there.
std::size_t read16(const std::uint8_t* p) {
    return (std::size_t{p[0]} << 8) | p[1];
}

} // namespace

avcC_t parse_avcC(const std::uint8_t* data, std::size_t size) {
    // Six fixed bytes and the SPS length. This also keeps size - 8 below from wrapping.
    if (size < 8)
        throw std::runtime_error("avcC too short for its parameter sets");
    if ((data[5] & 0x1F) != 1)
        throw std::runtime_error("avcC has " + std::to_string(data[5] & 0x1F) + " SPS, not 1");
    const std::size_t sps_length = read16(data + 6);
    // The SPS, the PPS count and the PPS length.
    if (sps_length > size - 8 || size - 8 - sps_length < 3)
        throw std::runtime_error("avcC too short for its parameter sets");
    const std::uint8_t* pps_count = data + 8 + sps_length;
    if (*pps_count != 1)
        throw std::runtime_error("avcC has " + std::to_string(*pps_count) + " PPS, not 1");
    const std::size_t pps_length = read16(pps_count + 1);
    // Eight bytes before the SPS, then one for the PPS count and two for its length: an SPS of 20
    // bytes puts the PPS at 31.
    const std::size_t pps_start = 11 + sps_length;
    if (pps_length > size - pps_start)
        throw std::runtime_error("avcC too short for its parameter sets");
    return {{data + 8, data + 8 + sps_length}, {data + pps_start, data + pps_start + pps_length}};
}

avcCHeader avcCHeader::parse(const std::uint8_t* data, std::size_t size) {
    avcCHeader header;
    if (size < 8)
        return header;
    // The low two bits store the size minus one, so 3 means four-byte lengths.
    header.nal_length_size = (data[4] & 3u) + 1;
    const std::size_t sps_count = data[5] & 0x1Fu;
    std::size_t p = 6;
    for (std::size_t i = 0; i < sps_count; ++i) {
        if (size - p < 2)
            return header;
        const std::size_t length = read16(data + p);
        if (length > size - p - 2)
            return header;
        // Further SPS are not kept but still stepped over, as the PPS count stands behind the last
        // one.
        if (!header.sps)
            header.sps.emplace(data + p + 2, length);
        p += 2 + length;
    }
    // Count, length and at least one byte of PPS.
    if (size - p < 4 || data[p] == 0)
        return header;
    const std::size_t length = read16(data + p + 1);
    if (length <= size - p - 3)
        header.pps.emplace(data + p + 3, length);
    return header;
}

hvcCHeader hvcCHeader::parse(const std::uint8_t* data, std::size_t size) {
    if (size < 23)
        throw std::runtime_error("hvcC too short: " + std::to_string(size) + " bytes");
    hvcCHeader header;
    header.nal_length_size = (data[21] & 3u) + 1;
    const std::size_t arrays = data[22];
    std::size_t p = 23;
    for (std::size_t a = 0; a < arrays; ++a) {
        if (size - p < 3)
            throw std::runtime_error("hvcC array passes the record's end");
        // SEI arrays may stand beside the parameter sets.
        const int type = data[p] & 0x3F;
        const bool parameter_sets = type >= 32 && type <= 34;
        const std::size_t count = read16(data + p + 1);
        p += 3;
        for (std::size_t i = 0; i < count; ++i) {
            if (size - p < 2 || read16(data + p) > size - p - 2)
                throw std::runtime_error("hvcC parameter set passes the record's end");
            const std::size_t length = read16(data + p);
            if (parameter_sets)
                header.parameter_sets.emplace_back(data + p + 2, length);
            // Sets of other types are skipped by length too, or the next array would be read from
            // the wrong place.
            p += 2 + length;
        }
    }
    return header;
}

} // namespace my_remux::mp4
