#pragma once

// A SPIR-V module's interface as spirv-cross reports it (its --reflect JSON).

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vulkan_test {

// The module goes to <test binary dir>/<name>.spv for spirv-cross to read.
inline nlohmann::json reflect(const std::vector<std::byte>& spirv, const std::string& name) {
    const std::string path = std::string(KORVANE_TEST_BINARY_DIR) + "/" + name + ".spv";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(spirv.data()), std::streamsize(spirv.size()));
    }
    FILE* pipe = popen(("/usr/bin/spirv-cross '" + path + "' --reflect").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run spirv-cross");
    std::string text;
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        text.append(chunk, n);
    if (pclose(pipe) != 0)
        throw std::runtime_error("spirv-cross failed: " + text);
    return nlohmann::json::parse(text);
}

} // namespace vulkan_test
