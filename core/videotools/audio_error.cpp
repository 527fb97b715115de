/*
 * Logs the composed text before throwing it, so the failure is recorded even when a caller
 * swallows the exception.
 */
#include "videotools/audio_error.hpp"

#include <stdexcept>

#include "utils/log.hpp"

namespace korvane {

void throw_audio_error(const std::string& operation, const std::exception& cause) {
    const std::string text = "operation '" + operation + "' failed with error: " + cause.what();
    log_message(text);
    throw std::runtime_error(text);
}

} // namespace korvane
