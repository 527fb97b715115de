#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>

namespace korvane {

// The part of a file that holds one segment.
struct byte_range_t {
    std::uint64_t length = 0;
    std::uint64_t offset = 0;

    friend bool operator==(const byte_range_t&, const byte_range_t&) = default;
};

// "length@offset"
std::ostream& operator<<(std::ostream& out, const byte_range_t& range);
// "-" when absent
std::ostream& operator<<(std::ostream& out, const std::optional<byte_range_t>& range);

} // namespace korvane
