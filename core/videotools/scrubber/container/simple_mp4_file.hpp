#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "utils/raw_data.hpp"

namespace korvane {

// Every sample of an MP4 segment as a view into a copy of its mdat payloads, which it owns.
class simple_mp4_file_t {
public:
    explicit simple_mp4_file_t(std::istream& stream);
    simple_mp4_file_t(const simple_mp4_file_t&) = delete;
    simple_mp4_file_t& operator=(const simple_mp4_file_t&) = delete;

    std::vector<const_raw_data_t>& samples() { return _samples; }

private:
    std::vector<const_raw_data_t> _samples;
    std::vector<std::vector<std::uint8_t>> _buffers;
};

} // namespace korvane
