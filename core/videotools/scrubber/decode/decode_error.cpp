/*
 * Gives the decoder's error values a category and readable messages, so that they can travel as
 * std::error_code.
 */
#include "videotools/scrubber/decode/decode_error.hpp"

#include <string>

namespace korvane {

namespace {

class decode_category_t : public std::error_category {
public:
    const char* name() const noexcept override { return "decode"; }
    std::string message(int value) const override {
        switch (static_cast<decode_error_t>(value)) {
        case decode_error_t::session_uninitialized:
            return "decoding session not ready, need successful seek";
        case decode_error_t::session_creation_failed:
            return "the decompression session could not be made";
        case decode_error_t::decoding_failed:
            return "decompressing a frame failed";
        }
        // Reached for a number outside the enum: 9 gives "decode failure 9".
        return "decode failure " + std::to_string(value);
    }
};

} // namespace

const std::error_category& decode_category() noexcept {
    // Error codes compare categories by address, so every code must refer to this single instance.
    static const decode_category_t category;
    return category;
}

std::error_code make_error_code(decode_error_t value) noexcept {
    return {static_cast<int>(value), decode_category()};
}

} // namespace korvane
