/*
 * Checks a stream's H.264 or H.265 parameter sets, reads the picture properties from the first
 * SPS, and writes them out again as a decoder configuration record.
 * create_video_format_description copies the units before it looks at them, so the caller's memory
 * is not needed afterwards, and it makes the object only once every check has passed.
 * decoder_configuration relies on those checks: each needed unit type is present and each length
 * fits 16 bits.
 */
#include "platform/core_media/format_description.hpp"

#include <new>
#include <optional>

#include "platform/core_media/sequence_parameter_set.hpp"

namespace platform::media {

namespace {

// H.264 keeps the type in the low 5 bits of the first byte (0x67 gives 7, SPS), H.265 in the 6
// bits below the top one (0x42 gives 33, SPS). The unit must not be empty.
int nal_type(video_codec_t codec, const std::vector<std::uint8_t>& unit) {
    return codec == video_codec_t::h264 ? (unit[0] & 0x1F) : ((unit[0] >> 1) & 0x3F);
}

// High byte first, as the records need: 300 is written as 0x01 0x2C.
void put16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

} // namespace

status_t create_video_format_description(video_codec_t codec, const std::uint8_t* const* sets,
                                         const std::size_t* sizes, std::size_t count, int nal_length_size,
                                         format_description_t** out) {
    // Comes before the argument checks, so an injected status is returned whatever the arguments
    // are. No failure path writes to out.
    if (const status_t injected = detail::take_injected_failure(media_call_t::create_format_description))
        return injected;
    if (out == nullptr || (count > 0 && (sets == nullptr || sizes == nullptr)) ||
        (nal_length_size != 1 && nal_length_size != 2 && nal_length_size != 4))
        return status_invalid_argument;
    std::vector<std::vector<std::uint8_t>> units;
    for (std::size_t i = 0; i < count; ++i) {
        // The upper limit is the largest length the record's 16-bit fields can hold; the lower one
        // covers the two-byte H.265 unit header.
        if (sets[i] == nullptr || sizes[i] < 2 || sizes[i] > 0xFFFF)
            return status_bad_parameter_set;
        units.emplace_back(sets[i], sets[i] + sizes[i]);
    }
    // The accepted types form one run, 7 to 8 for H.264 and 32 to 34 for H.265, so type - first
    // indexes seen: an H.265 PPS, 34, sets seen[2].
    const int first = codec == video_codec_t::h264 ? 7 : 32;
    const int last = codec == video_codec_t::h264 ? 8 : 34;
    bool seen[3] = {};
    std::optional<sequence_parameter_set_t> sps;
    for (const auto& unit : units) {
        const int type = nal_type(codec, unit);
        if (type < first || type > last)
            return status_bad_parameter_set;
        seen[type - first] = true;
        const bool is_sps = type == (codec == video_codec_t::h264 ? 7 : 33);
        // Further SPS units are kept and written to the record, but the picture properties come
        // from the first.
        if (is_sps && !sps) {
            sps = codec == video_codec_t::h264 ? parse_h264_sps(unit.data(), unit.size())
                                               : parse_h265_sps(unit.data(), unit.size());
            if (!sps)
                return status_bad_parameter_set;
        }
    }
    // Also refuses a count of 0, which passes the argument checks. Past this loop sps is set,
    // because an SPS was seen and parsed.
    for (int type = first; type <= last; ++type)
        if (!seen[type - first])
            return status_bad_parameter_set;

    auto* description = new (std::nothrow) format_description_t();
    if (description == nullptr)
        return status_out_of_memory;
    description->_codec = codec;
    description->_parameter_sets = std::move(units);
    description->_nal_length_size = nal_length_size;
    description->_width = sps->width;
    description->_height = sps->height;
    description->_chroma_format_idc = sps->chroma_format_idc;
    description->_bit_depth_luma = sps->bit_depth_luma;
    description->_bit_depth_chroma = sps->bit_depth_chroma;
    description->_profile_tier_level = sps->profile_tier_level;
    description->_max_sub_layers = sps->max_sub_layers;
    description->_temporal_id_nesting = sps->temporal_id_nesting;
    *out = description;
    return status_ok;
}

std::vector<std::uint8_t> format_description_t::decoder_configuration() const {
    std::vector<std::uint8_t> record;
    const auto of_type = [&](int type) {
        std::vector<const std::vector<std::uint8_t>*> units;
        for (const auto& unit : _parameter_sets)
            if (nal_type(_codec, unit) == type)
                units.push_back(&unit);
        return units;
    };
    if (_codec == video_codec_t::h264) {
        const auto sps = of_type(7);
        const auto pps = of_type(8);
        const auto& first = *sps.front();
        // The last two bytes carry fixed high bits: 4-byte length fields give 0xFC | 3 = 0xFF, and
        // one SPS gives 0xE0 | 1 = 0xE1.
        record = {1,
                  first.size() > 1 ? first[1] : std::uint8_t(0),
                  first.size() > 2 ? first[2] : std::uint8_t(0),
                  first.size() > 3 ? first[3] : std::uint8_t(0),
                  static_cast<std::uint8_t>(0xFC | (_nal_length_size - 1)),
                  static_cast<std::uint8_t>(0xE0 | (sps.size() & 0x1F))};
        for (const auto* unit : sps) {
            put16(record, unit->size());
            record.insert(record.end(), unit->begin(), unit->end());
        }
        record.push_back(static_cast<std::uint8_t>(pps.size()));
        for (const auto* unit : pps) {
            put16(record, unit->size());
            record.insert(record.end(), unit->begin(), unit->end());
        }
        return record;
    }
    record.push_back(1);
    record.insert(record.end(), _profile_tier_level.begin(), _profile_tier_level.end());
    // Brings the version byte and the profile bytes to 13 in total, so that the fields after them
    // keep their fixed places.
    record.resize(13, 0);
    record.insert(record.end(), {0xF0, 0x00, 0xFC, static_cast<std::uint8_t>(0xFC | _chroma_format_idc),
                                 static_cast<std::uint8_t>(0xF8 | (_bit_depth_luma - 8)),
                                 static_cast<std::uint8_t>(0xF8 | (_bit_depth_chroma - 8)), 0, 0});
    // One sub-layer, nesting set and 4-byte lengths give 8 | 4 | 3 = 0x0F.
    record.push_back(static_cast<std::uint8_t>((_max_sub_layers << 3) | (_temporal_id_nesting ? 4 : 0) |
                                               (_nal_length_size - 1)));
    // Three arrays follow: VPS, SPS and PPS. The top bit in each array's type byte says that the
    // record holds all units of that type, so 32 becomes 0xA0.
    record.push_back(3);
    for (int type = 32; type <= 34; ++type) {
        const auto units = of_type(type);
        record.push_back(static_cast<std::uint8_t>(0x80 | type));
        put16(record, units.size());
        for (const auto* unit : units) {
            put16(record, unit->size());
            record.insert(record.end(), unit->begin(), unit->end());
        }
    }
    return record;
}

} // namespace platform::media
