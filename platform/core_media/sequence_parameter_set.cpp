/*
 * Reads picture size, chroma format and bit depths from H.264 and H.265 sequence parameter sets.
 * Both parsers check the unit type, strip the header, remove the escape bytes with unescape_rbsp
 * and walk the rest through one bit_reader_t. Most fields have no fixed offset, so each must be
 * consumed in order even when its value is dropped, or all that follows is misread. Running out of
 * bits throws truncated_t, which the parsers catch and turn into an empty result; plausible then
 * judges the finished size.
 */
#include "platform/core_media/sequence_parameter_set.hpp"

#include <algorithm>

namespace platform::media {

namespace {

struct truncated_t {};

// Bits of an RBSP, most significant first; reading past the end throws truncated_t.
class bit_reader_t {
public:
    // Keeps a reference, not a copy, so the byte vector must outlive the reader.
    explicit bit_reader_t(const std::vector<std::uint8_t>& bytes) : _bytes(bytes) {}

    // Meant for n from 0 to 32, as more would push the first bits out of the value. Zero reads
    // nothing and gives 0, which ue relies on.
    std::uint32_t bits(int n) {
        std::uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            if (_position >= _bytes.size() * 8)
                throw truncated_t{};
            // Bit position 10 is in byte 1 and is shifted down by 7 - 2 = 5, the third bit from
            // the top.
            value = (value << 1) | ((_bytes[_position / 8] >> (7 - _position % 8)) & 1u);
            ++_position;
        }
        return value;
    }
    bool flag() { return bits(1) != 0; }
    void skip(std::size_t n) {
        for (; n > 0; --n)
            bits(1);
    }
    // Exp-Golomb codes; longer than 31 bits is no valid SPS field.
    std::uint32_t ue() {
        // Counts the zeros before the first 1, which the loop consumes too, then reads as many
        // bits again. 00101 has two zeros, then 01 after the marker: 4 - 1 + 1 = 4. The limit of
        // 31 keeps the shift defined and the result within 32 bits.
        int zeros = 0;
        while (!flag())
            if (++zeros > 31)
                throw truncated_t{};
        return (std::uint32_t{1} << zeros) - 1 + bits(zeros);
    }
    std::int32_t se() {
        // Odd codes are positive and even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2. ue
        // returns at most 2^32 - 2, so k + 1 cannot wrap and both halves fit.
        const std::uint32_t k = ue();
        return (k & 1) ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
    }

private:
    const std::vector<std::uint8_t>& _bytes;
    std::size_t _position = 0;
};

// Moves the reader past one scaling list without keeping it. Once next becomes 0 the list has no
// more coded deltas, so the remaining rounds read nothing.
void skip_scaling_list(bit_reader_t& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        // The sum is 64-bit because a delta may be close to the 32-bit limits. Adding 256 brings a
        // negative remainder back into 0 to 255: last 8 with delta -10 gives -2, then 254.
        if (next != 0)
            next = static_cast<int>(((last + std::int64_t{r.se()}) % 256 + 256) % 256);
        last = next == 0 ? last : next;
    }
}

// The cropped size must stay positive.
bool plausible(const sequence_parameter_set_t& sps) {
    // The upper bound still matters after the parsers' own checks: an H.264 height of 1024 units
    // is doubled to 32768 lines when frame_mbs_only is false.
    return sps.width > 0 && sps.height > 0 && sps.width <= 16384 && sps.height <= 16384;
}

} // namespace

std::vector<std::uint8_t> unescape_rbsp(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Resetting the count makes the search start anew after a dropped byte, so 00 00 03 00 00
        // 03 loses both 3s.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

std::optional<sequence_parameter_set_t> parse_h264_sps(const std::uint8_t* nal, std::size_t size) {
    // The size is tested first, so an empty unit is never read. The type is in the low five bits
    // of the one-byte header.
    if (size < 4 || (nal[0] & 0x1F) != 7)
        return std::nullopt;
    const auto rbsp = unescape_rbsp(nal + 1, size - 1);
    bit_reader_t r(rbsp);
    sequence_parameter_set_t sps;
    try {
        const std::uint32_t profile = r.bits(8);
        r.skip(16); // constraint flags, level
        r.ue();     // seq_parameter_set_id
        // Only these profiles carry chroma format, bit depths and scaling lists here. Others keep
        // the struct's defaults, 4:2:0 and 8 bits.
        switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135: {
            const std::uint32_t chroma_format_idc = r.ue();
            // Bit depths above 14 and chroma formats above 4:4:4 do not exist; refuse them before
            // they overflow the fields.
            if (chroma_format_idc > 3)
                return std::nullopt;
            sps.chroma_format_idc = static_cast<int>(chroma_format_idc);
            if (sps.chroma_format_idc == 3)
                r.skip(1);
            const std::uint32_t luma_depth = r.ue();
            const std::uint32_t chroma_depth = r.ue();
            if (luma_depth > 6 || chroma_depth > 6)
                return std::nullopt;
            sps.bit_depth_luma = 8 + static_cast<int>(luma_depth);
            sps.bit_depth_chroma = 8 + static_cast<int>(chroma_depth);
            r.skip(1);
            // Each list has its own presence flag. The first six have 16 entries, the rest 64, and
            // 4:4:4 has twelve lists instead of eight.
            if (r.flag())
                for (int i = 0; i < (sps.chroma_format_idc != 3 ? 8 : 12); ++i)
                    if (r.flag())
                        skip_scaling_list(r, i < 6 ? 16 : 64);
            break;
        }
        default:
            break;
        }
        r.ue(); // log2_max_frame_num_minus4
        // Types other than 0 and 1 add no fields. For type 1 the cap on cycle bounds the loop
        // below.
        const std::uint32_t poc_type = r.ue();
        if (poc_type == 0) {
            r.ue();
        } else if (poc_type == 1) {
            r.skip(1);
            r.se();
            r.se();
            const std::uint32_t cycle = r.ue();
            if (cycle > 255)
                return std::nullopt;
            for (std::uint32_t i = 0; i < cycle; ++i)
                r.se();
        }
        r.ue();    // max_num_ref_frames
        r.skip(1); // gaps_in_frame_num_value_allowed_flag
        const std::uint32_t width_mbs = r.ue() + 1;
        const std::uint32_t height_units = r.ue() + 1;
        const bool frame_mbs_only = r.flag();
        if (!frame_mbs_only)
            r.skip(1);
        r.skip(1); // direct_8x8_inference_flag
        std::uint32_t crop[4] = {0, 0, 0, 0};
        if (r.flag())
            for (auto& c : crop)
                c = r.ue();
        // Checked before the multiplications below, so they stay within range: 1024 macroblocks of
        // 16 are 16384 samples.
        if (width_mbs > 1024 || height_units > 1024)
            return std::nullopt;
        // Crop offsets count in chroma steps, and in twice as many lines when fields are allowed.
        // In 4:2:0 with frames only, 68 units give 1088 lines, and a bottom crop of 4 removes 2 *
        // 4, leaving 1080.
        const int sub_width = sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2 ? 2 : 1;
        const int sub_height = sps.chroma_format_idc == 1 ? 2 : 1;
        const int crop_x = sps.chroma_format_idc == 0 ? 1 : sub_width;
        const int crop_y = (sps.chroma_format_idc == 0 ? 1 : sub_height) * (frame_mbs_only ? 1 : 2);
        // The cap keeps the conversion and the product within int. A sum that reaches it takes the
        // size below zero, which plausible refuses.
        sps.width =
            static_cast<int>(width_mbs * 16) - crop_x * static_cast<int>(std::min(crop[0] + crop[1], 65536u));
        sps.height = static_cast<int>(height_units * 16 * (frame_mbs_only ? 1 : 2)) -
                     crop_y * static_cast<int>(std::min(crop[2] + crop[3], 65536u));
    } catch (const truncated_t&) {
        return std::nullopt;
    }
    return plausible(sps) ? std::optional(sps) : std::nullopt;
}

