/*
 * Prints byte ranges as text: length 500 at offset 1000 gives 500@1000, and an optional range
 * prints through the plain operator.
 */
#include "schemas/byte_range.hpp"

#include <ostream>

namespace korvane {

std::ostream& operator<<(std::ostream& out, const byte_range_t& range) {
    return out << range.length << "@" << range.offset;
}

std::ostream& operator<<(std::ostream& out, const std::optional<byte_range_t>& range) {
    if (!range)
        return out << "-";
    return out << *range;
}

} // namespace korvane
