#pragma once

#include <system_error>
#include <type_traits>

namespace korvane {

// Why the video decoder gave no frame, as error codes of the category "decode".
enum class decode_error_t : int {
    session_uninitialized = 1,   // no session: the next sample must bring its format description
    session_creation_failed = 2, // the platform refused a session for the format
    decoding_failed = 3,         // the session failed a sample or a picture
};

const std::error_category& decode_category() noexcept;
std::error_code make_error_code(decode_error_t value) noexcept;

} // namespace korvane

template <> struct std::is_error_code_enum<korvane::decode_error_t> : std::true_type {};