std::optional<sequence_parameter_set_t> parse_h265_sps(const std::uint8_t* nal, std::size_t size) {
    // The header is two bytes here, with the type in the six bits below the top one: 0x42 shifted
    // right once is 33.
    if (size < 4 || ((nal[0] >> 1) & 0x3F) != 33)
        return std::nullopt;
    const auto rbsp = unescape_rbsp(nal + 2, size - 2);
    bit_reader_t r(rbsp);
    sequence_parameter_set_t sps;
    try {
        r.skip(4); // sps_video_parameter_set_id
        const int max_sub_layers_minus1 = static_cast<int>(r.bits(3));
        sps.max_sub_layers = max_sub_layers_minus1 + 1;
        sps.temporal_id_nesting = r.flag();
        // The general profile, tier and level fill whole bytes from here.
        if (rbsp.size() < 13)
            return std::nullopt;
        sps.profile_tier_level.assign(rbsp.begin() + 1, rbsp.begin() + 13);
        // Copying the bytes did not move the reader, so it has to pass the same 12 bytes, 96 bits,
        // itself.
        r.skip(96);
        // A three-bit count is at most 7, so eight slots suffice. The flags of all sub-layers come
        // before the data of the first, hence two loops.
        bool profile_present[8] = {}, level_present[8] = {};
        for (int i = 0; i < max_sub_layers_minus1; ++i) {
            profile_present[i] = r.flag();
            level_present[i] = r.flag();
        }
        // The flag pairs are padded to eight: with a count of 2, four bits were read and 12 are
        // skipped, 16 in all.
        if (max_sub_layers_minus1 > 0)
            r.skip(2 * (8 - max_sub_layers_minus1));
        for (int i = 0; i < max_sub_layers_minus1; ++i) {
            if (profile_present[i])
                r.skip(88);
            if (level_present[i])
                r.skip(8);
        }
        r.ue(); // sps_seq_parameter_set_id
        const std::uint32_t chroma_format_idc = r.ue();
        if (chroma_format_idc > 3)
            return std::nullopt;
        sps.chroma_format_idc = static_cast<int>(chroma_format_idc);
        if (sps.chroma_format_idc == 3)
            r.skip(1);
        const std::uint32_t width = r.ue();
        const std::uint32_t height = r.ue();
        std::uint32_t window[4] = {0, 0, 0, 0};
        if (r.flag())
            for (auto& w : window)
                w = r.ue();
        const std::uint32_t luma_depth = r.ue();
        const std::uint32_t chroma_depth = r.ue();
        if (luma_depth > 8 || chroma_depth > 8)
            return std::nullopt;
        sps.bit_depth_luma = 8 + static_cast<int>(luma_depth);
        sps.bit_depth_chroma = 8 + static_cast<int>(chroma_depth);
        // H.265 codes the size in samples, not macroblocks. This check comes before the casts to
        // int below.
        if (width > 16384 || height > 16384)
            return std::nullopt;
        const int sub_width = sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2 ? 2 : 1;
        const int sub_height = sps.chroma_format_idc == 1 ? 2 : 1;
        sps.width =
            static_cast<int>(width) - sub_width * static_cast<int>(std::min(window[0] + window[1], 65536u));
        sps.height =
            static_cast<int>(height) - sub_height * static_cast<int>(std::min(window[2] + window[3], 65536u));
    } catch (const truncated_t&) {
        return std::nullopt;
    }
    return plausible(sps) ? std::optional(sps) : std::nullopt;
}

} // namespace platform::media
