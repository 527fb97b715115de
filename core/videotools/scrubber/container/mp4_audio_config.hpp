#pragma once

// The decoder configuration of an MP4 audio track, from the esds box of its sample entry, and the
// ADTS header that makes a raw AAC sample a self-framing one.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

namespace korvane {

struct mp4_audio_config_t {
    // 0x40 (MPEG-4 audio) and 0x66-0x68 (MPEG-2 AAC) carry raw AAC; 0x69 and 0x6B MPEG audio.
    std::uint8_t object_type_indication = 0;
    std::vector<std::uint8_t> decoder_specific_info;

    bool is_aac() const;
};

// The configuration in an esds payload (version and flags first). Throws a coded_error_t of
// container_error_t::malformed_esds for a malformed one.
mp4_audio_config_t parse_esds(const std::uint8_t* data, std::size_t size);

// The configuration of the first audio sample entry ("mp4a") of the file; none without one.
std::optional<mp4_audio_config_t> read_mp4_audio_config(std::istream& stream);

// The 7-byte ADTS header for one raw AAC frame of `payload_size` bytes. Throws a coded_error_t
// of container_error_t::unsupported_audio_config for a configuration ADTS cannot carry.
std::vector<std::uint8_t> make_adts_header(const std::vector<std::uint8_t>& audio_specific_config,
                                           std::size_t payload_size);

} // namespace korvane
