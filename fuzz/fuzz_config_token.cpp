/*
 * Writes the input to a temporary file and runs the authorization token search over it by path.
 */
#include "networking/transport/server_config.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

// The token search reads arbitrary file contents without throwing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The process id keeps parallel fuzzer processes from overwriting each other's file.
    static const std::string path = "/tmp/korvane-fuzz-config-" + std::to_string(::getpid()) + ".ini";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    auto token = korvane::server_config_t::search_authorization_token(path);
    (void)token;
    return 0;
}
