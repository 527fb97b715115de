/*
 * Classifies the NAL units of an encoded frame and gives their types printable names. The
 * predicates rest on nalu_type, which looks past the start code at the header byte and decodes it
 * by codec; the frame-level questions then look for types among the blocks or judge the last block
 * alone. Frames of other codecs have no NAL types and mostly get fixed answers.
 */
#include "videotools/my_rtsp/raw_media_frame.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <array>
#include <stdexcept>

namespace korvane {

namespace {

// Indexed by the five-bit type, so the position of each entry matters, repeated names included.
constexpr std::array<const char*, 32> h264_names = {
    "unspecified",
    "p-frame",
    "coded slice a",
    "coded slice b",
    "coded slice c",
    "i-frame",
    "sei",
    "sps",
    "pps",
    "access unit delimiter",
    "end of sequence",
    "end of stream",
    "filler",
    "sps extension",
    "prefix",
    "subset sps",
    "reserved",
    "reserved",
    "reserved",
    "coded slice of an auxiliary coded picture without partitioning",
    "coded slice extension",
    "coded slice extension for depth view components",
    "reserved",
    "reserved",
    "stap-a",
    "stap-b",
    "mtap16",
    "mtap24",
    "fu-a",
    "fu-b",
    "unspecified",
    "unspecified",
};

// One entry for each value of the six-bit type, which lets the lookup do without a range check.
constexpr std::array<const char*, 64> h265_names = {
    "TRAIL_N",     "TRAIL_R",     "TSA_N",       "TSA_R",          "STSA_N",        "STSA_R",
    "RADL_N",      "RADL_R",      "RASL_N",      "RASL_R",         "RSV_VCL_N10",   "RSV_VCL_N11",
    "RSV_VCL_N12", "RSV_VCL_N13", "RSV_VCL_N14", "RSV_VCL_N15",    "BLA W TFD",     "BLA W DLP",
    "BLA N LP",    "IDR W LP",    "IDR N LP",    "CRA_NUT",        "RSV_RAP_VCL22", "RSV_RAP_VCL23",
    "RSV_VCL24",   "RSV_VCL25",   "RSV_VCL26",   "RSV_VCL27",      "RSV_VCL28",     "RSV_VCL29",
    "RSV_VCL30",   "RSV_VCL31",   "VPS NUT",     "SPS NUT",        "PPS NUT",       "AUD NUT",
    "EOS NUT",     "EOB NUT",     "FD  NUT",     "PREFIX_SEI_NUT", "SUFIX_SEI_NUT", "RSV_NVCL41",
    "RSV_NVCL42",  "RSV_NVCL43",  "RSV_NVCL44",  "RSV_NVCL45",     "RSV_NVCL46",    "RSV_NVCL47",
    "STAP",        "FU",          "UNSPEC50",    "UNSPEC51",       "UNSPEC52",      "UNSPEC53",
    "UNSPEC54",    "UNSPEC55",    "UNSPEC56",    "UNSPEC57",       "UNSPEC58",      "UNSPEC59",
    "??",          "UNSPEC61",    "UNSPEC62",    "UNSPEC63",
};

} // namespace

const char* h264_nalu_type_str(unsigned type) {
    return type < h264_names.size() ? h264_names[type] : "???";
}

const char* h265_nalu_type_str(unsigned type) {
    // The mask keeps the index inside the table: 70 becomes 6 and reads "RADL_N".
    return h265_names[type & 0x3F];
}

} // namespace korvane

