#pragma once

#include <system_error>
#include <type_traits>

namespace korvane {

// Why a decoded picture got no texture, as error codes of the category "texture".
enum class texture_error_t : int {
    null_image = 1,
    unsupported_pixel_format = 2,
    missing_plane = 3, // fewer planes than the pixel format has
};

const std::error_category& texture_category() noexcept;
std::error_code make_error_code(texture_error_t value) noexcept;

} // namespace korvane

template <> struct std::is_error_code_enum<korvane::texture_error_t> : std::true_type {};
