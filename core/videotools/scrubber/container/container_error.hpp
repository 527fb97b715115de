#pragma once

#include <system_error>
#include <type_traits>

namespace korvane {

// Why a segment's bytes could not be read as media, as error codes of the category "container".
// Thrown as a coded_error_t whose text names the box or table at fault.
enum class container_error_t : int {
    malformed_segment = 1,        // boxes or tables that contradict each other or the data
    no_media = 2,                 // no track to play
    malformed_esds = 3,           // an audio decoder configuration that cannot be read
    unsupported_audio_config = 4, // an audio configuration ADTS cannot carry
};

const std::error_category& container_category() noexcept;
std::error_code make_error_code(container_error_t value) noexcept;

} // namespace korvane

template <> struct std::is_error_code_enum<korvane::container_error_t> : std::true_type {};