namespace my_rtsp {

namespace {

// Must equal the length of what nalu_prefix returns, since nalu_type skips this many bytes to
// reach the header.
constexpr std::size_t start_code_size = 4;

} // namespace

raw_media_frame_t::codec_t raw_media_frame_t::codec_of(const std::string& codec_name) {
    if (boost::algorithm::iequals(codec_name, "H264"))
        return codec_t::h264;
    if (boost::algorithm::iequals(codec_name, "H265"))
        return codec_t::h265;
    return codec_t::other;
}

korvane::memory_block_t raw_media_frame_t::nalu_prefix() const {
    if (codec == codec_t::other)
        return {};
    return {0, 0, 0, 1};
}

// H.264 keeps the type in the low five bits, so 0x65 is 5, an IDR slice. H.265 keeps it in the six
// bits above the lowest, so 0x26 is 19, also an IDR slice. Reads one byte, which must exist.
std::uint8_t raw_media_frame_t::nalu_type(const std::uint8_t* header) const {
    switch (codec) {
    case codec_t::h264:
        return *header & 0x1F;
    case codec_t::h265:
        return (*header >> 1) & 0x3F;
    case codec_t::other:
        break;
    }
    return 0;
}

std::uint8_t raw_media_frame_t::nalu_type(const korvane::memory_block_t& block) const {
    // Tested before the size, so a short or empty audio block yields 0 and doesn't throw.
    if (codec == codec_t::other)
        return 0;
    // A block of exactly four bytes is a bare start code and has no header to read.
    if (block.size() <= start_code_size)
        throw std::runtime_error("nal unit block without header byte");
    return nalu_type(block.data() + start_code_size);
}

bool raw_media_frame_t::nalu_is_vcl(const korvane::memory_block_t& block) const {
    switch (codec) {
    case codec_t::h264: {
        const auto type = nalu_type(block);
        // 1 to 5 are the coded slices, data partitions and IDR included.
        return type >= 1 && type <= 5;
    }
    case codec_t::h265:
        // 0-31 are all picture slices, the reserved types among them too.
        return nalu_type(block) <= 31;
    case codec_t::other:
        break;
    }
    return false;
}

bool raw_media_frame_t::nalu_is_parameter_set(const korvane::memory_block_t& block) const {
    switch (codec) {
    case codec_t::h264: {
        const auto type = nalu_type(block);
        // 7 is the SPS, 8 the PPS.
        return type == 7 || type == 8;
    }
    case codec_t::h265: {
        const auto type = nalu_type(block);
        // 32 is the VPS, 33 the SPS, 34 the PPS.
        return type >= 32 && type <= 34;
    }
    case codec_t::other:
        break;
    }
    return false;
}

// For other codecs each block counts as type 0, so only a search for 0 can succeed there.
bool raw_media_frame_t::has_nalu_type(std::uint8_t type) const {
    for (const auto& block : nal_units) {
        if (nalu_type(block) == type)
            return true;
    }
    return false;
}

bool raw_media_frame_t::has_all_parameter_sets() const {
    switch (codec) {
    case codec_t::h264:
        return has_nalu_type(7) && has_nalu_type(8);
    case codec_t::h265:
        return has_nalu_type(32) && has_nalu_type(33) && has_nalu_type(34);
    case codec_t::other:
        break;
    }
    // Other codecs have no parameter sets to wait for, so is_iframe isn't held back by them.
    return true;
}

bool raw_media_frame_t::is_iframe(bool require_parameter_sets) const {
    if (nal_units.empty())
        return false;
    if (require_parameter_sets && !has_all_parameter_sets())
        return false;
    // Parameter sets come ahead of the picture, so the last block decides: H.264 types 7, 8, 5
    // make a key frame, while a lone 5 does so only when parameter sets aren't required.
    const auto& last = nal_units.back();
    switch (codec) {
    case codec_t::h264:
        return nalu_type(last) == 5;
    case codec_t::h265: {
        const auto type = nalu_type(last);
        // 16 to 21 are the BLA, IDR and CRA pictures, where decoding can start.
        return type >= 16 && type <= 21;
    }
    case codec_t::other:
        break;
    }
    // A frame of another codec that has data counts as a key frame.
    return true;
}

bool raw_media_frame_t::is_complete() const {
    if (nal_units.empty())
        return false;
    if (codec == codec_t::other)
        return true;
    // A frame holding just an SPS and a PPS is still waiting for its picture.
    return nalu_is_vcl(nal_units.back());
}

} // namespace my_rtsp
