/*
 * Turns a non-zero platform status into one log line and an exception carrying the same text. The
 * two checkErr overloads share the text and differ only in the exception they throw.
 */
#include "utils/osx/check_err.hpp"

#include <stdexcept>

#include "utils/coded_error.hpp"
#include "utils/log.hpp"

namespace korvane {

std::string format(unsigned value) {
    std::string text(4, '\0');
    // The shift goes 24, 16, 8, 0, so 0x61626364 gives "abcd"; zero bytes stay in the text.
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((value >> (8 * (3 - i))) & 0xFFu);
    return text;
}

namespace {

// The failure's text, written to the log first.
std::string logged_failure_text(int status, const std::string& operation) {
    std::string message = "operation '" + operation + "' failed with error: " + std::to_string(status) +
                          " fourcc " + format(static_cast<unsigned>(status));
    log_message(message);
    return message;
}

} // namespace

void checkErr(int status, const std::string& operation) {
    if (status != 0)
        throw std::runtime_error(logged_failure_text(status, operation));
}

void checkErr(int status, const std::string& operation, std::error_code code) {
    if (status != 0)
        throw coded_error_t(code, logged_failure_text(status, operation));
}

} // namespace korvane
