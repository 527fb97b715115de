#include "utils/osx/check_err.hpp"

#include <stdexcept>

#include "utils/log.hpp"

namespace korvane {

std::string format(unsigned value) {
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((value >> (8 * (3 - i))) & 0xFFu);
    return text;
}

void checkErr(int status, const std::string& operation) {
    if (status == 0)
        return;
    const std::string message = "operation '" + operation + "' failed with error: " + std::to_string(status) +
                                " fourcc " + format(static_cast<unsigned>(status));
    log_message(message);
    throw std::runtime_error(message);
}

} // namespace korvane
