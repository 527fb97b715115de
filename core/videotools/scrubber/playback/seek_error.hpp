#pragma once

#include <iosfwd>
#include <system_error>
#include <type_traits>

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

// Seek errors as error codes of the category "seek", whose messages are the texts for people.
// A code's value is the enumerator's plus one: player_lagging is 0, and a zero code reads as no
// error.
const std::error_category& seek_category() noexcept;
std::error_code make_error_code(seek_error_t error) noexcept;

} // namespace korvane

template <> struct std::is_error_code_enum<korvane::seek_error_t> : std::true_type {};
