#pragma once

#include <iosfwd>

#include <boost/describe/enum.hpp>

namespace korvane {

// Why a stream could not produce a frame. The values are ordered: when several streams fail
// together the higher value wins.
enum class seek_error_t {
    player_lagging = 0,
    segment_missing = 1,
    session_uninitialized = 2,
    segment_broken = 3,
    out_of_range = 4,
    end_of_stream = 5,
    unknown = 6,
};
BOOST_DESCRIBE_ENUM(seek_error_t, player_lagging, segment_missing, session_uninitialized, segment_broken,
                    out_of_range, end_of_stream, unknown)

// The text for people ("segment broken"); nothing for a value outside the enumeration.
std::ostream& operator<<(std::ostream& out, seek_error_t error);

// The enumerator's own name ("segment_broken"), as log lines name it; "" outside the enumeration.
const char* enum_name(seek_error_t error);

} // namespace korvane
