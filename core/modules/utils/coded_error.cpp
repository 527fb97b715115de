/*
 * Builds errors whose what() returns the thrower's text from a shared immutable string, which each
 * copy of the exception keeps alive.
 */
#include "utils/coded_error.hpp"

#include <utility>

namespace korvane {

coded_error_t::coded_error_t(std::error_code code) : coded_error_t(code, code.message()) {}

coded_error_t::coded_error_t(std::error_code code, std::string text)
    : std::system_error(code), _text(std::make_shared<const std::string>(std::move(text))) {}

const char* coded_error_t::what() const noexcept {
    return _text->c_str();
}

} // namespace korvane
