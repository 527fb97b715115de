#pragma once

// Failures of the audio libraries as the status checks report platform failures: logged, then
// thrown as std::runtime_error "operation '<operation>' failed with error: <cause>".

#include <exception>
#include <string>

namespace korvane {

[[noreturn]] void throw_audio_error(const std::string& operation, const std::exception& cause);

// Runs `body`; a std::exception out of it becomes the error of `operation`.
template <class F> decltype(auto) checked_audio_operation(const char* operation, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        throw_audio_error(operation, e);
    }
}

} // namespace korvane
