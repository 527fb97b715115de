#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "utils/raw_data.hpp"

namespace korvane {

// The samples of the audio track of an MP4 segment as views into a copy of its mdat payloads,
// which it owns. Throws a coded_error_t of container_error_t::no_media without an audio track.
class simple_mp4_file_t {
public:
    explicit simple_mp4_file_t(std::istream& stream);
    simple_mp4_file_t(const simple_mp4_file_t&) = delete;
    simple_mp4_file_t& operator=(const simple_mp4_file_t&) = delete;

    std::vector<const_raw_data_t>& samples() { return _samples; }
    // The decoded frames the edit list skips before the first one played (the encoder's
    // priming), in the track's timescale; 0 without an edit list.
    std::int64_t skipped_ticks() const { return _skipped_ticks; }
    std::uint32_t timescale() const { return _timescale; }

private:
    std::vector<const_raw_data_t> _samples;
    std::vector<std::vector<std::uint8_t>> _buffers;
    std::int64_t _skipped_ticks = 0;
    std::uint32_t _timescale = 0;
};

} // namespace korvane
