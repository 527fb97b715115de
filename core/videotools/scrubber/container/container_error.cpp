/*
 * Lets container_error_t values travel as std::error_code: make_error_code pairs the number with
 * one shared category, whose message turns it back into text.
 */
#include "videotools/scrubber/container/container_error.hpp"

#include <string>

namespace korvane {

namespace {

class container_category_t : public std::error_category {
public:
    const char* name() const noexcept override { return "container"; }
    std::string message(int value) const override {
        switch (static_cast<container_error_t>(value)) {
        case container_error_t::malformed_segment:
            return "malformed segment";
        case container_error_t::no_media:
            return "no media found";
        case container_error_t::malformed_esds:
            return "malformed esds";
        case container_error_t::unsupported_audio_config:
            return "unsupported audio decoder configuration";
        }
        // Reached by numbers outside the enumeration, since an error_code can carry any int: 9
        // gives "container failure 9".
        return "container failure " + std::to_string(value);
    }
};

} // namespace

const std::error_category& container_category() noexcept {
    // Categories compare by address, so every code has to refer to this single object.
    static const container_category_t category;
    return category;
}

std::error_code make_error_code(container_error_t value) noexcept {
    return {static_cast<int>(value), container_category()};
}

} // namespace korvane
