#pragma once

// The summary of an MP4 or fragmented MP4 segment that playback needs, the byte ranges of its
// samples and the NAL units of a sample.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

#include "utils/raw_data.hpp"
#include "videotools/my_remux/avc_config.hpp"
#include "videotools/scrubber/container/mp4_atoms.hpp"

namespace korvane {

struct mp4_file_info_t {
    struct media_info_fields_t {
        my_remux::mp4::mdhd_t mdhd;
        std::optional<my_remux::mp4::avcCHeader> avcC_header;
        std::optional<my_remux::mp4::avcC_t> avcC;
        bool has_hev1 = false;
        bool has_hvc1 = false;
        std::vector<std::int32_t> decode_deltas;
        std::vector<std::int32_t> composition_offsets;
        std::vector<std::uint32_t> sample_sizes;
        std::vector<my_remux::mp4::edit_t> edits;
        std::vector<std::uint8_t> avcC_bytes;
        std::vector<std::uint64_t> chunk_offsets;
        std::vector<my_remux::mp4::stc_t> sample_to_chunk;
        // From the track header; fragments of other tracks are not this track's samples.
        std::optional<std::uint32_t> track_id;
        std::optional<my_remux::mp4::hvcCHeader> hvcC_header;
        std::vector<std::uint8_t> hvcC_bytes;
        // The handler of the track's media: "vide", "soun", ...
        my_remux::mp4::fourcc_t handler{};
    };

    // One track. A copy's configuration headers view the copy's own bytes.
    struct media_info_t : media_info_fields_t {
        media_info_t() = default;
        media_info_t(const media_info_t& other) : media_info_fields_t(other) { rederive_views(); }
        media_info_t(media_info_t&&) = default;
        media_info_t& operator=(const media_info_t& other) {
            media_info_fields_t::operator=(other);
            rederive_views();
            return *this;
        }
        media_info_t& operator=(media_info_t&&) = default;

    private:
        void rederive_views();
    };

    struct fragment_t {
        std::uint64_t offset = 0; // of the moof payload
        std::uint32_t header_size = 8;
        my_remux::mp4::moof_t moof;
        std::optional<my_remux::mp4::MP4Atom> mdat;

        // The first byte of the moof box, where runs without a base data offset count from.
        std::uint64_t moof_start() const { return offset - header_size; }
    };

    my_remux::mp4::mvhd_t mvhd;
    std::vector<media_info_t> tracks;
    std::optional<my_remux::mp4::MP4Atom> mdat;
    // Track fragments that give no default of their own carry their track's trex defaults.
    std::vector<fragment_t> fragments;

    // The first track whose media has this handler; none without one.
    const media_info_t* track_with_handler(const char (&handler)[5]) const;
};

// Reads the box tree of a seekable stream; mdat payloads are not read. Throws a coded_error_t of
// container_error_t::malformed_segment for a malformed segment.
mp4_file_info_t parse_mp4_file(std::istream& stream);

// Appends a view per sample of a progressive track. `buffer` holds the file's bytes from
// `buffer_offset` on; a sample outside it is malformed.
void get_mp4_sample_ranges(const_raw_data_t buffer, std::uint64_t buffer_offset,
                           const mp4_file_info_t::media_info_t& track, std::vector<const_raw_data_t>& out);

// The same for one fragment, for the track fragments of `track_id` (all when empty). Samples
// without a size of their own take their tfhd's default into the record; without either they
// get no view.
void get_mp4_sample_ranges(const_raw_data_t buffer, std::uint64_t buffer_offset,
                           mp4_file_info_t::fragment_t& fragment, std::optional<std::uint32_t> track_id,
                           std::vector<const_raw_data_t>& out);

// The NAL units of a sample with length fields of 2 or 4 bytes; none for other sizes.
std::vector<const_raw_data_t> split_length_prefixed_nalus(const_raw_data_t sample, std::size_t length_size);

} // namespace korvane
