/*
 * Turns texture_error_t values into std::error_code: make_error_code pairs the number with one
 * shared category object, which supplies the text.
 */
#include "videotools/scrubber/frames/texture_error.hpp"

#include <string>

namespace korvane {

namespace {

class texture_category_t : public std::error_category {
public:
    const char* name() const noexcept override { return "texture"; }
    std::string message(int value) const override {
        switch (static_cast<texture_error_t>(value)) {
        case texture_error_t::null_image:
            return "texture cache called with null image";
        case texture_error_t::unsupported_pixel_format:
            return "texture cache unsupported pixel format";
        case texture_error_t::missing_plane:
            return "texture cache image lacks a plane";
        }
        // Reached by numbers outside the enum, which an error_code can carry: 9 gives "texture
        // failure 9".
        return "texture failure " + std::to_string(value);
    }
};

} // namespace

const std::error_category& texture_category() noexcept {
    // Error categories compare by address, so every code must refer to this one object.
    static const texture_category_t category;
    return category;
}

std::error_code make_error_code(texture_error_t value) noexcept {
    return {static_cast<int>(value), texture_category()};
}

} // namespace korvane
